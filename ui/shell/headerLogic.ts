// The header's web dashboard button, free of React.
import { pageText } from '../i18n';
import { errorText } from './bridge';
import type { Call } from './commands';

export const FALLBACK_DASHBOARD_URL = 'http://localhost:18789';

export type OpenOutcome = { ok: true } | { ok: false; error: string };

// Asks the core for the address and hands it to the system. A refused open,
// or a bridge whose open answers no promise (nothing confirms it worked),
// falls back to the plain address in a new window, and the reason is told.
export async function openDashboard(
  invoke: Call,
  open: (target: string) => unknown,
  fallback: (url: string) => void,
): Promise<OpenOutcome> {
  try {
    const url = await invoke('get_dashboard_url');
    const opened = open(url);
    if (!isPromise(opened)) throw new Error(pageText('header.openUnconfirmed'));
    await opened;
    return { ok: true };
  } catch (error) {
    console.error('打开 Dashboard 失败:', error);
    fallback(FALLBACK_DASHBOARD_URL);
    return { ok: false, error: errorText(error) };
  }
}

function isPromise(value: unknown): value is Promise<unknown> {
  return typeof (value as Promise<unknown> | null)?.then === 'function';
}
