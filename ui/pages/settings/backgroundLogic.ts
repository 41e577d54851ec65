// The background switches: read back from the system on every visit, changed
// one at a time, each shown with why it cannot be used where it cannot.
import { errorText } from '../../shell/bridge';
import type { BackgroundSettings, Call, GatewayFailure } from '../../shell/commands';

type Translate = (key: string, options?: Record<string, unknown>) => string;

export type BackgroundSwitch = 'keep_gateway_running' | 'start_manager_at_login' | 'close_to_tray';

export const SWITCHES: readonly BackgroundSwitch[] = ['keep_gateway_running', 'start_manager_at_login', 'close_to_tray'];

const ARGUMENT = {
  keep_gateway_running: 'keepGatewayRunning',
  start_manager_at_login: 'startManagerAtLogin',
  close_to_tray: 'closeToTray',
} as const;

export type BackgroundRead = { ok: true; settings: BackgroundSettings } | { ok: false; error: string };

export async function loadBackground(invoke: Call): Promise<BackgroundRead> {
  try {
    return { ok: true, settings: await invoke('get_background_settings') };
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
}

// Sends the one switch; the answer is the state read back after the change.
export async function changeBackground(invoke: Call, key: BackgroundSwitch, on: boolean): Promise<BackgroundRead> {
  try {
    return { ok: true, settings: await invoke('set_background_settings', { [ARGUMENT[key]]: on }) };
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
}

export function available(s: BackgroundSettings, key: BackgroundSwitch): boolean {
  if (key === 'keep_gateway_running') return s.keep_gateway_running_available;
  if (key === 'close_to_tray') return s.close_to_tray_available;
  return true;
}

const REASON_KEYS: Record<string, string> = {
  no_systemd: 'settings.bgNoSystemd',
  no_user_instance: 'settings.bgNoUserInstance',
  foreign_unit: 'settings.bgForeignUnit',
  no_tray_host: 'settings.bgNoTrayHost',
};

// Why a switch is disabled, in the page's language (the core's own words
// for a reason the page has no text for); null when it can be used.
export function unavailableText(s: BackgroundSettings, key: BackgroundSwitch, t: Translate): string | null {
  if (available(s, key)) return null;
  const code = key === 'keep_gateway_running' ? s.keep_gateway_running_unavailable : s.close_to_tray_unavailable;
  const textKey = code ? REASON_KEYS[code] : undefined;
  return textKey ? t(textKey) : (s.reason ?? t('settings.bgUnavailable'));
}

export type KeepNote = { kind: 'warning' | 'info'; text: string };

// What the page says under the keep-alive switch while it is on: a warning
// when systemd gave up on the gateway, a hint when it will not outlive logout.
export function keepNotes(s: BackgroundSettings, t: Translate): KeepNote[] {
  if (!s.keep_gateway_running) return [];
  const notes: KeepNote[] = [];
  if (s.gateway_failure) notes.push({ kind: 'warning', text: failureText(s.gateway_failure, t) });
  if (s.linger === false) notes.push({ kind: 'info', text: t('settings.bgLinger') });
  return notes;
}

// Why systemd left the gateway stopped (the settings page and the dashboard).
export function failureText(f: GatewayFailure, t: Translate): string {
  if (f.last_exit === 'status=127') return t('settings.bgToolMissing');
  const exit = f.last_exit || f.result;
  return f.gave_up ? t('settings.bgGaveUp', { exit, restarts: f.restarts }) : t('settings.bgNotRestarted', { exit });
}
