import { afterEach, describe, expect, it } from 'vitest';
import { callQuiet } from '../../shell/api';
import type { HostTest } from '../../shell/commands';
import {
  currentHost,
  hostsBeforeTheList,
  LOCAL_HOST,
  refersToThisMachine,
  setCurrentHost,
  setKnownHosts,
} from '../../shell/hosts';
import { openExternal } from '../../shell/bridge';
import { describeTest, gatewayStates, type CallOn, type GatewayState } from './hostsLogic';

const g = globalThis as { window?: unknown };
const box = { name: 'box', ssh: 'me@box', local: false };
const local = { name: LOCAL_HOST, ssh: null, local: true };

afterEach(() => {
  delete g.window;
  setKnownHosts([local]);
  setCurrentHost(LOCAL_HOST);
});

describe('routing by host', () => {
  it('binds a call to the host current when it was made, and sends none for this machine', async () => {
    const sent: unknown[][] = [];
    const answers: Array<() => void> = [];
    g.window = {
      __RAVLIN__: {
        invoke: (...a: unknown[]) => (sent.push(a), new Promise((resolve) => answers.push(() => resolve(a[2] ?? 'here')))),
        open() {},
      },
    };
    setKnownHosts([local, box]);
    setCurrentHost('box');
    const there = callQuiet('get_config');
    setCurrentHost(LOCAL_HOST); // the user switches while it runs
    const here = callQuiet('get_config');
    answers.forEach((answer) => answer());
    await expect(there).resolves.toBe('box');
    await expect(here).resolves.toBe('here');
    expect(sent).toEqual([
      ['get_config', {}, 'box'],
      ['get_config', {}],
    ]);
  });

  it.each([
    [LOCAL_HOST, [LOCAL_HOST]],
    ['box', [LOCAL_HOST, 'box']],
  ])('before the list arrives, a page reloaded on %s can show it', (host, names) => {
    expect(hostsBeforeTheList(host).map((h) => h.name)).toEqual(names);
  });

  it('falls back to this machine when the current host is deleted', () => {
    setKnownHosts([local, box]);
    setCurrentHost('box');
    setKnownHosts([local]);
    expect(currentHost()).toBe(LOCAL_HOST);
  });
});

describe('opening things of another host', () => {
  it.each([
    ['http://127.0.0.1:18789/#token=x', true],
    ['http://localhost:18789', true],
    ['http://[::1]:18789', true],
    ['/home/me/.ravlin', true],
    ['file:///home/me', true],
    ['https://docs.ravlin.ai', false],
  ])('%s is of this machine: %s', (target, local) => expect(refersToThisMachine(target)).toBe(local));

  it('refuses them while another host is current, and opens them for this machine', async () => {
    const opened: string[] = [];
    g.window = { __RAVLIN__: { invoke: async () => null, open: async (t: string) => opened.push(t) } };
    setKnownHosts([local, box]);
    setCurrentHost('box');
    await expect(openExternal('http://127.0.0.1:18789/#token=secret')).rejects.toMatch(/另一台主机/);
    await openExternal('https://docs.ravlin.ai');
    setCurrentHost(LOCAL_HOST);
    await openExternal('http://127.0.0.1:18789/');
    expect(opened).toEqual(['https://docs.ravlin.ai', 'http://127.0.0.1:18789/']);
  });
});

describe('overview', () => {
  it('asks each host by its name; a host that fails does not hold up the others', async () => {
    const asked: string[] = [];
    const on = (async (host: string) => {
      asked.push(host);
      if (host === 'box') throw '无法连接到主机 box';
      return { running: true, pid: 1, port: 18789, uptime_seconds: null, memory_mb: null, cpu_percent: null };
    }) as unknown as CallOn;
    const seen: Record<string, GatewayState> = {};
    await gatewayStates([local, box], (name, state) => (seen[name] = state), on);
    expect(asked).toEqual([LOCAL_HOST, 'box']);
    expect(seen[LOCAL_HOST].kind).toBe('running');
    expect(seen.box).toEqual({ kind: 'error', message: '无法连接到主机 box' });
  });
});

describe('describeTest', () => {
  const t = (key: string, options?: Record<string, unknown>) => (options ? `${key} ${JSON.stringify(options)}` : key);
  const base: HostTest = {
    ok: false, reachable: true, authenticated: false, version: null, rtt_ms: null, error: null, error_code: null, fingerprint: null,
  };

  it.each([
    ['connected', { ...base, ok: true, authenticated: true, version: '0.0.11', rtt_ms: 3.4 }, true,
      ['hosts.testOk {"version":"0.0.11","rtt":3}']],
    ['unknown key, with its fingerprint and the core detail',
      { ...base, error_code: 'host_key_unknown', fingerprint: 'ED25519 SHA256:abc', error: '主机 box 的密钥未知' }, false,
      ['hosts.errors.host_key_unknown', 'hosts.fingerprint {"fingerprint":"ED25519 SHA256:abc"}', '主机 box 的密钥未知']],
    ['no code', { ...base, error: 'x' }, false, ['hosts.errors.failed', 'x']],
  ] as const)('%s', (_name, result, ok, lines) => {
    expect(describeTest(result as HostTest, t)).toEqual({ ok, lines });
  });
});
