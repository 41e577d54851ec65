// Texts of the testing page.
export const zh = {
  runDiagnostics: '运行诊断',
  passed: '{{count}} 项通过',
  failed: '{{count}} 项失败',
  emptyState: '点击"运行诊断"按钮开始检查系统状态',
  diagnosticExecution: '诊断执行',
  checkInstallation: '请检查 Ravlin 是否正确安装',
  title: '系统诊断',
  subtitle: '检查 Ravlin 安装和配置状态',
  notesTitle: '诊断说明',
  noteDoctor: '• 系统诊断会检查 Node.js、Ravlin 安装、配置文件等状态',
  // A note is its lead, the page name (in the accent colour) and its tail.
  noteAiLead: '• AI 连接测试请前往 ',
  noteAiPage: 'AI 配置',
  noteAiTail: ' 页面进行',
  noteChannelsLead: '• 渠道测试请前往 ',
  noteChannelsPage: '消息渠道',
  noteChannelsTail: ' 页面进行',
};

export const en: typeof zh = {
  runDiagnostics: 'Run Diagnostics',
  passed: '{{count}} passed',
  failed: '{{count}} failed',
  emptyState: 'Click "Run Diagnostics" to check system status',
  diagnosticExecution: 'Diagnostics',
  checkInstallation: 'Please check if Ravlin is properly installed',
  title: 'System Diagnostics',
  subtitle: 'Check the Ravlin installation and configuration',
  notesTitle: 'About Diagnostics',
  noteDoctor: '• Diagnostics check Node.js, the Ravlin installation, the configuration files and more',
  noteAiLead: '• To test AI connections, go to the ',
  noteAiPage: 'AI Config',
  noteAiTail: ' page',
  noteChannelsLead: '• To test channels, go to the ',
  noteChannelsPage: 'Message Channels',
  noteChannelsTail: ' page',
};
