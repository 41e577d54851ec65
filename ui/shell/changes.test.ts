import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeDocument, testTimers as timers } from './testing/fakes';
import { ChangeFeed, RETRY_MS, WAIT_GRACE_MS, WAIT_MS, type ChangeKind } from './changes';
import type { ChangeNews } from './commands';

// The core's side: each wait stays open until the test answers or fails it.
function fakeCore() {
  const waits: { after: number | undefined; resolve: (n: ChangeNews) => void; reject: (e: unknown) => void }[] = [];
  const wait = vi.fn(
    (after: number | undefined) =>
      new Promise<ChangeNews>((resolve, reject) => {
        waits.push({ after, resolve, reject });
      }),
  );
  const last = () => waits[waits.length - 1];
  return {
    wait,
    waits,
    answer: async (news: ChangeNews) => {
      last().resolve(news);
      await vi.advanceTimersByTimeAsync(0);
    },
    fail: async (error: unknown = 'unknown command: wait_for_change') => {
      last().reject(error);
      await vi.advanceTimersByTimeAsync(0);
    },
  };
}

function setup(waitMs?: number) {
  const doc = new FakeDocument();
  const core = fakeCore();
  const feed = new ChangeFeed({ wait: core.wait, waitMs, doc, timers, now: () => Date.now() });
  const seen: ChangeKind[] = [];
  const listen = (kind: ChangeKind) => feed.subscribe(kind, () => seen.push(kind));
  const stops = [listen('gateway'), listen('logs'), listen('background')];
  const take = () => seen.splice(0).sort();
  return { doc, core, feed, take, stopAll: () => stops.forEach((stop) => stop()) };
}

describe('change feed', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('reads everything once, then only what the core says changed, and nothing while nothing does', async () => {
    const { core, feed, take } = setup();
    expect(core.wait).toHaveBeenCalledTimes(1);
    expect(core.waits[0].after).toBeUndefined();
    await core.answer({ version: 7, changed: [] });
    expect(take()).toEqual(['background', 'gateway', 'logs']);
    expect(core.waits[1].after).toBe(7);

    await vi.advanceTimersByTimeAsync(WAIT_MS - 1);
    expect(take()).toEqual([]);
    expect(core.wait).toHaveBeenCalledTimes(2);

    await core.answer({ version: 8, changed: ['logs'] });
    expect(take()).toEqual(['logs']);
    expect(core.waits[2].after).toBe(8);
    await vi.advanceTimersByTimeAsync(2000);
    await core.answer({ version: 8, changed: [] });  // the core's time-out
    expect(take()).toEqual([]);
    expect(core.waits[3].after).toBe(8);
    expect(feed.state).toBe('push');
  });

  it('without the channel, polls as before, quietly, and tries the channel again later', async () => {
    const { core, feed, take } = setup();
    const errors = vi.spyOn(console, 'error');
    await core.fail();
    expect(feed.state).toBe('poll');
    expect(take()).toEqual(['background', 'gateway', 'logs']);
    await vi.advanceTimersByTimeAsync(6000);
    // The status every 3 s, the log every 2 s.
    expect(take()).toEqual(['gateway', 'gateway', 'logs', 'logs', 'logs']);
    expect(errors).not.toHaveBeenCalled();

    await vi.advanceTimersByTimeAsync(RETRY_MS - 6000);
    expect(core.wait).toHaveBeenCalledTimes(2);
    expect(core.waits[1].after).toBeUndefined();
    await core.answer({ version: 1, changed: [] });
    expect(feed.state).toBe('push');
    take();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(take()).toEqual([]);
  });

  // The status shown is never older than a poll's: a wait that outlives its
  // time is a lost channel, and the polls take over.
  // The window's page holds its waits much longer (nothing there cuts them).
  it.each([
    ['the usual wait', undefined, WAIT_MS],
    ['a longer one', 600_000, 600_000],
  ])('a wait that never answers hands over to the polls (%s)', async (_name, waitMs, held) => {
    const { core, feed, take } = setup(waitMs);
    await core.answer({ version: 1, changed: [] });
    take();
    expect(core.wait).toHaveBeenLastCalledWith(1, held);
    await vi.advanceTimersByTimeAsync(held + WAIT_GRACE_MS - 1);
    expect(feed.state).toBe('push');
    await vi.advanceTimersByTimeAsync(1);
    expect(feed.state).toBe('poll');
    expect(take()).toContain('gateway');
    await vi.advanceTimersByTimeAsync(3000);
    expect(take()).toContain('gateway');
    // Its late answer changes nothing.
    await core.waits[1].resolve({ version: 2, changed: ['gateway'] });
    expect(feed.state).toBe('poll');
  });

  it('a core that answers at once with nothing is polled, not asked in a tight loop', async () => {
    const { core, feed } = setup();
    await core.answer({ version: 1, changed: [] });
    await core.answer({ version: 1, changed: [] });
    expect(feed.state).toBe('poll');
    await vi.advanceTimersByTimeAsync(5000);
    expect(core.wait).toHaveBeenCalledTimes(2);
  });

  it('rests while hidden and reads everything when shown, with one wait at a time', async () => {
    const { core, doc, take } = setup();
    await core.answer({ version: 1, changed: [] });
    take();
    doc.set('hidden');
    await core.answer({ version: 2, changed: ['gateway'] });
    expect(take()).toEqual([]);
    expect(core.wait).toHaveBeenCalledTimes(2);  // none asked while hidden

    doc.set('visible');
    expect(take()).toEqual(['background', 'gateway', 'logs']);
    expect(core.waits[2].after).toBe(2);
    doc.set('hidden');
    doc.set('visible');
    expect(core.wait).toHaveBeenCalledTimes(3);  // the open wait serves on
  });

  it('stops when nobody listens; a late answer reaches nobody', async () => {
    const { core, feed, take, stopAll } = setup();
    stopAll();
    expect(feed.state).toBe('idle');
    await core.answer({ version: 1, changed: [] });
    expect(take()).toEqual([]);
    expect(core.wait).toHaveBeenCalledTimes(1);
  });
});
