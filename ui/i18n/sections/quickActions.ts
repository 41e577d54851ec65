// The dashboard's start, stop and restart card.
export const zh = {
  start: '启动',
  stop: '停止',
};

export const en: typeof zh = {
  start: 'Start',
  stop: 'Stop',
};
