// Polls that run only while someone can see them: a hidden or minimised
// window (document.visibilityState "hidden") makes no calls and renders
// nothing; when it shows again the poll runs at once, then on its interval.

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
