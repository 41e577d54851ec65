// The history, backup and diagnostics cards' decisions, kept out of React.
import { errorText } from '../../shell/bridge';
import type { Call, CommandName, CommandResult, ConfigChange, JsonValue } from '../../shell/commands';

type Translate = (key: string, options?: Record<string, unknown>) => string;

export type Outcome<T> = { ok: true; value: T } | { ok: false; error: string };

// Any command as an outcome: the core's message on failure.
export async function attempt<K extends CommandName>(run: () => Promise<CommandResult<K>>): Promise<Outcome<CommandResult<K>>> {
  try {
    return { ok: true, value: await run() };
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
}

export const loadHistory = (invoke: Call) => attempt<'get_config_history'>(() => invoke('get_config_history'));
export const loadDiff = (invoke: Call, id: number) => attempt<'get_config_diff'>(() => invoke('get_config_diff', { id }));
export const restoreVersion = (invoke: Call, id: number) =>
  attempt<'restore_config_version'>(() => invoke('restore_config_version', { id }));

// "models.providers.openai.apiKey", "agents.list[2]".
export function pathText(path: readonly (string | number)[]): string {
  return path.reduce<string>((out, p) => (typeof p === 'number' ? `${out}[${p}]` : out ? `${out}.${p}` : p), '');
}

const SHOWN_VALUE = 160;

// A value as one line: strings bare, everything else as compact JSON, long ones cut.
export function valueText(value: JsonValue, absent: string): string {
  if (value === null) return absent;
  const text = typeof value === 'string' ? value : JSON.stringify(value);
  return text.length > SHOWN_VALUE ? `${text.slice(0, SHOWN_VALUE)}…` : text;
}

// Who replaced a version, in words; unknown commands by their name.
export function authorText(by: string, t: Translate): string {
  if (by === 'outside') return t('history.outside');
  if (by === 'ravlin-manager') return t('history.manager');
  return t(`history.by.${by}`, { defaultValue: by });
}

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

export function timeText(iso: string, language: string): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return iso;
  return date.toLocaleString(language.startsWith('zh') ? 'zh-CN' : 'en-GB', { hour12: false });
}

// Whether any side of a change is a hidden secret.
export const isMasked = (c: ConfigChange) => c.before === '***' || c.after === '***';

// The folder holding a written file, for "open folder".
export function folderOf(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash > 0 ? path.slice(0, slash) : '/';
}
