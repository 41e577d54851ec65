import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { callQuiet, serviceApi } from './api';
import { isDesktopShell, isDesktopWindow } from './bridge';
import { ChangeFeed, WAIT_MS, WINDOW_WAIT_MS, type ChangeKind } from './changes';
import type { VisibilitySource } from './poll';
import { ServiceTracker, type ServiceAction, type ServiceState } from './serviceStatusLogic';

const RUN: Record<ServiceAction, () => Promise<string>> = {
  start: serviceApi.startService,
  stop: serviceApi.stopService,
  restart: serviceApi.restartService,
};

const FAILURE_PREFIX: Record<ServiceAction, string> = { start: '启动失败:', stop: '停止失败:', restart: '重启失败:' };

interface ServiceContextValue {
  state: ServiceState;
  refresh: () => Promise<void>;
  run: (action: ServiceAction) => Promise<boolean>;
  dismissFailure: () => void;
  // While a caller holds this, status calls go through the logging wrapper
  // (the dashboard's calls appear in the in-app log under API).
  logCalls: () => () => void;
}

const ServiceContext = createContext<ServiceContextValue | null>(null);
const ChangesContext = createContext<ChangeFeed | null>(null);

const feedTimers = {
  setInterval: (h: () => void, ms: number) => window.setInterval(h, ms),
  clearInterval: (id: number | undefined) => window.clearInterval(id),
  setTimeout: (h: () => void, ms: number) => window.setTimeout(h, ms),
  clearTimeout: (id: number | undefined) => window.clearTimeout(id),
};

// The frame drawn at build time has no document (and runs no effects).
const NO_DOCUMENT: VisibilitySource = { visibilityState: 'hidden', addEventListener() {}, removeEventListener() {} };

// One status for the whole window: the sidebar, the header and the dashboard
// read the same answer, read again whenever the core says the gateway
// changed (or, without that channel, every 3 s), and every action refreshes
// it at once. Nothing is asked while the window is hidden or minimised.
export function ServiceStatusProvider({ children }: { children: ReactNode }) {
  const feed = useMemo(
    () =>
      new ChangeFeed({
        wait: (after, timeoutMs) => callQuiet('wait_for_change', after === undefined ? { timeoutMs } : { after, timeoutMs }),
        waitMs: isDesktopWindow() ? WINDOW_WAIT_MS : WAIT_MS,
        doc: typeof document === 'undefined' ? NO_DOCUMENT : document,
        timers: feedTimers,
        now: () => Date.now(),
      }),
    [],
  );
  const logged = useRef(0);
  const tracker = useMemo(
    () =>
      new ServiceTracker({
        fetchStatus: () => (logged.current > 0 ? serviceApi.getServiceStatus() : callQuiet('get_service_status')),
        runAction: (action) => RUN[action](),
        now: () => Date.now(),
        onActionError: (action, error) => console.error(FAILURE_PREFIX[action], error),
      }),
    [],
  );
  const state = useSyncExternalStore(tracker.subscribe, tracker.get, tracker.get);

  // Outside the desktop shell this only ends the loading state.
  useEffect(() => void tracker.refresh(), [tracker]);
  useChangesOf(feed, 'gateway', () => void tracker.refresh(), isDesktopShell());

  const logCalls = useCallback(() => {
    logged.current++;
    return () => {
      logged.current--;
    };
  }, []);
  const run = useCallback(
    (action: ServiceAction) => (isDesktopShell() ? tracker.run(action) : Promise.resolve(false)),
    [tracker],
  );

  const value = useMemo<ServiceContextValue>(
    () => ({ state, refresh: tracker.refresh, run, dismissFailure: tracker.dismissFailure, logCalls }),
    [state, tracker, run, logCalls],
  );
  return (
    <ChangesContext.Provider value={feed}>
      <ServiceContext.Provider value={value}>{children}</ServiceContext.Provider>
    </ChangesContext.Provider>
  );
}

function useChangesOf(feed: ChangeFeed | null, kind: ChangeKind, handler: () => void, enabled: boolean): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled || !feed) return;
    return feed.subscribe(kind, () => latest.current());
  }, [feed, kind, enabled]);
}

// `handler` runs whenever the core says `kind` changed (the latest handler;
// changing it does not subscribe again), while `enabled`.
export function useChanges(kind: ChangeKind, handler: () => void, enabled: boolean): void {
  useChangesOf(useContext(ChangesContext), kind, handler, enabled);
}

export function useService(): ServiceContextValue {
  const ctx = useContext(ServiceContext);
  if (!ctx) throw new Error('useService must be used within ServiceStatusProvider');
  return ctx;
}

// The current time, renewed four times a second while `active` (the
// elapsed seconds of a running action).
export function useNow(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    setNow(Date.now());
    const timer = window.setInterval(() => setNow(Date.now()), 250);
    return () => window.clearInterval(timer);
  }, [active]);
  return now;
}
