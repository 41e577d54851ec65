// Chinese texts; the en table has the same keys.
const zh = {
  app: {
    updateError: '更新过程中发生错误',
  },
  header: {
    dashboard: { title: '概览', description: '服务状态、日志与快捷操作' },
    ai: { title: 'AI 模型配置', description: '配置 AI 提供商和模型' },
    channels: { title: '消息渠道', description: '配置 Telegram、Discord、飞书等' },
    testing: { title: '测试诊断', description: '系统诊断与问题排查' },
    logs: { title: '应用日志', description: '查看 Manager 应用的控制台日志' },
    settings: { title: '设置', description: '身份配置与高级选项' },
  },
  settings: {},
  dashboard: {
    autoRefresh: '自动刷新',
  },
  statusCard: {
    checking: '检测中...',
    running: '运行中',
    stopped: '已停止',
  },
  quickActions: {
    start: '启动',
    stop: '停止',
  },
  systemInfo: {
    installed: '已安装',
    notInstalled: '未安装',
  },
  aiConfig: {},
  channels: {},
  testing: {},
  logs: {
    allLevels: '所有级别',
    allModules: '所有模块',
    autoScroll: '自动滚动',
    cannotSerialize: '[无法序列化]',
    noLogs: '暂无日志',
  },
  setup: {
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
  },
};

export default zh;
export type TextTable = typeof zh;
