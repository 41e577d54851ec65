// Texts of the dashboard page itself and its live log (its cards have their own sections).
export const zh = {
  autoRefresh: '自动刷新',
  liveLog: '实时日志',
  lineCount: '({{n}} 行)',
  refreshLog: '刷新日志',
  noLogs: '暂无日志，请先启动服务',
  searchLog: '搜索日志',
  matchCount: '{{shown}} / {{total}} 行',
  noMatches: '没有匹配的日志行',
  jumpToLatest: '跳到最新',
};

export const en: typeof zh = {
  autoRefresh: 'Auto Refresh',
  liveLog: 'Live Log',
  lineCount: '({{n}} lines)',
  refreshLog: 'Refresh log',
  noLogs: 'No log yet. Start the gateway first.',
  searchLog: 'Search log',
  matchCount: '{{shown}} / {{total}} lines',
  noMatches: 'No matching lines',
  jumpToLatest: 'Jump to latest',
};
