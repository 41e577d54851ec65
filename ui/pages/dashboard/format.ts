// Display rules of the dashboard's tiles and log view.

// A gateway that started less than a minute ago has an uptime of 0: it shows
// 0m; only a missing value shows "--".
export function formatUptime(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds < 0) return '--';
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  return h > 0 ? `${h}h ${m}m` : `${m}m`;
}

export function formatMemory(mb: number | null | undefined): string {
  if (!mb) return '--';
  return `${mb.toFixed(1)} MB`;
}

export type LogLineTone = 'error' | 'warn' | 'info' | 'plain';

// First match wins, so "Warning: ... error" is an error line.
export function logLineTone(line: string): LogLineTone {
  if (/error|Error|ERROR/.test(line)) return 'error';
  if (/warn|Warn|WARN/.test(line)) return 'warn';
  if (/info|Info|INFO/.test(line)) return 'info';
  return 'plain';
}

export const LOG_LINE_CLASSES: Record<LogLineTone, string> = {
  error: 'text-red-500',
  warn: 'text-yellow-500',
  info: 'text-green-500',
  plain: 'text-[var(--text-secondary)]',
};

export function osDisplayName(os: string): string {
  switch (os) {
    case 'macos':
      return 'macOS';
    case 'windows':
      return 'Windows';
    case 'linux':
      return 'Linux';
    default:
      return os;
  }
}
