import { afterEach, describe, expect, it } from 'vitest';
import { call, callQuiet } from './api';
import { notInDesktop } from './bridge';
import { logStore } from './logStore';

const g = globalThis as { window?: unknown };

afterEach(() => {
  delete g.window;
  logStore.clear();
});

describe('call', () => {
  it('fails with the not-in-desktop message and logs nothing without the bridge', async () => {
    await expect(call('get_service_status')).rejects.toThrow(notInDesktop().message);
    expect(logStore.getAll()).toEqual([]);
  });

  it('logs the call and the answer', async () => {
    g.window = { __RAVLIN__: { invoke: async () => ({ running: false }), open() {} } };
    await expect(call('get_service_status')).resolves.toEqual({ running: false });
    expect(logStore.getAll().map((e) => [e.module, e.level, e.message, e.args])).toEqual([
      ['API', 'debug', '📡 调用 API: get_service_status', []],
      ['API', 'debug', '✅ API 响应: get_service_status', [{ running: false }]],
    ]);
  });

  it('logs a failure as an error and passes the same error on', async () => {
    g.window = { __RAVLIN__: { invoke: () => Promise.reject('启动服务失败: 端口被占用'), open() {} } };
    // @ts-expect-error start_service takes no arguments; the wrapper still logs what it is given.
    await expect(call('start_service', { x: 1 })).rejects.toBe('启动服务失败: 端口被占用');
    const [request, failure] = logStore.getAll();
    expect(request.args).toEqual([{ x: 1 }]);
    expect([failure.level, failure.message, failure.args]).toEqual(['error', '❌ API 错误: start_service', ['启动服务失败: 端口被占用']]);
  });
});

describe('call and callQuiet', () => {
  it.each([
    ['call', call, 2],
    ['callQuiet', callQuiet, 0],
  ] as const)('%s sends the arguments, or {} for none, and logs %i entries per call', async (_name, fn, entries) => {
    const sent: unknown[] = [];
    g.window = { __RAVLIN__: { invoke: async (cmd: string, args: unknown) => (sent.push([cmd, args]), []), open() {} } };
    await fn('get_logs', { lines: 50 });
    await fn('check_environment');
    expect(sent).toEqual([
      ['get_logs', { lines: 50 }],
      ['check_environment', {}],
    ]);
    expect(logStore.getAll()).toHaveLength(2 * entries);
  });

  it('callQuiet fails with the not-in-desktop message without the bridge', async () => {
    await expect(callQuiet('check_environment')).rejects.toThrow(notInDesktop().message);
  });

  // Never run; tsc checks that each marked line fails to compile.
  it('refuse a wrong name, wrong arguments and a careless use of the result', () => {
    const misuse = async () => {
      // @ts-expect-error a misspelled name
      await call('get_services_status');
      // @ts-expect-error the camelCase form is not a command
      await callQuiet('getServiceStatus');
      // @ts-expect-error a required argument is missing
      await call('delete_agent');
      // @ts-expect-error the key is agentId
      await call('delete_agent', { id: 'main' });
      // @ts-expect-error lines is a number
      await callQuiet('get_logs', { lines: '50' });
      // @ts-expect-error check_environment takes no arguments
      await callQuiet('check_environment', {});
      // @ts-expect-error installType is 'nodejs' or 'ravlin'
      await callQuiet('open_install_terminal', { installType: 'node' });
      const update = await callQuiet('check_ravlin_update');
      // @ts-expect-error the core sends null when it cannot tell
      update.latest_version.trim();
      // @ts-expect-error a string answer, not a record
      (await call('start_service')).success;
    };
    void misuse;
  });
});
