// Local time is China's here, so the UTC file date differs near midnight.
process.env.TZ = 'Asia/Shanghai';

import { describe, expect, it } from 'vitest';
import type { LogEntry } from '../../shell/logStore';
import { countByLevel, exportFileName, exportLog, exportText, filterEntries, formatArgs, modulesOf } from './logsLogic';

let nextId = 1;
const e = (level: LogEntry['level'], module: string, message: string, args: unknown[] = []): LogEntry => ({
  id: nextId++,
  timestamp: new Date('2024-03-01T23:30:05.123Z'),
  level,
  module,
  message,
  args,
});

const entries = [
  e('info', 'App', '🦞 App 组件已挂载'),
  e('debug', 'API', '📡 调用 API: get_logs', [{ lines: 50 }]),
  e('error', 'API', '❌ API 错误: start_service', ['端口被占用']),
  e('warn', 'Setup', '环境未就绪，需要安装依赖'),
  e('error', 'Setup', '检查环境失败', ['x']),
];

describe('log viewer', () => {
  it('shows entries matching both filters', () => {
    expect(filterEntries(entries, { level: 'error', module: 'all' }).map((x) => x.module)).toEqual(['API', 'Setup']);
    expect(filterEntries(entries, { level: 'error', module: 'Setup' }).map((x) => x.message)).toEqual(['检查环境失败']);
    expect(filterEntries(entries, { level: 'all', module: 'all' })).toHaveLength(5);
  });

  it('lists modules in order of first occurrence', () => {
    expect(modulesOf(entries)).toEqual(['App', 'API', 'Setup']);
  });

  it('counts errors and warnings over all entries', () => {
    expect(countByLevel(entries)).toEqual({ errors: 2, warnings: 1 });
  });

  it('writes objects as indented JSON and gives up on values that cannot be written', () => {
    expect(formatArgs([{ a: 1 }, 'text', 3])).toBe('{\n  "a": 1\n} text 3');
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(formatArgs([cyclic])).toBeNull();
  });
});

describe('export', () => {
  it('writes one line per shown entry in local time, args as JSON, no final line feed', () => {
    const text = exportText(filterEntries(entries, { level: 'error', module: 'all' }));
    expect(text).toBe(
      '[07:30:05] [ERROR] [API] ❌ API 错误: start_service ["端口被占用"]\n[07:30:05] [ERROR] [Setup] 检查环境失败 ["x"]',
    );
    expect(exportText([entries[0]])).toBe('[07:30:05] [INFO] [App] 🦞 App 组件已挂载');
  });

  it('names the file after the UTC date', () => {
    // 07:30 on 2 March in Shanghai is still 1 March in UTC.
    expect(exportFileName(new Date('2024-03-01T23:30:05Z'))).toBe('ravlin-manager-logs-2024-03-01.txt');
  });
});

describe('export outcome', () => {
  const name = 'ravlin-manager-logs-2024-03-01.txt';

  it('names the path the window saved to, and downloads nothing', async () => {
    const saved: [string, string][] = [];
    const downloads: string[] = [];
    const outcome = await exportLog(
      'line',
      name,
      async (n, text) => (saved.push([n, text]), `/home/u/Downloads/${n.replace('.txt', ' (1).txt')}`),
      (_t, n) => downloads.push(n),
    );
    expect(outcome).toEqual({ kind: 'saved', path: '/home/u/Downloads/ravlin-manager-logs-2024-03-01 (1).txt' });
    expect(saved).toEqual([[name, 'line']]);
    expect(downloads).toEqual([]);
  });

  it('names the file a browser downloads', async () => {
    const downloads: string[] = [];
    expect(await exportLog('line', name, undefined, (_t, n) => downloads.push(n))).toEqual({ kind: 'downloaded', name });
    expect(downloads).toEqual([name]);
  });

  it.each([
    ['the window refuses', async () => Promise.reject('无法保存文件: No space left on device'), undefined, '无法保存文件: No space left on device'],
    ['the download cannot start', undefined, () => { throw new Error('blocked'); }, 'blocked'],
  ])('%s: says why', async (_name, save, download, error) => {
    expect(await exportLog('x', name, save, download ?? (() => {}))).toEqual({ kind: 'failed', error });
  });
});
