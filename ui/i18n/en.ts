import type { TextTable } from './zh';

const en: TextTable = {
  app: {
    updateError: 'An error occurred during update',
  },
  header: {
    dashboard: { title: 'Overview', description: 'Service status, logs, and quick actions' },
    ai: { title: 'AI Model Config', description: 'Configure AI providers and models' },
    channels: { title: 'Message Channels', description: 'Configure Telegram, Discord, Feishu, etc.' },
    testing: { title: 'Testing & Diagnostics', description: 'System diagnostics and troubleshooting' },
    logs: { title: 'App Logs', description: 'View Manager application console logs' },
    settings: { title: 'Settings', description: 'Identity settings and advanced options' },
  },
  settings: {},
  dashboard: {
    autoRefresh: 'Auto Refresh',
  },
  statusCard: {
    checking: 'Checking...',
    running: 'Running',
    stopped: 'Stopped',
  },
  quickActions: {
    start: 'Start',
    stop: 'Stop',
  },
  systemInfo: {
    installed: 'Installed',
    notInstalled: 'Not Installed',
  },
  aiConfig: {},
  channels: {},
  testing: {},
  logs: {
    allLevels: 'All Levels',
    allModules: 'All Modules',
    autoScroll: 'Auto Scroll',
    cannotSerialize: '[Cannot serialize]',
    noLogs: 'No logs yet',
  },
  setup: {
    checkFailed: 'Environment check failed: {{error}}',
    installComplete: 'Installation complete. Please restart the app for environment variables to take effect.',
    terminalOpened: 'Installation terminal opened. Please complete the installation and click "Recheck".',
    installFailed: 'Installation failed: {{error}}',
    checkingEnv: 'Checking system environment...',
    envReadyDesc: 'Node.js and Ravlin are properly installed',
    notInstalled: 'Not Installed',
    needsV22: 'requires v22+',
    install: 'Install',
    installing: 'Installing...',
    recheck: 'Recheck',
    getStarted: 'Get Started',
    downloadNodejs: 'Download Node.js manually',
  },
};

export default en;
