// The dashboard's system information card.
export const zh = {
  installed: '已安装',
  notInstalled: '未安装',
};

export const en: typeof zh = {
  installed: 'Installed',
  notInstalled: 'Not Installed',
};
