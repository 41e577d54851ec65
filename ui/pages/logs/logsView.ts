// Which view the logs page shows: the app log (as the page always did) until
// the user, or another page on the way there, picks the gateway's log; the
// choice stays while the window is open.
export type LogsView = 'gateway' | 'app';

let current: LogsView = 'app';

export function requestLogsView(view: LogsView): void {
  current = view;
}

export function currentLogsView(): LogsView {
  return current;
}
