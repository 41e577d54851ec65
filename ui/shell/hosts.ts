import { useSyncExternalStore } from 'react';
import type { HostEntry } from './commands';

// The machine every page shows and changes: this one ('local') or a saved
// host by name. Each call takes the host that is current when it is made,
// so an answer always belongs to the machine it was asked of. Kept for the
// tab, so a reload stays on the same machine.
export const LOCAL_HOST = 'local';
const KEY = 'ravlin-manager-host';

function stored(): string {
  try {
    return sessionStorage.getItem(KEY) || LOCAL_HOST;
  } catch {
    return LOCAL_HOST;
  }
}

// Until get_hosts answers, the list holds this machine and the host a
// reload stayed on, so the switcher never shows another machine meanwhile.
export function hostsBeforeTheList(current: string): HostEntry[] {
  const here: HostEntry = { name: LOCAL_HOST, ssh: null, local: true };
  return current === LOCAL_HOST ? [here] : [here, { name: current, ssh: null, local: false }];
}

let current = typeof window === 'undefined' ? LOCAL_HOST : stored();
let list: HostEntry[] = hostsBeforeTheList(current);
const listeners = new Set<() => void>();
const notify = () => listeners.forEach((l) => l());

export function currentHost(): string {
  return current;
}

export function setCurrentHost(name: string): void {
  if (name === current) return;
  current = name;
  try {
    sessionStorage.setItem(KEY, name);
  } catch {
    /* storage off: this page only */
  }
  notify();
}

export function knownHosts(): HostEntry[] {
  return list;
}

// The list as get_hosts, save_host and delete_host answer it. A current host
// that is no longer saved gives way to this machine.
export function setKnownHosts(hosts: HostEntry[]): void {
  list = hosts;
  if (!hosts.some((h) => h.name === current)) setCurrentHost(LOCAL_HOST);
  notify();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useCurrentHost(): string {
  return useSyncExternalStore(subscribe, currentHost, currentHost);
}

export function useKnownHosts(): HostEntry[] {
  return useSyncExternalStore(subscribe, knownHosts, knownHosts);
}

// A folder or a loopback address: on another host these name that host's,
// and opening them here would show this machine's instead (and hand that
// host's gateway token to this machine's gateway).
export function refersToThisMachine(target: string): boolean {
  const scheme = /^([a-z][a-z0-9+.-]*):/i.exec(target);
  if (!scheme || scheme[1].toLowerCase() === 'file') return true;
  try {
    const host = new URL(target).hostname.toLowerCase();
    return host === 'localhost' || host.endsWith('.localhost') || host === '[::1]' || /^127\./.test(host) || host === '0.0.0.0';
  } catch {
    return true;
  }
}
