// The shell's own texts: start screen, update banner, shared controls.
export const zh = {
  updateError: '更新过程中发生错误',
  notInDesktop: '当前界面不在 Ravlin Manager 桌面应用中运行，请通过桌面应用启动',
  starting: '正在启动...',
  updateAvailable: '发现新版本 Ravlin {{version}}',
  currentVersion: '当前版本: {{version}}',
  updateNow: '立即更新',
  updating: '更新中...',
  updateCause: '原因: {{error}}',
  retry: '重试',
  close: '关闭',
  pageUnavailable: '“{{label}}”页面暂不可用',
  pageUnavailableDesc: '该页面将在后续版本中提供。',
  show: '显示',
  hide: '隐藏',
};

export const en: typeof zh = {
  updateError: 'An error occurred during update',
  notInDesktop: 'This page is not running inside the Ravlin Manager desktop app; start it from the app',
  starting: 'Starting...',
  updateAvailable: 'New Ravlin version {{version}} available',
  currentVersion: 'Current version: {{version}}',
  updateNow: 'Update Now',
  updating: 'Updating...',
  updateCause: 'Cause: {{error}}',
  retry: 'Retry',
  close: 'Close',
  pageUnavailable: 'The “{{label}}” page is not available yet',
  pageUnavailableDesc: 'It will come in a later version.',
  show: 'Show',
  hide: 'Hide',
};
