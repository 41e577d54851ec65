import { describe, expect, it, vi } from 'vitest';
import { LogStore, type NewLogEntry } from './logStore';

const entry = (message: string): NewLogEntry => ({ timestamp: new Date(0), level: 'info', module: 'App', message, args: [] });

describe('LogStore', () => {
  it('keeps the newest 500 entries and never reuses an id, even after clear', () => {
    const store = new LogStore();
    for (let i = 1; i <= 501; i++) store.add(entry(`m${i}`));
    const all = store.getAll();
    expect(all).toHaveLength(500);
    expect(all[0].id).toBe(2);
    expect(all[0].message).toBe('m2');
    expect(all[499].id).toBe(501);

    store.clear();
    expect(store.getAll()).toEqual([]);
    store.add(entry('after clear'));
    expect(store.getAll().map((e) => e.id)).toEqual([502]);
  });

  it('tells subscribers about adds and clears until they unsubscribe', () => {
    const store = new LogStore();
    const listener = vi.fn();
    const unsubscribe = store.subscribe(listener);
    store.add(entry('a'));
    store.clear();
    expect(listener).toHaveBeenCalledTimes(2);
    unsubscribe();
    store.add(entry('b'));
    expect(listener).toHaveBeenCalledTimes(2);
  });

  it('hands out copies, so a reader cannot change the store', () => {
    const store = new LogStore();
    store.add(entry('a'));
    store.getAll().pop();
    expect(store.getAll()).toHaveLength(1);
  });
});
