// Fakes shared by the pages' logic tests.
import { createLogger } from '../logger';
import { LogStore } from '../logStore';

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
