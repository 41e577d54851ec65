// The core tells the page when what it shows changes: one held call
// (wait_for_change) at a time answers with the new version and what changed,
// and says nothing while nothing does. When that channel is lost (an error,
// an answer that does not come in time, a core without the command) the feed
// quietly falls back to the old polls and tries the channel again later.
// Like the polls, it rests while the window is hidden.
import type { ChangeKind, ChangeNews } from './commands';
import { startPoll, type Timers, type VisibilitySource } from './poll';

export type { ChangeKind };

// How long the core may hold a wait; it answers empty-handed by then.
export const WAIT_MS = 25_000;
// In the window nothing between the page and the core cuts a long request,
// and every answer wakes both processes: a quiet page asks rarely.
export const WINDOW_WAIT_MS = 600_000;
// A wait this much past its time is a lost channel.
export const WAIT_GRACE_MS = 2_000;
// The polls the feed falls back to (the status and log views' old rhythm).
export const FALLBACK_POLLS: Partial<Record<ChangeKind, number>> = { gateway: 3000, logs: 2000 };
// While polling, the channel is tried again this often.
export const RETRY_MS = 30_000;
// An empty answer sooner than this is a core that does not wait: poll instead
// of asking again in a tight loop.
const QUICKEST_EMPTY_MS = 1000;

export interface FeedTimers extends Timers {
  setTimeout(handler: () => void, ms: number): number;
  clearTimeout(id: number | undefined): void;
}

export interface FeedDeps {
  wait: (after: number | undefined, timeoutMs: number) => Promise<ChangeNews>;
  // How long each wait is held (WAIT_MS when not given).
  waitMs?: number;
  doc: VisibilitySource;
  timers: FeedTimers;
  now: () => number;
}

export type FeedMode = 'idle' | 'push' | 'poll';

const KINDS: ChangeKind[] = ['gateway', 'logs', 'background'];

export class ChangeFeed {
  private readonly listeners = new Map<ChangeKind, Set<() => void>>();
  private version: number | undefined;
  private mode: FeedMode = 'idle';
  // One wait at a time, also across a hide and show.
  private waiting = false;
  private stopPolls: (() => void) | null = null;
  private retry: number | undefined;
  private watchdog: number | undefined;
  // Bumped when a channel is given up: a late answer from it is ignored.
  private channel = 0;

  constructor(private readonly deps: FeedDeps) {}

  get state(): FeedMode {
    return this.mode;
  }

  // `listener` runs whenever `kind` may have changed. The feed runs while
  // anyone listens.
  subscribe(kind: ChangeKind, listener: () => void): () => void {
    let set = this.listeners.get(kind);
    if (!set) this.listeners.set(kind, (set = new Set()));
    set.add(listener);
    if (this.mode === 'idle') this.start();
    return () => {
      set.delete(listener);
      if (this.count() === 0) this.stop();
    };
  }

  private count(): number {
    let n = 0;
    for (const set of this.listeners.values()) n += set.size;
    return n;
  }

  private emit(kinds: Iterable<ChangeKind>) {
    for (const kind of kinds) for (const listener of [...(this.listeners.get(kind) ?? [])]) listener();
  }

  private readonly onVisibility = () => {
    if (this.mode !== 'push' || this.deps.doc.visibilityState === 'hidden') return;
    // Shown again: whatever happened meanwhile is read now, as the polls did.
    this.emit(KINDS);
    this.ask();
  };

  private start() {
    this.deps.doc.addEventListener('visibilitychange', this.onVisibility);
    this.push();
  }

  private stop() {
    this.deps.doc.removeEventListener('visibilitychange', this.onVisibility);
    this.endPolls();
    this.deps.timers.clearTimeout(this.watchdog);
    this.channel++;
    this.waiting = false;
    this.mode = 'idle';
  }

  private push() {
    this.endPolls();
    this.mode = 'push';
    this.version = undefined;
    this.ask();
  }

  private ask() {
    if (this.waiting || this.mode !== 'push' || this.deps.doc.visibilityState === 'hidden') return;
    this.waiting = true;
    const channel = this.channel;
    const after = this.version;
    const asked = this.deps.now();
    const waitMs = this.deps.waitMs ?? WAIT_MS;
    this.watchdog = this.deps.timers.setTimeout(() => this.lost(channel), waitMs + WAIT_GRACE_MS);
    this.deps.wait(after, waitMs).then(
      (news) => {
        if (channel !== this.channel) return;
        this.deps.timers.clearTimeout(this.watchdog);
        this.waiting = false;
        const first = after === undefined;
        if (!first && news.changed.length === 0 && this.deps.now() - asked < QUICKEST_EMPTY_MS) return this.lost(channel);
        this.version = news.version;
        // The first answer only gives the version: everything is read once,
        // so nothing that changed before it is missed. A hidden page reads
        // everything when it shows again.
        if (this.deps.doc.visibilityState !== 'hidden') this.emit(first ? KINDS : news.changed);
        this.ask();
      },
      () => this.lost(channel),
    );
  }

  // The channel is gone: poll as before, and try it again later.
  private lost(channel: number) {
    if (channel !== this.channel || this.mode !== 'push') return;
    this.channel++;
    this.waiting = false;
    this.deps.timers.clearTimeout(this.watchdog);
    this.mode = 'poll';
    const { doc, timers } = this.deps;
    const stops = Object.entries(FALLBACK_POLLS).map(([kind, ms]) =>
      startPoll(() => this.emit([kind as ChangeKind]), ms, doc, timers),
    );
    this.emit(KINDS);
    this.retry = timers.setTimeout(() => this.push(), RETRY_MS);
    this.stopPolls = () => {
      for (const stop of stops) stop();
      timers.clearTimeout(this.retry);
    };
  }

  private endPolls() {
    this.stopPolls?.();
    this.stopPolls = null;
  }
}
