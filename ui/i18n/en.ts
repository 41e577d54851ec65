// The English table: the same sections as zh, each typed from its Chinese
// half, so a missing key fails to compile.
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
import type { TextTable } from './zh';

const en: TextTable = {
  app: app.en,
  nav: nav.en,
  header: header.en,
  settings: settings.en,
  dashboard: dashboard.en,
  health: health.en,
  statusCard: statusCard.en,
  quickActions: quickActions.en,
  systemInfo: systemInfo.en,
  aiConfig: aiConfig.en,
  agents: agents.en,
  channels: channels.en,
  testing: testing.en,
  security: security.en,
  logs: logs.en,
  logLines: logLines.en,
  gatewayLog: gatewayLog.en,
  setup: setup.en,
  skills: skills.en,
  history: history.en,
  hosts: hosts.en,
};

export default en;
