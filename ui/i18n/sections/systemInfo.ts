// The dashboard's system information card.
export const zh = {
  installed: '已安装',
  notInstalled: '未安装',
  title: '系统信息',
  os: '操作系统',
  configDir: '配置目录',
};

export const en: typeof zh = {
  installed: 'Installed',
  notInstalled: 'Not Installed',
  title: 'System Information',
  os: 'Operating System',
  configDir: 'Config Folder',
};
