// Every command of the core: its arguments and what it answers, exactly as the
// bridge carries them (arguments in camelCase, records in snake_case, null
// where the core sends null). A new command gets its row in `Commands` and its
// records here; `call` and `callQuiet` (api.ts) take their types from this map.

export type JsonValue = string | number | boolean | null | JsonValue[] | { [key: string]: JsonValue };
export type JsonObject = { [key: string]: JsonValue };

// ---- Gateway service ----

export interface ServiceStatus {
  running: boolean;
  pid: number | null;
  port: number;
  // Of the listening process, where the system tells (null otherwise).
  uptime_seconds: number | null;
  memory_mb: number | null;
  cpu_percent: number | null;
  // While keep-alive is on and the gateway's systemd unit has failed.
  failure: GatewayFailure | null;
}

// What wait_for_change answers: the core's version of what the page shows,
// and what changed since the version the page passed (nothing: timed out).
export type ChangeKind = 'gateway' | 'logs' | 'background';
export interface ChangeNews {
  version: number;
  changed: ChangeKind[];
}

export type LogOrder = 'bytes' | 'written';

// ---- The gateway's health: run history, resource samples, its log ----

export type RunKind = 'started' | 'stopped' | 'crashed' | 'restarted' | 'gave_up';
// Who asked: this manager (window, browser, command line, tray), systemd,
// the gateway itself ("tool") or anyone else.
export type RunCaller = 'window' | 'browser' | 'command_line' | 'tray' | 'systemd' | 'tool' | 'other';

export interface GatewayEvent {
  time: string; // RFC 3339, UTC
  kind: RunKind;
  by: RunCaller | null;
  pid: number | null;
  exit_code: number | null;
  signal: string | null; // "KILL"
  ran_seconds: number | null;
}

export interface GatewayHistory {
  events: GatewayEvent[]; // oldest first
  uptime_24h_percent: number | null;
  restarts_24h: number;
  crashes_24h: number;
}

// Sampled by the core every ten seconds or so while it runs.
export interface GatewaySample {
  time: string;
  pid: number | null; // null: the gateway was not running
  memory_mb: number | null;
  cpu_percent: number | null; // of one core
}

export type GatewayLogLevel = 'trace' | 'debug' | 'info' | 'warn' | 'error' | 'fatal';

export interface GatewayLogLine {
  file: 'gateway.log' | 'gateway.err.log';
  offset: number; // where the line begins in its file
  level: GatewayLogLevel | null;
  time: string | null;
  text: string;
}

export interface GatewayLog {
  lines: GatewayLogLine[]; // oldest first
  // Pass back as `before` for the lines above; null at the beginning.
  before: string | null;
}

export interface GatewayLogQuery {
  query?: string | null; // plain text, any case
  regex?: string | null;
  level?: GatewayLogLevel | null; // the least severe level shown
  run?: 'current' | 'previous' | null;
  before?: string | null;
  limit?: number | null;
}

// ---- Running in the background ----

// Why the gateway's systemd unit failed: given up after restarts, or not
// restarted at all (last_exit "status=127": the tool was not found).
export interface GatewayFailure {
  result: string;
  last_exit: string;
  restarts: number;
  gave_up: boolean;
}

// Each switch as read back from the system, whether it can be used here and why not.
export interface BackgroundSettings {
  keep_gateway_running: boolean;
  start_manager_at_login: boolean;
  close_to_tray: boolean;
  keep_gateway_running_available: boolean;
  close_to_tray_available: boolean;
  reason: string | null;
  keep_gateway_running_unavailable: 'no_systemd' | 'no_user_instance' | 'foreign_unit' | null;
  close_to_tray_unavailable: 'no_tray_host' | null;
  gateway_failure: GatewayFailure | null;
  linger: boolean | null;
}

// ---- Other machines ----

// This machine ('local', ssh null) first, then the saved hosts in order.
export interface HostEntry {
  name: string;
  ssh: string | null;
  local: boolean;
}

export type HostErrorCode =
  | 'unreachable'
  | 'auth'
  | 'host_key_unknown'
  | 'host_key_changed'
  | 'missing'
  | 'no_bridge'
  | 'failed'
  | 'unknown_host';

