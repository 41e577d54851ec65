// Opening a web address or a local folder with the system's default
// application. Where that cannot work (a browser never opens a local folder;
// a window without a file manager or browser; a blocked new tab) the user is
// told, with the path or address to copy, instead of nothing happening.
import { errorText, type RavlinBridge } from './bridge';

export type OpenKind = 'link' | 'folder';

export interface OpenFailure {
  kind: OpenKind;
  target: string;
  // Why, where something said so (the window's refusal).
  error: string | null;
  // A browser page that cannot reach local folders at all.
  browser: boolean;
}

export interface OpenPlaces {
  bridge: Pick<RavlinBridge, 'open'> & { browser?: boolean } | undefined;
  // window.open: null when the new tab was blocked.
  newTab: (url: string) => unknown;
}

// Opens `target`; answers what went wrong, or null when it opened.
export async function openTarget(target: string, kind: OpenKind, places: OpenPlaces): Promise<OpenFailure | null> {
  const { bridge } = places;
  const failure = (error: string | null, browser = false): OpenFailure => ({ kind, target, error, browser });
  if (!bridge || bridge.browser) {
    if (kind === 'folder') return failure(null, true);
    return places.newTab(target) ? null : failure(null, !!bridge?.browser);
  }
  try {
    const opened = bridge.open(target);
    // A bridge that answers nothing cannot tell; it is taken at its word.
    if (opened && typeof (opened as Promise<unknown>).then === 'function') await opened;
    return null;
  } catch (error) {
    return failure(errorText(error));
  }
}

// The failure on screen, for the one notice the shell shows.
type Listener = (failure: OpenFailure | null) => void;
let shown: OpenFailure | null = null;
const listeners = new Set<Listener>();

export const openNotice = {
  get: () => shown,
  set(failure: OpenFailure | null) {
    shown = failure;
    for (const l of listeners) l(failure);
  },
  subscribe(listener: Listener): () => void {
    listeners.add(listener);
    return () => void listeners.delete(listener);
  },
};

function pagePlaces(): OpenPlaces {
  return {
    bridge: typeof window === 'undefined' ? undefined : window.__RAVLIN__,
    newTab: (url) => window.open(url, '_blank', 'noopener'),
  };
}

// What the pages call: opens, and shows the notice when it did not work.
export async function openOrExplain(target: string, kind: OpenKind, places: OpenPlaces = pagePlaces()): Promise<boolean> {
  const failure = await openTarget(target, kind, places);
  openNotice.set(failure);
  return failure === null;
}
