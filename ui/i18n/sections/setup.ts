// The dashboard's setup wizard.
export const zh = {
  checkFailed: '检查环境失败: {{error}}',
  installComplete: '安装完成，请重启应用以使环境变量生效',
  terminalOpened: '已打开安装终端，请在终端中完成安装后点击"重新检查"',
  installFailed: '安装失败: {{error}}',
  checkingEnv: '正在检测系统环境...',
  envReadyDesc: 'Node.js 和 Ravlin 已正确安装',
  notInstalled: '未安装',
  needsV22: '需要 v22+',
  install: '安装',
  installing: '安装中...',
  recheck: '重新检查',
  getStarted: '开始使用',
  downloadNodejs: '手动下载 Node.js',
};

export const en: typeof zh = {
  checkFailed: 'Environment check failed: {{error}}',
  installComplete: 'Installation complete. Please restart the app for environment variables to take effect.',
  terminalOpened: 'Installation terminal opened. Please complete the installation and click "Recheck".',
  installFailed: 'Installation failed: {{error}}',
  checkingEnv: 'Checking system environment...',
  envReadyDesc: 'Node.js and Ravlin are properly installed',
  notInstalled: 'Not Installed',
  needsV22: 'requires v22+',
  install: 'Install',
  installing: 'Installing...',
  recheck: 'Recheck',
  getStarted: 'Get Started',
  downloadNodejs: 'Download Node.js manually',
};
