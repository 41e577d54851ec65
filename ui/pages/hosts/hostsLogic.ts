import { callOn } from '../../shell/api';
import type { HostEntry, HostTest, ServiceStatus } from '../../shell/commands';
import { LOCAL_HOST, setKnownHosts } from '../../shell/hosts';

// Calls with the machine named: the overview asks every host, whichever is current.
export type CallOn = typeof callOn;

// The saved list, also for the switcher. Host commands always run here.
export async function loadHosts(on: CallOn = callOn): Promise<HostEntry[]> {
  const hosts = await on(LOCAL_HOST, 'get_hosts');
  setKnownHosts(hosts);
  return hosts;
}

export async function saveHost(name: string, ssh: string, on: CallOn = callOn): Promise<HostEntry[]> {
  const hosts = await on(LOCAL_HOST, 'save_host', { name: name.trim(), ssh: ssh.trim() });
  setKnownHosts(hosts);
  return hosts;
}

export async function deleteHost(name: string, on: CallOn = callOn): Promise<HostEntry[]> {
  const hosts = await on(LOCAL_HOST, 'delete_host', { name });
  setKnownHosts(hosts);
  return hosts;
}

export type GatewayState =
  | { kind: 'checking' }
  | { kind: 'running' | 'stopped'; status: ServiceStatus }
  | { kind: 'error'; message: string };

// Each host's gateway, asked of that host; one that fails does not hold up the others.
export async function gatewayStates(
  hosts: HostEntry[],
  onState: (name: string, state: GatewayState) => void,
  on: CallOn = callOn,
): Promise<void> {
  await Promise.all(
    hosts.map(async (h) => {
      onState(h.name, { kind: 'checking' });
      try {
        const status = await on(h.name, 'get_service_status');
        onState(h.name, { kind: status.running ? 'running' : 'stopped', status });
      } catch (error) {
        onState(h.name, { kind: 'error', message: typeof error === 'string' ? error : String(error) });
      }
    }),
  );
}

type T = (key: string, options?: Record<string, unknown>) => string;

// What a test says, in the page's language; the core's own message follows
// as the detail.
export function describeTest(result: HostTest, t: T): { ok: boolean; lines: string[] } {
  if (result.ok)
    return {
      ok: true,
      lines: [t('hosts.testOk', { version: result.version ?? '?', rtt: Math.max(1, Math.round(result.rtt_ms ?? 0)) })],
    };
  const lines = [t(`hosts.errors.${result.error_code ?? 'failed'}`)];
  if (result.fingerprint) lines.push(t('hosts.fingerprint', { fingerprint: result.fingerprint }));
  if (result.error) lines.push(result.error);
  return { ok: false, lines };
}
