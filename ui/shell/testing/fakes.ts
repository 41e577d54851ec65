// Fakes shared by the pages' logic tests.
import { createLogger } from '../logger';
import { LogStore } from '../logStore';
import type { VisibilitySource } from '../poll';

// Each command answers from its own queue: a value resolves, an Error rejects
// with its message string (as the bridge does). `I` is the page's invoke type.
export function fakeBridge<I>(script: Record<string, unknown[]> = {}) {
  const calls: [string, any][] = [];
  const invoke = (async (cmd: string, args?: unknown) => {
    calls.push([cmd, args]);
    const queue = script[cmd];
    if (!queue?.length) throw new Error(`unexpected call ${cmd}`);
    const answer = queue.shift();
    if (answer instanceof Error) throw answer.message;
    return answer;
  }) as I;
  return { invoke, calls };
}

// A module logger that keeps its entries in a store of its own and prints nothing.
export function quietLogger(module: string) {
  const store = new LogStore();
  const log = createLogger(module, { store, storage: { getItem: () => null }, console: { log() {}, warn() {}, error() {} } });
  const lines = () => store.getAll().map((e) => `${e.level} ${e.message}`);
  return { store, log, lines };
}

// A document whose visibility the test switches, firing the event as a
// browser does.
export class FakeDocument extends EventTarget implements VisibilitySource {
  visibilityState: DocumentVisibilityState = 'visible';
  set(state: DocumentVisibilityState) {
    this.visibilityState = state;
    this.dispatchEvent(new Event('visibilitychange'));
  }
}

// The runtime's timers (fake ones under vi.useFakeTimers()).
export const testTimers = {
  setInterval: (h: () => void, ms: number) => setInterval(h, ms) as unknown as number,
  clearInterval: (id: number | undefined) => clearInterval(id),
  setTimeout: (h: () => void, ms: number) => setTimeout(h, ms) as unknown as number,
  clearTimeout: (id: number | undefined) => clearTimeout(id),
};
