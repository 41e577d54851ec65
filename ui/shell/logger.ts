import { logText } from '../i18n';
import { LOG_LEVELS, logStore as defaultStore, type LogLevel, type LogStore } from './logStore';

export const LOG_LEVEL_KEY = 'LOG_LEVEL';

export const MODULE_CONSOLE_COLORS: Record<string, string> = {
  App: '#a78bfa',
  AI: '#f472b6',
  Setup: '#22d3ee',
  Testing: '#e879f9',
  API: '#fbbf24',
};
const OTHER_MODULE_COLOR = '#94a3b8';

const LEVEL_STYLES: Record<LogLevel, string> = {
  debug: 'color: #888; font-weight: normal',
  info: 'color: #4ade80; font-weight: normal',
  warn: 'color: #facc15; font-weight: bold',
  error: 'color: #f87171; font-weight: bold',
};

function isLevel(value: unknown): value is LogLevel {
  return typeof value === 'string' && Object.prototype.hasOwnProperty.call(LOG_LEVELS, value);
}

// Read at every call so setLogLevel works without a reload. Anything that is
// not one of the four names (e.g. "verbose") logs everything.
export function currentThreshold(storage: Pick<Storage, 'getItem'> | undefined = safeStorage()): LogLevel {
  let value: string | null = null;
  try {
    value = storage?.getItem(LOG_LEVEL_KEY) ?? null;
  } catch {
    value = null;
  }
  return isLevel(value) ? value : 'debug';
}

export function shouldLog(level: LogLevel, threshold: LogLevel): boolean {
  return LOG_LEVELS[level] >= LOG_LEVELS[threshold];
}

function safeStorage(): Storage | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

// HH:MM:SS.mmm in local time (HH:MM:SS without milliseconds).
export function formatClock(date: Date, withMillis = true): string {
  const base = `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
  return withMillis ? `${base}.${pad(date.getMilliseconds(), 3)}` : base;
}

export interface Logger {
  debug(message: string, ...args: unknown[]): void;
  info(message: string, ...args: unknown[]): void;
  warn(message: string, ...args: unknown[]): void;
  error(message: string, ...args: unknown[]): void;
  apiCall(name: string, ...args: unknown[]): void;
  apiResponse(name: string, result: unknown): void;
  apiError(name: string, error: unknown): void;
  action(text: string, ...args: unknown[]): void;
  state(text: string, value: unknown): void;
}

export interface LoggerSinks {
  store?: LogStore;
  storage?: Pick<Storage, 'getItem'>;
  console?: Pick<Console, 'log' | 'warn' | 'error'>;
  now?: () => Date;
}

export function createLogger(module: string, sinks: LoggerSinks = {}): Logger {
  const log = (level: LogLevel, message: string, args: unknown[]) => {
    const storage = sinks.storage ?? safeStorage();
    if (!shouldLog(level, currentThreshold(storage))) return;
    const now = sinks.now ? sinks.now() : new Date();
    const out = sinks.console ?? console;
    const write = level === 'error' ? out.error : level === 'warn' ? out.warn : out.log;
    const moduleColor = MODULE_CONSOLE_COLORS[module] ?? OTHER_MODULE_COLOR;
    write.call(
      out,
      '%s %c[%s]%c %s',
      formatClock(now),
      `color: ${moduleColor}; font-weight: bold`,
      module,
      LEVEL_STYLES[level],
      message,
      ...args,
    );
    (sinks.store ?? defaultStore).add({ timestamp: now, level, module, message, args });
  };
  return {
    debug: (message, ...args) => log('debug', message, args),
    info: (message, ...args) => log('info', message, args),
    warn: (message, ...args) => log('warn', message, args),
    error: (message, ...args) => log('error', message, args),
    apiCall: (name, ...args) => log('debug', logText('apiCall', { name }), args),
    apiResponse: (name, result) => log('debug', logText('apiResponse', { name }), [result]),
    apiError: (name, error) => log('error', logText('apiError', { name }), [error]),
    action: (text, ...args) => log('info', logText('action', { text }), args),
    state: (text, value) => log('debug', logText('state', { text }), [value]),
  };
}
