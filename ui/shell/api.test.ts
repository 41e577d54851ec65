import { afterEach, describe, expect, it } from 'vitest';
import { callCommand } from './api';
import { NOT_IN_DESKTOP_MESSAGE } from './bridge';
import { logStore } from './logStore';

const g = globalThis as { window?: unknown };

afterEach(() => {
  delete g.window;
  logStore.clear();
});

describe('callCommand', () => {
  it('fails with the not-in-desktop message and logs nothing without the bridge', async () => {
    await expect(callCommand('get_service_status')).rejects.toThrow(NOT_IN_DESKTOP_MESSAGE);
    expect(logStore.getAll()).toEqual([]);
  });

  it('logs the call and the answer', async () => {
    g.window = { __RAVLIN__: { invoke: async () => ({ running: false }), open() {} } };
    await expect(callCommand('get_service_status')).resolves.toEqual({ running: false });
    expect(logStore.getAll().map((e) => [e.module, e.level, e.message, e.args])).toEqual([
      ['API', 'debug', '📡 调用 API: get_service_status', []],
      ['API', 'debug', '✅ API 响应: get_service_status', [{ running: false }]],
    ]);
  });

  it('logs a failure as an error and passes the same error on', async () => {
    g.window = { __RAVLIN__: { invoke: () => Promise.reject('启动服务失败: 端口被占用'), open() {} } };
    await expect(callCommand('start_service', { x: 1 })).rejects.toBe('启动服务失败: 端口被占用');
    const [call, failure] = logStore.getAll();
    expect(call.args).toEqual([{ x: 1 }]);
    expect([failure.level, failure.message, failure.args]).toEqual(['error', '❌ API 错误: start_service', ['启动服务失败: 端口被占用']]);
  });
});
