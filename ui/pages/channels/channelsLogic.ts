// The channels page's decisions, kept free of React so every path can be tested.
import { logText } from '../../i18n';
import { errorText } from '../../shell/bridge';
import type { Call, ChannelConfig, JsonObject, JsonValue, PluginStatus } from '../../shell/commands';
import { channelType, textOf } from './channelTypes';

// The page's bridge: callQuiet in the page, a fake in the tests.
export type Invoke = Call;
export type Translate = (key: string, options?: Record<string, unknown>) => string;
// Where the page's failures are written: the console (the page keeps no log of its own).
export type ErrorLog = Pick<Console, 'error'>;

// The form: one text per config key, and the values a text cannot stand for
// (numbers, lists, objects), kept so a save sends them back unchanged.
export interface FormState {
  values: Record<string, string>;
  kept: Record<string, JsonValue>;
}

export const EMPTY_FORM: FormState = { values: {}, kept: {} };

export interface ResultBox {
  success: boolean;
  message: string;
  error?: string | null;
}

function keptText(v: JsonValue): string {
  return typeof v === 'number' ? String(v) : JSON.stringify(v);
}

export function formFromConfig(config: JsonObject | undefined): FormState {
  const form: FormState = { values: {}, kept: {} };
  for (const [key, v] of Object.entries(config ?? {})) {
    if (typeof v === 'string') form.values[key] = v;
    else if (typeof v === 'boolean') form.values[key] = v ? 'true' : 'false';
    else if (v === null || v === undefined) form.values[key] = '';
    else {
      form.kept[key] = v;
      form.values[key] = keptText(v);
    }
  }
  return form;
}

// "true"/"false" become booleans, other text stays text, empty values go;
// a kept value whose text was not edited goes back as it came.
export function configFromForm(form: FormState): JsonObject {
  const config: JsonObject = {};
  for (const [key, text] of Object.entries(form.values)) {
    if (Object.prototype.hasOwnProperty.call(form.kept, key) && text === keptText(form.kept[key])) {
      config[key] = form.kept[key];
      continue;
    }
    if (text === 'true') config[key] = true;
    else if (text === 'false') config[key] = false;
    else if (text !== '') config[key] = text;
  }
  for (const [key, v] of Object.entries(form.kept)) if (!(key in form.values)) config[key] = v;
  return config;
}

export function setValue(form: FormState, key: string, value: string): FormState {
  return { ...form, values: { ...form.values, [key]: value } };
}

// A channel with required fields counts as configured once one of them has a
// value; one without any (or of a type the page has no form for) when enabled.
export function isConfigured(channel: ChannelConfig): boolean {
  const def = channelType(channel.channel_type);
  const required = def?.fields.filter((f) => f.required) ?? [];
  if (required.length === 0) return channel.enabled;
  return required.some((f) => {
    const v = channel.config[f.key];
    return v !== null && v !== undefined && v !== '';
  });
}

export function firstEnabled(channels: ChannelConfig[]): ChannelConfig | undefined {
  return channels.find((c) => c.enabled);
}

// The type's name, else the type, else the id.
export function displayName(channel: Pick<ChannelConfig, 'id' | 'channel_type'>, t: Translate): string {
  const def = channelType(channel.channel_type);
  if (def) return textOf(t, def.name);
  return channel.channel_type || channel.id;
}

export function pluginOf(channel: Pick<ChannelConfig, 'channel_type'> | undefined): PluginKind | null {
  if (channel?.channel_type === 'feishu') return 'feishu';
  if (channel?.channel_type === 'qqbot') return 'qqbot';
  return null;
}

export async function loadChannels(invoke: Invoke, log: ErrorLog): Promise<ChannelConfig[]> {
  try {
    return await invoke('get_channels_config');
  } catch (error) {
    log.error(logText('channelsLoadFailed'), error);
    return [];
  }
}

export type SaveOutcome = { ok: true } | { ok: false; alert: string };

