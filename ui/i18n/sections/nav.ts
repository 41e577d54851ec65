// The sidebar: page labels and the gateway status box.
export const zh = {
  pages: '页面',
  dashboard: '概览',
  ai: 'AI 配置',
  agents: 'Agent 管理',
  channels: '消息渠道',
  skills: '技能库',
  testing: '测试诊断',
  logs: '应用日志',
  security: '安全防护',
  settings: '设置',
  serviceRunning: '服务运行中',
  serviceStopped: '服务未启动',
  port: '端口: {{port}}',
};

export const en: typeof zh = {
  pages: 'Pages',
  dashboard: 'Overview',
  ai: 'AI Config',
  agents: 'Agents',
  channels: 'Channels',
  skills: 'Skills',
  testing: 'Testing',
  logs: 'App Logs',
  security: 'Security',
  settings: 'Settings',
  serviceRunning: 'Gateway running',
  serviceStopped: 'Gateway stopped',
  port: 'Port: {{port}}',
};
