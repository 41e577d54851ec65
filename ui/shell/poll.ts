// Polls that run only while someone can see them: a hidden or minimised
// window (document.visibilityState "hidden") makes no calls and renders
// nothing; when it shows again the poll runs at once, then on its interval.
import { useEffect, useRef } from 'react';

export interface VisibilitySource {
  readonly visibilityState: DocumentVisibilityState;
  addEventListener(type: 'visibilitychange', listener: () => void): void;
  removeEventListener(type: 'visibilitychange', listener: () => void): void;
}

export interface Timers {
  setInterval(handler: () => void, ms: number): number;
  clearInterval(id: number | undefined): void;
}

// Starts the interval (the first tick is the caller's business); answers the
// function that stops everything.
export function startPoll(tick: () => void, ms: number, doc: VisibilitySource, timers: Timers): () => void {
  let timer: number | undefined;
  const run = () => {
    if (timer === undefined) timer = timers.setInterval(tick, ms);
  };
  const pause = () => {
    timers.clearInterval(timer);
    timer = undefined;
  };
  const onChange = () => {
    if (doc.visibilityState === 'hidden') {
      pause();
    } else if (timer === undefined) {
      tick();
      run();
    }
  };
  doc.addEventListener('visibilitychange', onChange);
  if (doc.visibilityState !== 'hidden') run();
  return () => {
    doc.removeEventListener('visibilitychange', onChange);
    pause();
  };
}

// `tick` every `ms` while `enabled` and the document is visible. The latest
// `tick` is called; changing it does not restart the interval.
export function usePoll(tick: () => void, ms: number, enabled: boolean): void {
  const latest = useRef(tick);
  latest.current = tick;
  useEffect(() => {
    if (!enabled) return;
    return startPoll(() => latest.current(), ms, document, window);
  }, [ms, enabled]);
}