export interface HostTest {
  ok: boolean;
  reachable: boolean;
  authenticated: boolean;
  version: string | null;
  rtt_ms: number | null;
  error: string | null;
  error_code: HostErrorCode | null;
  // "ED25519 SHA256:…" of a key that is not accepted
  fingerprint: string | null;
}

// ---- AI providers and models ----

export interface SuggestedModel {
  id: string;
  name: string;
  description: string | null;
  context_window: number | null;
  max_tokens: number | null;
  recommended: boolean;
}

export interface ProviderPreset {
  id: string;
  name: string;
  icon: string;
  default_base_url: string | null;
  api_type: string;
  suggested_models: SuggestedModel[];
  requires_api_key: boolean;
  docs_url: string | null;
}

export interface LegacyProviderModel {
  id: string;
  name: string;
  description: string | null;
  recommended: boolean;
}

export interface LegacyProvider {
  id: string;
  name: string;
  icon: string;
  default_base_url: string | null;
  models: LegacyProviderModel[];
  requires_api_key: boolean;
}

export interface ConfiguredModel {
  full_id: string;
  id: string;
  name: string;
  api_type: string | null;
  context_window: number | null;
  max_tokens: number | null;
  is_primary: boolean;
}

export interface ConfiguredProvider {
  name: string;
  base_url: string;
  api_key_masked: string | null;
  has_api_key: boolean;
  models: ConfiguredModel[];
}

export interface AiConfigOverview {
  primary_model: string | null;
  configured_providers: ConfiguredProvider[];
  available_models: string[];
}

// A missing cost member counts as 0.
export interface ModelCost {
  input?: number;
  output?: number;
  cacheRead?: number;
  cacheWrite?: number;
}

// One model as save_provider takes it; `api` defaults to the provider's apiType.
export interface ModelConfig {
  id: string;
  name: string;
  api?: string;
  input?: string[];
  contextWindow?: number;
  maxTokens?: number;
  reasoning?: boolean;
  cost?: ModelCost | null;
}

// ---- Agents (camelCase, as the tool's document spells them) ----

export interface AgentBinding {
  channel: string;
  accountId: string | null;
}

export interface AgentConfig {
  id: string;
  name: string;
  emoji: string;
  theme: string | null;
  workspace: string;
  agentDir: string | null;
  model: string | null;
  isDefault: boolean;
  sandboxMode: string;
  toolsProfile: string | null;
  toolsAllow: string[];
  toolsDeny: string[];
  bindings: AgentBinding[];
  mentionPatterns: string[];
  subagentAllow: string[];
}

// What save_agent accepts: the listed record, whose nullable members may also be left out.
export interface AgentBindingInput {
  channel: string;
  accountId?: string | null;
}

export interface AgentInput extends Omit<AgentConfig, 'theme' | 'agentDir' | 'model' | 'toolsProfile' | 'bindings'> {
  theme?: string | null;
  agentDir?: string | null;
  model?: string | null;
  toolsProfile?: string | null;
  bindings: AgentBindingInput[];
}

// ---- Channels, plugins and skills ----

// Always in this order in a listing.
export type ChannelId = 'telegram' | 'discord' | 'slack' | 'feishu' | 'whatsapp' | 'imessage' | 'wechat' | 'dingtalk' | 'qqbot';

export interface ChannelConfig {
  id: ChannelId;
  channel_type: ChannelId;
  enabled: boolean;
  config: JsonObject;
}

export interface PluginStatus {
  installed: boolean;
  version: string | null;
  plugin_name: string | null;
}

export interface SelectOption {
  value: string;
  label: string;
}

export interface SkillConfigField {
  key: string;
  label: string;
  field_type: string; // 'text' or 'password' in the catalogue
  placeholder: string | null;
  options: SelectOption[] | null;
  required: boolean;
  default_value: string | null;
  help_text: string | null;
}

export interface SkillInfo {
  id: string;
  name: string;
  description: string;
  icon: string;
  // 'builtin', 'official' or 'community' from the core; the page shows any other as custom.
  source: string;
  version: string | null;
  author: string | null;
  package_name: string | null;
  ravhub_slug: string | null;
  installed: boolean;
  enabled: boolean;
  config_fields: SkillConfigField[];
  config_values: JsonObject;
  docs_url: string | null;
  category: string | null;
}

