// Header title and description per page id. Pages without an entry here
// (agents, security) keep their Chinese defaults from the page table.
export const zh = {
  dashboard: { title: '概览', description: '服务状态、日志与快捷操作' },
  ai: { title: 'AI 模型配置', description: '配置 AI 提供商和模型' },
  channels: { title: '消息渠道', description: '配置 Telegram、Discord、飞书等' },
  skills: { title: '技能库', description: '管理内置、官方、社区与自定义技能' },
  testing: { title: '测试诊断', description: '系统诊断与问题排查' },
  logs: { title: '应用日志', description: '查看 Manager 应用的控制台日志' },
  settings: { title: '设置', description: '身份配置与高级选项' },
};

export const en: typeof zh = {
  dashboard: { title: 'Overview', description: 'Service status, logs, and quick actions' },
  ai: { title: 'AI Model Config', description: 'Configure AI providers and models' },
  channels: { title: 'Message Channels', description: 'Configure Telegram, Discord, Feishu, etc.' },
  skills: { title: 'Skills', description: 'Manage built-in, official, community and custom skills' },
  testing: { title: 'Testing & Diagnostics', description: 'System diagnostics and troubleshooting' },
  logs: { title: 'App Logs', description: 'View Manager application console logs' },
  settings: { title: 'Settings', description: 'Identity settings and advanced options' },
};
