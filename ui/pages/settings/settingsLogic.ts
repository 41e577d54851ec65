// The settings page's decisions: the language shown, the form's load and
// store, the folder opening and the removal of the tool.
import { errorText } from '../../shell/bridge';
import type { Language } from '../../i18n';
import type { Call, InstallResult, ManagerSettings } from '../../shell/commands';

type Translate = (key: string, options?: Record<string, unknown>) => string;

export const LANGUAGES: readonly { code: Language; label: string }[] = [
  { code: 'zh', label: '中文' },
  { code: 'en', label: 'English' },
];

// Zones offered, each with the key of its local name (UTC has none).
export const TIMEZONES: readonly { zone: string; key: string | null }[] = [
  { zone: 'Asia/Shanghai', key: 'settings.tz_shanghai' },
  { zone: 'Asia/Hong_Kong', key: 'settings.tz_hongkong' },
  { zone: 'Asia/Tokyo', key: 'settings.tz_tokyo' },
  { zone: 'America/New_York', key: 'settings.tz_newyork' },
  { zone: 'America/Los_Angeles', key: 'settings.tz_losangeles' },
  { zone: 'Europe/London', key: 'settings.tz_london' },
  { zone: 'UTC', key: null },
];

export function timezoneLabel(zone: string, t: Translate): string {
  const known = TIMEZONES.find((z) => z.zone === zone);
  return known?.key ? `${zone} (${t(known.key)})` : zone;
}

// The form as the page starts it, before (or without) the stored values.
export const DEFAULT_SETTINGS: ManagerSettings = {
  assistant_name: 'Ravlo',
  user_name: '主人',
  timezone: 'Asia/Shanghai',
  whitelist_enabled: false,
  file_access_enabled: false,
};

export type Loaded = { ok: true; settings: ManagerSettings } | { ok: false; error: string };

export async function loadSettings(invoke: Call): Promise<Loaded> {
  try {
    return { ok: true, settings: await invoke('get_manager_settings') };
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
}

export const SAVE_MIN_MS = 500;
const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Answers once the core has stored the form, and never sooner than the
// spinner's half second.
export async function saveSettings(
  invoke: Call,
  form: ManagerSettings,
  wait: (ms: number) => Promise<void> = pause,
): Promise<{ ok: true } | { ok: false; error: string }> {
  const minimum = wait(SAVE_MIN_MS);
  try {
    await invoke('save_manager_settings', {
      assistantName: form.assistant_name,
      userName: form.user_name,
      timezone: form.timezone,
      whitelistEnabled: form.whitelist_enabled,
      fileAccessEnabled: form.file_access_enabled,
    });
    await minimum;
    return { ok: true };
  } catch (error) {
    await minimum;
    return { ok: false, error: errorText(error) };
  }
}

// The configuration folder in the file manager (`open` tells the user when
// it cannot); a failed lookup goes to the console.
export async function openConfigDir(invoke: Call, open: (target: string) => unknown): Promise<void> {
  let dir: string;
  try {
    dir = (await invoke('get_system_info')).config_dir;
  } catch (error) {
    console.error('打开目录失败:', error);
    return;
  }
  await open(dir);
}

export const UNINSTALL_CLOSE_MS = 2000;

// The removal's outcome; a failed call is shown like a failed removal.
export async function uninstall(invoke: Call, t: Translate): Promise<InstallResult> {
  try {
    return await invoke('uninstall_ravlin');
  } catch (error) {
    return { success: false, message: t('settings.uninstallError'), error: errorText(error) };
  }
}