// ---- Installation and environment ----

export interface EnvironmentStatus {
  node_installed: boolean;
  node_version: string | null;
  node_version_ok: boolean;
  ravlin_installed: boolean;
  ravlin_version: string | null;
  config_dir_exists: boolean;
  ready: boolean;
  os: string;
}

// The outcome of an install, removal or update; these never fail at the bridge.
export interface InstallResult {
  success: boolean;
  message: string;
  error: string | null;
}

export interface UpdateStatus {
  update_available: boolean;
  current_version: string | null;
  latest_version: string | null;
  error: string | null;
}

export type InstallType = 'nodejs' | 'ravlin';

// ---- Diagnostics and security ----

export interface SecurityIssue {
  id: string;
  title: string;
  description: string;
  severity: 'high' | 'medium' | 'low';
  fixable: boolean;
  fixed: boolean;
  category: 'exposure' | 'network' | 'auth' | 'skills' | 'permissions' | 'service';
  detail: string | null;
}

export interface FixResult {
  success: boolean;
  message: string;
  fixed_ids: string[];
  failed_ids: string[];
  manual_instructions: string | null;
}

// The settings page's form, kept in the manager's own settings file.
export interface ManagerSettings {
  assistant_name: string;
  user_name: string;
  timezone: string;
  whitelist_enabled: boolean;
  file_access_enabled: boolean;
}

export interface DoctorCheck {
  name: string;
  passed: boolean;
  message: string;
  suggestion: string | null;
}

export interface SystemInfo {
  os: string;
  os_version: string;
  arch: string;
  ravlin_installed: boolean;
  ravlin_version: string | null;
  node_version: string | null;
  config_dir: string;
}

export interface ChannelTestResult {
  success: boolean;
  channel: string;
  message: string;
  error: string | null;
}

export interface AiTestResult {
  success: boolean;
  provider: string;
  model: string;
  response: string | null;
  error: string | null;
  latency_ms: number;
}

// ---- Configuration history, backups, the diagnostics bundle ----

export type HistoryFile = 'ravlin.json' | 'env';

export interface ConfigVersion {
  id: number;
  time: string; // UTC, RFC 3339
  file: HistoryFile;
  // The command whose write replaced this version, or 'outside'.
  by: string;
  size: number;
}

export interface ConfigHistory {
  versions: ConfigVersion[]; // newest first
  // Why the last version could not be kept, until one is kept again.
  warning: string | null;
}

// One difference; secret values arrive as "***".
export interface ConfigChange {
  path: (string | number)[];
  kind: 'added' | 'removed' | 'changed';
  before: JsonValue;
  after: JsonValue;
}

export interface ConfigDiff {
  version: ConfigVersion;
  identical: boolean;
  changes: ConfigChange[]; // before: the version, after: the current file
}

export interface BackupFilePreview {
  file: 'ravlin.json' | 'env' | 'settings.json';
  identical: boolean;
  changes: ConfigChange[]; // before: the current file, after: the backup's
}

export interface BackupPreview {
  path: string;
  created: string;
  with_secrets: boolean;
  applied: boolean;
  files: BackupFilePreview[];
  kept_secrets: string[];
  missing_secrets: string[];
}

// ---- The map ----

// Command name → (arguments) => result. A command without arguments takes none;
// an optional argument may also be sent as null.
export interface Commands {
  get_service_status: () => ServiceStatus;
  start_service: () => string;
  stop_service: () => string;
  restart_service: () => string;
  wait_for_change: (args: { after?: number; timeoutMs?: number }) => ChangeNews;
  check_port_in_use: (args: { port: number }) => boolean;
  get_background_settings: () => BackgroundSettings;
  set_background_settings: (args: {
    keepGatewayRunning?: boolean;
    startManagerAtLogin?: boolean;
    closeToTray?: boolean;
  }) => BackgroundSettings;
  // order: 'bytes' (the default: sorted bytewise) or 'written' (each file's
  // order, the files merged by their lines' leading time stamps).
  get_logs: (args?: { lines?: number | null; order?: LogOrder | null }) => string[];
  check_ravlin_installed: () => boolean;
  get_ravlin_version: () => string | null;
  get_gateway_history: (args?: { limit?: number | null }) => GatewayHistory;
  get_gateway_log: (args?: GatewayLogQuery) => GatewayLog;
  get_gateway_samples: () => GatewaySample[];

