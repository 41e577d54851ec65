import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeDocument, testTimers as timers } from './testing/fakes';
import { startPoll } from './poll';

describe('visibility-aware poll', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('pauses while hidden and, shown again, ticks at once and then on its interval', () => {
    const doc = new FakeDocument();
    const tick = vi.fn();
    startPoll(tick, 3000, doc, timers);
    vi.advanceTimersByTime(6000);
    expect(tick).toHaveBeenCalledTimes(2);

    doc.set('hidden');
    vi.advanceTimersByTime(60_000);
    expect(tick).toHaveBeenCalledTimes(2);

    doc.set('visible');
    expect(tick).toHaveBeenCalledTimes(3);
    vi.advanceTimersByTime(2999);
    expect(tick).toHaveBeenCalledTimes(3);
    vi.advanceTimersByTime(1);
    expect(tick).toHaveBeenCalledTimes(4);
  });

  it('never runs two intervals, however the events repeat', () => {
    const doc = new FakeDocument();
    const tick = vi.fn();
    startPoll(tick, 1000, doc, timers);
    doc.set('visible');
    doc.set('hidden');
    doc.set('hidden');
    doc.set('visible');
    doc.set('visible');
    tick.mockClear();
    vi.advanceTimersByTime(10_000);
    expect(tick).toHaveBeenCalledTimes(10);
  });

  it('started in a hidden document, waits for it to show', () => {
    const doc = new FakeDocument();
    doc.visibilityState = 'hidden';
    const tick = vi.fn();
    startPoll(tick, 1000, doc, timers);
    vi.advanceTimersByTime(5000);
    expect(tick).not.toHaveBeenCalled();
    doc.set('visible');
    vi.advanceTimersByTime(1000);
    expect(tick).toHaveBeenCalledTimes(2);
  });

  it('once stopped, neither the interval nor a visibility change ticks', () => {
    const doc = new FakeDocument();
    const tick = vi.fn();
    const stop = startPoll(tick, 1000, doc, timers);
    stop();
    doc.set('hidden');
    doc.set('visible');
    vi.advanceTimersByTime(5000);
    expect(tick).not.toHaveBeenCalled();
  });
});
