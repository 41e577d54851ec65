// The one gateway status the sidebar, the header and the dashboard share,
// and the start / stop / restart actions that change it. Free of React so the
// ordering rules can be tested.
import { errorText } from './bridge';
import type { EnvironmentStatus, ServiceStatus } from './commands';

export type ServiceAction = 'start' | 'stop' | 'restart';

export interface ServiceState {
  status: ServiceStatus | null;
  // True until the first status call ends, whatever its outcome.
  loading: boolean;
  pending: { action: ServiceAction; since: number } | null;
  // The core's message for the last action, until the next one or a dismissal.
  failure: { action: ServiceAction; error: string } | null;
}

export interface TrackerDeps {
  fetchStatus: () => Promise<ServiceStatus>;
  runAction: (action: ServiceAction) => Promise<unknown>;
  now: () => number;
  onActionError?: (action: ServiceAction, error: unknown) => void;
}

export class ServiceTracker {
  private state: ServiceState = { status: null, loading: true, pending: null, failure: null };
  private readonly listeners = new Set<() => void>();
  private issued = 0;
  private applied = 0;

  constructor(private readonly deps: TrackerDeps) {}

  get = (): ServiceState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<ServiceState>) {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  // Answers are numbered: one that arrives after a newer one was applied is
  // stale (a poll sent before an action ended) and is dropped. A failure
  // keeps the last status.
  refresh = async (): Promise<void> => {
    const seq = ++this.issued;
    try {
      const status = await this.deps.fetchStatus();
      if (seq > this.applied) {
        this.applied = seq;
        // The same answer again changes nothing on screen: nobody is told.
        if (!this.state.loading && sameStatus(this.state.status, status)) return;
        this.set({ status, loading: false });
      }
    } catch {
      if (this.state.loading) this.set({ loading: false });
    }
  };

  // One action at a time; the status is fetched again as soon as it ends.
  run = async (action: ServiceAction): Promise<boolean> => {
    if (this.state.pending) return false;
    this.set({ pending: { action, since: this.deps.now() }, failure: null });
    let failure: ServiceState['failure'] = null;
    try {
      await this.deps.runAction(action);
    } catch (error) {
      this.deps.onActionError?.(action, error);
      failure = { action, error: errorText(error) };
    }
    await this.refresh();
    this.set({ pending: null, failure });
    return failure === null;
  };

  dismissFailure = () => {
    if (this.state.failure) this.set({ failure: null });
  };
}

export function sameStatus(a: ServiceStatus | null, b: ServiceStatus | null): boolean {
  if (a === null || b === null) return a === b;
  const keys = Object.keys(a) as (keyof ServiceStatus)[];
  return keys.length === Object.keys(b).length && keys.every((k) => a[k] === b[k]);
}

export function elapsedSeconds(since: number, now: number): number {
  return Math.max(0, Math.floor((now - since) / 1000));
}

// What each quick action may do now, and why not (a text key) when the user
// can do something about it.
export interface ActionState {
  disabled: boolean;
  reason?: string;
}

export function actionStates(
  status: ServiceStatus | null,
  pending: boolean,
  envStatus: EnvironmentStatus | null,
): Record<'start' | 'stop' | 'restart' | 'diagnose', ActionState> {
  const running = status?.running === true;
  // Only a finished check that found no tool counts; without one, trying is allowed.
  const noTool = envStatus !== null && !envStatus.ravlin_installed;
  const busy = { disabled: true };
  return {
    start: pending
      ? busy
      : running
        ? { disabled: true, reason: 'quickActions.alreadyRunning' }
        : noTool
          ? { disabled: true, reason: 'quickActions.noTool' }
          : { disabled: false },
    stop: pending ? busy : running ? { disabled: false } : { disabled: true, reason: 'quickActions.notRunning' },
    restart: pending ? busy : noTool ? { disabled: true, reason: 'quickActions.noTool' } : { disabled: false },
    diagnose: pending ? busy : { disabled: false },
  };
}

// The header's web dashboard button: nothing to open while the gateway is
// known to be stopped. Before the first answer it stays usable.
export function dashboardButtonState(status: ServiceStatus | null): ActionState {
  return status && !status.running ? { disabled: true, reason: 'header.dashboardStopped' } : { disabled: false };
}
