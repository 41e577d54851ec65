// Texts of the dashboard page itself (its cards have their own sections).
export const zh = {
  autoRefresh: '自动刷新',
};

export const en: typeof zh = {
  autoRefresh: 'Auto Refresh',
};
