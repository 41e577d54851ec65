// Texts of the app log page.
export const zh = {
  allLevels: '所有级别',
  allModules: '所有模块',
  autoScroll: '自动滚动',
  cannotSerialize: '[无法序列化]',
  noLogs: '暂无日志',
};

export const en: typeof zh = {
  allLevels: 'All Levels',
  allModules: 'All Modules',
  autoScroll: 'Auto Scroll',
  cannotSerialize: '[Cannot serialize]',
  noLogs: 'No logs yet',
};
