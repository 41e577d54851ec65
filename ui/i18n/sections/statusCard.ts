// The dashboard's service status card.
export const zh = {
  checking: '检测中...',
  running: '运行中',
  stopped: '已停止',
  title: '服务状态',
  port: '端口',
  pid: '进程 ID',
  memory: '内存',
  uptime: '运行时间',
};

export const en: typeof zh = {
  checking: 'Checking...',
  running: 'Running',
  stopped: 'Stopped',
  title: 'Service Status',
  port: 'Port',
  pid: 'Process ID',
  memory: 'Memory',
  uptime: 'Uptime',
};
