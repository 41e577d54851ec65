// The Chinese table, one section per page or shell part. Each section file
// holds both languages side by side, so a page edits only its own file.
import * as agents from './sections/agents';
import * as aiConfig from './sections/aiConfig';
import * as app from './sections/app';
import * as channels from './sections/channels';
import * as dashboard from './sections/dashboard';
import * as gatewayLog from './sections/gatewayLog';
import * as header from './sections/header';
import * as health from './sections/health';
import * as history from './sections/history';
import * as hosts from './sections/hosts';
import * as logLines from './sections/logLines';
import * as logs from './sections/logs';
import * as nav from './sections/nav';
import * as quickActions from './sections/quickActions';
import * as security from './sections/security';
import * as settings from './sections/settings';
import * as setup from './sections/setup';
import * as skills from './sections/skills';
import * as statusCard from './sections/statusCard';
import * as systemInfo from './sections/systemInfo';
import * as testing from './sections/testing';

const zh = {
  app: app.zh,
  nav: nav.zh,
  header: header.zh,
  settings: settings.zh,
  dashboard: dashboard.zh,
  health: health.zh,
  statusCard: statusCard.zh,
  quickActions: quickActions.zh,
  systemInfo: systemInfo.zh,
  aiConfig: aiConfig.zh,
  agents: agents.zh,
  channels: channels.zh,
  testing: testing.zh,
  security: security.zh,
  logs: logs.zh,
  logLines: logLines.zh,
  gatewayLog: gatewayLog.zh,
  setup: setup.zh,
  skills: skills.zh,
  history: history.zh,
  hosts: hosts.zh,
};

export default zh;
export type TextTable = typeof zh;