  get_config: () => JsonValue;
  save_config: (args: { config: JsonValue }) => string;
  get_env_value: (args: { key: string }) => string | null;
  save_env_value: (args: { key: string; value: string }) => string;
  get_or_create_gateway_token: () => string;
  get_dashboard_url: () => string;

  get_official_providers: () => ProviderPreset[];
  get_ai_config: () => AiConfigOverview;
  get_ai_providers: () => LegacyProvider[];
  save_provider: (args: {
    providerName: string;
    baseUrl: string;
    apiKey?: string | null;
    apiType: string;
    models: ModelConfig[];
  }) => string;
  delete_provider: (args: { providerName: string }) => string;
  set_primary_model: (args: { modelId: string }) => string;
  add_available_model: (args: { modelId: string }) => string;
  remove_available_model: (args: { modelId: string }) => string;

  get_agents_list: () => AgentConfig[];
  save_agent: (args: { agent: AgentInput }) => string;
  delete_agent: (args: { agentId: string }) => string;
  set_default_agent: (args: { agentId: string }) => string;

  get_channels_config: () => ChannelConfig[];
  save_channel_config: (args: { channel: ChannelConfig }) => string;
  clear_channel_config: (args: { channelId: ChannelId }) => string;
  check_feishu_plugin: () => PluginStatus;
  install_feishu_plugin: () => string;
  check_qqbot_plugin: () => PluginStatus;
  install_qqbot_plugin: () => string;

  get_skills_list: () => SkillInfo[];
  install_skill: (args: { skillId: string; packageName?: string | null; ravhubSlug?: string | null }) => string;
  uninstall_skill: (args: { skillId: string; packageName?: string | null }) => string;
  install_custom_skill: (args: { source: string; sourceType: 'npm' | 'local' }) => string;
  save_skill_config: (args: { skillId: string; enabled: boolean; config: JsonObject }) => string;

  check_environment: () => EnvironmentStatus;
  install_nodejs: () => InstallResult;
  install_ravlin: () => InstallResult;
  init_ravlin_config: () => InstallResult;
  open_install_terminal: (args: { installType: InstallType }) => string;
  uninstall_ravlin: () => InstallResult;
  check_ravlin_update: () => UpdateStatus;
  update_ravlin: () => InstallResult;

  run_security_scan: () => SecurityIssue[];
  fix_security_issues: (args: { issueIds: string[] }) => FixResult;
  get_manager_settings: () => ManagerSettings;
  save_manager_settings: (args: {
    assistantName: string;
    userName: string;
    timezone: string;
    whitelistEnabled: boolean;
    fileAccessEnabled: boolean;
  }) => string;
  run_doctor: () => DoctorCheck[];
  get_system_info: () => SystemInfo;
  test_channel: (args: { channelType: string }) => ChannelTestResult;
  test_ai_connection: () => AiTestResult;
  start_channel_login: (args: { channelType: string }) => string;

  get_config_history: () => ConfigHistory;
  get_config_diff: (args: { id: number }) => ConfigDiff;
  restore_config_version: (args: { id: number }) => string;
  // Answers the written file's path (the download folder unless `path`).
  export_backup: (args: { withSecrets: boolean; path?: string | null }) => string;
  import_backup: (args: { path: string; apply: boolean }) => BackupPreview;
  create_diagnostics_bundle: (args?: { path?: string | null }) => string;

  get_hosts: () => HostEntry[];
  save_host: (args: { name: string; ssh: string }) => HostEntry[];
  delete_host: (args: { name: string }) => HostEntry[];
  test_host: (args: { name: string }) => HostTest;
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Parameters<Commands[K]>;
export type CommandResult<K extends CommandName> = ReturnType<Commands[K]>;

// The shape of `call` and `callQuiet`, also what logic modules take as their bridge.
export type Call = <K extends CommandName>(name: K, ...args: CommandArgs<K>) => Promise<CommandResult<K>>;