export async function saveChannel(
  invoke: Invoke,
  channel: ChannelConfig,
  form: FormState,
  t: Translate,
  log: ErrorLog,
): Promise<SaveOutcome> {
  try {
    await invoke('save_channel_config', { channel: { ...channel, config: configFromForm(form) } });
    return { ok: true };
  } catch (error) {
    log.error(logText('channelSaveFailed'), error);
    return { ok: false, alert: t('channels.saveFailed', { error: errorText(error) }) };
  }
}

export async function testChannel(invoke: Invoke, id: string, t: Translate): Promise<ResultBox> {
  try {
    const r = await invoke('test_channel', { channelType: id });
    return { success: r.success, message: r.message, error: r.error };
  } catch (error) {
    return { success: false, message: t('channels.testFailed'), error: errorText(error) };
  }
}

export async function clearChannel(invoke: Invoke, channel: ChannelConfig, t: Translate): Promise<ResultBox> {
  try {
    await invoke('clear_channel_config', { channelId: channel.id });
    return { success: true, message: t('channels.configCleared', { name: displayName(channel, t) }) };
  } catch (error) {
    return { success: false, message: t('channels.clearFailed'), error: errorText(error) };
  }
}

export type PluginKind = 'feishu' | 'qqbot';

const NOT_INSTALLED: PluginStatus = { installed: false, version: null, plugin_name: null };

export async function checkPlugin(invoke: Invoke, kind: PluginKind, log: ErrorLog): Promise<PluginStatus> {
  try {
    return await invoke(kind === 'feishu' ? 'check_feishu_plugin' : 'check_qqbot_plugin');
  } catch (error) {
    log.error(logText(kind === 'feishu' ? 'feishuCheckFailed' : 'qqbotCheckFailed'), error);
    return NOT_INSTALLED;
  }
}

// The text to show after an install: the tool's answer, or why it failed.
export async function installPlugin(invoke: Invoke, kind: PluginKind, t: Translate): Promise<string> {
  try {
    return await invoke(kind === 'feishu' ? 'install_feishu_plugin' : 'install_qqbot_plugin');
  } catch (error) {
    return kind === 'feishu'
      ? t('setup.installFailed', { error: errorText(error) })
      : t('channels.fixed.installFailed', { error: errorText(error) });
  }
}

export type LoginStart = { ok: true; alert: string } | { ok: false; alert: string };

export async function startWhatsappLogin(invoke: Invoke, t: Translate): Promise<LoginStart> {
  try {
    await invoke('start_channel_login', { channelType: 'whatsapp' });
    return { ok: true, alert: `${t('channels.fixed.loginStarted')}\n\n${t('channels.fixed.loginAutoUpdate')}` };
  } catch (error) {
    return { ok: false, alert: t('channels.whatsapp.loginFailed') + errorText(error) };
  }
}

export interface LoginWait {
  invoke: Invoke;
  // The test passed: the phone is linked.
  onLinked: () => void;
  // The wait is over, linked or not.
  onEnd: () => void;
  intervalMs?: number;
  limitMs?: number;
}

// Polls the WhatsApp test every 3 s for at most 60 s; failed polls are
// ignored, and a poll is skipped while the previous one is still out.
// Returns a function that ends the wait silently (the page goes away).
export function waitForLogin({ invoke, onLinked, onEnd, intervalMs = 3000, limitMs = 60000 }: LoginWait): () => void {
  let over = false;
  let pending = false;
  const stop = () => {
    over = true;
    clearInterval(poll);
    clearTimeout(limit);
  };
  const finish = () => {
    if (over) return;
    stop();
    onEnd();
  };
  const poll = setInterval(() => {
    if (pending || over) return;
    pending = true;
    invoke('test_channel', { channelType: 'whatsapp' })
      .then((r) => {
        if (r.success && !over) {
          finish();
          onLinked();
        }
      })
      .catch(() => {})
      .finally(() => {
        pending = false;
      });
  }, intervalMs);
  const limit = setTimeout(finish, limitMs);
  return stop;
}
