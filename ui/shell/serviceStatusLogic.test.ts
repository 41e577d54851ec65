import { describe, expect, it } from 'vitest';
import type { EnvironmentStatus, ServiceStatus } from './commands';
import { actionStates, dashboardButtonState, elapsedSeconds, ServiceTracker, type ServiceAction } from './serviceStatusLogic';

const running = (pid: number): ServiceStatus => ({ running: true, pid, port: 18789, uptime_seconds: 0, memory_mb: 40, cpu_percent: null, failure: null });
const stopped: ServiceStatus = { running: false, pid: null, port: 18789, uptime_seconds: null, memory_mb: null, cpu_percent: null, failure: null };

// A promise the test settles by hand, to replay answers in any order.
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function tracker(actions: Partial<Record<ServiceAction, () => Promise<unknown>>> = {}) {
  const fetches: ReturnType<typeof deferred<ServiceStatus>>[] = [];
  const errors: [ServiceAction, unknown][] = [];
  let now = 1000;
  const t = new ServiceTracker({
    fetchStatus: () => {
      const d = deferred<ServiceStatus>();
      fetches.push(d);
      return d.promise;
    },
    runAction: (a) => (actions[a] ?? (() => Promise.resolve('ok')))(),
    now: () => now,
    onActionError: (a, e) => errors.push([a, e]),
  });
  return { t, fetches, errors, tick: (ms: number) => (now += ms) };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('shared gateway status', () => {
  it('is loading until the first answer, also when that answer is a failure', async () => {
    const { t, fetches } = tracker();
    expect(t.get()).toMatchObject({ status: null, loading: true });
    const first = t.refresh();
    fetches[0].reject('lsof hung');
    await first;
    expect(t.get()).toMatchObject({ status: null, loading: false });
  });

  it('keeps the last status when a poll fails', async () => {
    const { t, fetches } = tracker();
    const a = t.refresh();
    fetches[0].resolve(running(7));
    await a;
    const b = t.refresh();
    fetches[1].reject('boom');
    await b;
    expect(t.get().status).toEqual(running(7));
  });

  it('drops a poll answer that arrives after a newer one', async () => {
    const { t, fetches } = tracker();
    const old = t.refresh();
    const fresh = t.refresh();
    fetches[1].resolve(stopped);
    await fresh;
    fetches[0].resolve(running(7));
    await old;
    expect(t.get().status).toEqual(stopped);
  });

  it('tells its listeners only when an answer differs from the shown one', async () => {
    const { t, fetches } = tracker();
    let told = 0;
    t.subscribe(() => told++);
    const answers = [stopped, { ...stopped }, running(7), running(7), { ...running(7), memory_mb: 41 }, stopped];
    for (const [i, answer] of answers.entries()) {
      const poll = t.refresh();
      fetches[i].resolve(answer);
      await poll;
    }
    // The first answer (it ends loading), then each real change.
    expect(told).toBe(4);
    expect(t.get().status).toEqual(stopped);
  });

  it('refreshes right after an action, and a poll sent during the action cannot undo it', async () => {
    const action = deferred<string>();
    const { t, fetches } = tracker({ stop: () => action.promise });
    const listener: boolean[] = [];
    t.subscribe(() => listener.push(t.get().pending !== null));
    const run = t.run('stop');
    expect(t.get().pending?.action).toBe('stop');
    const poll = t.refresh(); // sent while the gateway was still up
    action.resolve('服务已停止');
    await flush();
    fetches[1].resolve(stopped); // the refresh after the action
    await flush();
    fetches[0].resolve(running(7)); // the stale poll lands last
    await poll;
    expect(await run).toBe(true);
    expect(t.get()).toMatchObject({ status: stopped, pending: null, failure: null });
    expect(listener[0]).toBe(true);
    expect(listener.at(-1)).toBe(false);
  });

  it('keeps the core message of a failed action until the next action or a dismissal', async () => {
    const { t, fetches, errors } = tracker({ start: () => Promise.reject('服务启动超时（15秒），请检查 ravlin 日志') });
    const run = t.run('start');
    await flush();
    fetches[0].resolve(stopped);
    expect(await run).toBe(false);
    expect(t.get().failure).toEqual({ action: 'start', error: '服务启动超时（15秒），请检查 ravlin 日志' });
    expect(errors).toEqual([['start', '服务启动超时（15秒），请检查 ravlin 日志']]);

    const again = t.run('start');
    expect(t.get().failure).toBeNull();
    await flush();
    fetches[1].resolve(running(9));
    await again;
    t.dismissFailure();
    expect(t.get().failure).toBeNull();
  });

  it('runs one action at a time', async () => {
    const action = deferred<string>();
    let calls = 0;
    const { t, fetches } = tracker({
      restart: () => {
        calls++;
        return action.promise;
      },
    });
    const first = t.run('restart');
    expect(await t.run('restart')).toBe(false);
    action.resolve('ok');
    await flush();
    fetches[0].resolve(running(3));
    await first;
    expect(calls).toBe(1);
  });

  it('counts whole elapsed seconds from the start of the action', async () => {
    const action = deferred<string>();
    const { t, tick } = tracker({ start: () => action.promise });
    void t.run('start');
    const since = t.get().pending!.since;
    expect(elapsedSeconds(since, tick(0))).toBe(0);
    expect(elapsedSeconds(since, tick(999))).toBe(0);
    expect(elapsedSeconds(since, tick(1))).toBe(1);
    expect(elapsedSeconds(since, tick(14_500))).toBe(15);
    expect(elapsedSeconds(since, since - 50)).toBe(0);
  });
});

describe('what the quick actions allow', () => {
  const env = (ravlin_installed: boolean): EnvironmentStatus => ({
    ready: ravlin_installed,
    os: 'linux',
    node_installed: true,
    node_version: 'v22.12.0',
    node_version_ok: true,
    ravlin_installed,
    ravlin_version: ravlin_installed ? '1.0.0' : null,
    config_dir_exists: true,
  });

  it.each([
    ['stopped, tool present', stopped, false, env(true), { start: false, stop: 'quickActions.notRunning', restart: false, diagnose: false }],
    ['running', running(1), false, env(true), { start: 'quickActions.alreadyRunning', stop: false, restart: false, diagnose: false }],
    ['stopped without the tool', stopped, false, env(false), { start: 'quickActions.noTool', stop: 'quickActions.notRunning', restart: 'quickActions.noTool', diagnose: false }],
    ['no environment check yet', stopped, false, null, { start: false, stop: 'quickActions.notRunning', restart: false, diagnose: false }],
    ['no status yet', null, false, env(true), { start: false, stop: 'quickActions.notRunning', restart: false, diagnose: false }],
    ['an action runs', running(1), true, env(true), { start: true, stop: true, restart: true, diagnose: true }],
  ] as const)('%s', (_name, status, pending, envStatus, expected) => {
    const states = actionStates(status, pending, envStatus);
    // false: enabled; true: disabled without a reason; a key: disabled with that reason.
    const seen = Object.fromEntries(
      Object.entries(states).map(([k, s]) => [k, s.disabled ? (s.reason ?? true) : false]),
    );
    expect(seen).toEqual(expected);
  });

  it('disables the web dashboard only while the gateway is known to be stopped', () => {
    expect(dashboardButtonState(stopped)).toEqual({ disabled: true, reason: 'header.dashboardStopped' });
    expect(dashboardButtonState(running(1))).toEqual({ disabled: false });
    expect(dashboardButtonState(null)).toEqual({ disabled: false });
  });
});
