// The dashboard's service status card.
export const zh = {
  checking: '检测中...',
  running: '运行中',
  stopped: '已停止',
};

export const en: typeof zh = {
  checking: 'Checking...',
  running: 'Running',
  stopped: 'Stopped',
};
