import { errorText } from '../../shell/bridge';
import { formatClock } from '../../shell/logger';
import type { LogEntry, LogLevel } from '../../shell/logStore';

export type LevelFilter = 'all' | LogLevel;

export interface Filters {
  level: LevelFilter;
  module: string; // 'all' or a module name
}

export function filterEntries(entries: LogEntry[], { level, module }: Filters): LogEntry[] {
  return entries.filter((e) => (level === 'all' || e.level === level) && (module === 'all' || e.module === module));
}

// Modules in order of first occurrence.
export function modulesOf(entries: LogEntry[]): string[] {
  return [...new Set(entries.map((e) => e.module))];
}

export function countByLevel(entries: LogEntry[]): { errors: number; warnings: number } {
  let errors = 0;
  let warnings = 0;
  for (const e of entries) {
    if (e.level === 'error') errors++;
    else if (e.level === 'warn') warnings++;
  }
  return { errors, warnings };
}

function argText(value: unknown): string {
  if (value !== null && typeof value === 'object') return JSON.stringify(value, null, 2);
  return String(value);
}

// The second line of an entry; null when the values cannot be written out
// (e.g. a cycle), so the caller shows its placeholder.
export function formatArgs(args: unknown[]): string | null {
  try {
    return args.map(argText).join(' ');
  } catch {
    return null;
  }
}

export function exportLine(e: LogEntry): string {
  let line = `[${formatClock(e.timestamp, false)}] [${e.level.toUpperCase()}] [${e.module}] ${e.message}`;
  if (e.args.length > 0) {
    let json: string;
    try {
      json = JSON.stringify(e.args);
    } catch {
      json = '[无法序列化]';
    }
    line += ` ${json}`;
  }
  return line;
}

export function exportText(entries: LogEntry[]): string {
  return entries.map(exportLine).join('\n');
}

// The UTC date, which near midnight is not the local one.
export function exportFileName(now: Date): string {
  return `ravlin-manager-logs-${now.toISOString().slice(0, 10)}.txt`;
}

export type ExportOutcome = { kind: 'saved'; path: string } | { kind: 'downloaded'; name: string } | { kind: 'failed'; error: string };

// In the window the bridge saves the file and names the path it chose; a
// browser downloads it, and only the file name is known.
export async function exportLog(
  text: string,
  name: string,
  save: ((name: string, text: string) => Promise<string>) | undefined,
  download: (text: string, name: string) => void,
): Promise<ExportOutcome> {
  try {
    if (save) return { kind: 'saved', path: await save(name, text) };
    download(text, name);
    return { kind: 'downloaded', name };
  } catch (error) {
    return { kind: 'failed', error: errorText(error) };
  }
}
