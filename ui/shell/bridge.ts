// The desktop shell (or the browser mode) injects window.__RAVLIN__ before
// any page script runs; without it the page is in an ordinary browser.
import { currentLanguage, pageText } from '../i18n';
import { wordCoreText, type Described } from './coreText';
import { currentHost, LOCAL_HOST, refersToThisMachine } from './hosts';

export interface RavlinBridge {
  // Set by the desktop window's bridge and by browser mode's.
  desktop?: boolean;
  browser?: boolean;
  // `host`: a saved machine that runs the command instead of this one.
  invoke(cmd: string, args?: Record<string, unknown>, host?: string): Promise<unknown>;
  // The catalogue code and parameters of a text the core sent (coreText.ts).
  describe?(text: string): Described | undefined;
  // The window answers a promise (true, or rejected with the reason).
  open(target: string): Promise<unknown> | void;
  // The window only: writes a file into the Downloads folder, answers its path.
  save?(name: string, text: string): Promise<string>;
}

declare global {
  interface Window {
    __RAVLIN__?: RavlinBridge;
  }
}

// What every call says outside the desktop shell.
export function notInDesktop(): Error {
  return new Error(pageText('app.notInDesktop'));
}

function bridge(): RavlinBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__RAVLIN__;
}

export function isDesktopShell(): boolean {
  return bridge() !== undefined;
}

// The desktop window itself (not browser mode).
export function isDesktopWindow(): boolean {
  return bridge()?.desktop === true;
}

// The untyped transport under `call` and `callQuiet` (api.ts); pages use those.
// The call goes to the host current now (hosts.ts), wherever the user is
// when it answers.
export function invoke(cmd: string, args?: object, host: string = currentHost()): Promise<unknown> {
  const b = bridge();
  if (!b) return Promise.reject(notInDesktop());
  const payload = (args ?? {}) as Record<string, unknown>;
  return host === LOCAL_HOST ? b.invoke(cmd, payload) : b.invoke(cmd, payload, host);
}

// Opens a web address or a folder with the system's default application;
// answers what the bridge answers (a promise in the window).
export function openExternal(target: string): Promise<unknown> | void {
  const b = bridge();
  if (!b) throw notInDesktop();
  if (currentHost() !== LOCAL_HOST && refersToThisMachine(target)) return Promise.reject(pageText('hosts.openOnOtherHost'));
  return b.open(target);
}

// The bridge's file saving, where the host has one (the window); undefined
// in a browser, which downloads instead.
export function fileSaver(): ((name: string, text: string) => Promise<string>) | undefined {
  const b = bridge();
  return b?.save ? (name, text) => b.save!(name, text) : undefined;
}

// A text from the core in the page's language (see coreText.ts).
export function coreText(text: string): string {
  const b = bridge();
  return wordCoreText(text, currentLanguage(), (t) => b?.describe?.(t));
}

// The bridge rejects with the core's message string, worded here in the
// page's language; our own failures are Errors.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? coreText(error) : String(error);
}
