import { describe, expect, it, vi } from 'vitest';
import { createLogger, currentThreshold, formatClock } from './logger';
import { LogStore } from './logStore';

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return { getItem: (k: string) => data.get(k) ?? null, set: (k: string, v: string) => data.set(k, v) };
}

function setup(level?: string) {
  const storage = memoryStorage(level === undefined ? {} : { LOG_LEVEL: level });
  const store = new LogStore();
  const out = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const logger = createLogger('API', { store, storage, console: out, now: () => new Date(2024, 0, 2, 3, 4, 5, 6) });
  return { storage, store, out, logger };
}

describe('log threshold', () => {
  it.each([
    [undefined, 'debug'],
    ['verbose', 'debug'],
    ['', 'debug'],
    ['INFO', 'debug'],
    ['debug', 'debug'],
    ['info', 'info'],
    ['warn', 'warn'],
    ['error', 'error'],
  ])('LOG_LEVEL %j counts as %s', (stored, expected) => {
    const storage = memoryStorage(stored === undefined ? {} : { LOG_LEVEL: stored });
    expect(currentThreshold(storage)).toBe(expected);
  });

  it('drops entries below the threshold from both console and store, keeps errors', () => {
    const { store, out, logger } = setup('info');
    logger.apiCall('get_service_status');
    logger.apiError('start_service', '端口被占用');
    expect(out.log).not.toHaveBeenCalled();
    expect(out.error).toHaveBeenCalledTimes(1);
    expect(store.getAll().map((e) => [e.level, e.message, e.args])).toEqual([
      ['error', '❌ API 错误: start_service', ['端口被占用']],
    ]);
  });

  it('reads the threshold again at every call', () => {
    const { storage, store, logger } = setup('error');
    logger.debug('hidden');
    storage.set('LOG_LEVEL', 'verbose');
    logger.debug('shown');
    expect(store.getAll().map((e) => e.message)).toEqual(['shown']);
  });
});

describe('logger output', () => {
  it('writes each level to its console channel with time, module and extra values', () => {
    const { store, out, logger } = setup();
    logger.info('环境检查完成', { ready: true });
    logger.warn('w');
    logger.error('e', 1, 2);
    expect(out.log.mock.calls[0]).toEqual([
      '%s %c[%s]%c %s',
      '03:04:05.006',
      'color: #fbbf24; font-weight: bold',
      'API',
      'color: #4ade80; font-weight: normal',
      '环境检查完成',
      { ready: true },
    ]);
    expect(out.warn).toHaveBeenCalledTimes(1);
    expect(out.error.mock.calls[0].slice(-3)).toEqual(['e', 1, 2]);
    expect(store.getAll().map((e) => e.args)).toEqual([[{ ready: true }], [], [1, 2]]);
  });

  it('words the helper messages as the log viewer expects', () => {
    const { store, logger } = setup();
    logger.apiCall('get_logs', { lines: 50 });
    logger.apiResponse('get_logs', ['a']);
    logger.action('页面切换', { from: 'dashboard', to: 'logs' });
    logger.state('环境状态', { ready: false });
    expect(store.getAll().map((e) => [e.level, e.message])).toEqual([
      ['debug', '📡 调用 API: get_logs'],
      ['debug', '✅ API 响应: get_logs'],
      ['info', '👆 用户操作: 页面切换'],
      ['debug', '📊 状态变化: 环境状态'],
    ]);
  });

  it('pads the clock', () => {
    const d = new Date(2024, 0, 1, 9, 5, 7, 42);
    expect(formatClock(d)).toBe('09:05:07.042');
    expect(formatClock(d, false)).toBe('09:05:07');
  });
});
