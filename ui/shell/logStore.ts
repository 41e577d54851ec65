export type LogLevel = 'debug' | 'info' | 'warn' | 'error';

export const LOG_LEVELS: Record<LogLevel, number> = { debug: 0, info: 1, warn: 2, error: 3 };

export interface LogEntry {
  id: number;
  timestamp: Date;
  level: LogLevel;
  module: string;
  message: string;
  args: unknown[];
}

export type NewLogEntry = Omit<LogEntry, 'id'>;

// The in-app log: the newest entries only, ids never reused (not even after clear).
export class LogStore {
  logs: LogEntry[] = [];
  readonly maxLogs: number;
  idCounter = 0;
  listeners = new Set<() => void>();

  constructor(maxLogs = 500) {
    this.maxLogs = maxLogs;
  }

  add(entry: NewLogEntry): void {
    this.logs.push({ ...entry, id: ++this.idCounter });
    if (this.logs.length > this.maxLogs) this.logs = this.logs.slice(this.logs.length - this.maxLogs);
    this.notify();
  }

  getAll(): LogEntry[] {
    return [...this.logs];
  }

  clear(): void {
    this.logs = [];
    this.notify();
  }

  subscribe(callback: () => void): () => void {
    this.listeners.add(callback);
    return () => {
      this.listeners.delete(callback);
    };
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

export const logStore = new LogStore();
