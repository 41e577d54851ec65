// The desktop shell (or the browser mode) injects window.__RAVLIN__ before
// any page script runs; without it the page is in an ordinary browser.
import { currentLanguage, pageText } from '../i18n';
import { wordCoreText, type Described } from './coreText';

export interface RavlinBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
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

// The untyped transport under `call` and `callQuiet` (api.ts); pages use those.
export function invoke(cmd: string, args?: object): Promise<unknown> {
  const b = bridge();
  if (!b) return Promise.reject(notInDesktop());
  return b.invoke(cmd, (args ?? {}) as Record<string, unknown>);
}

// Opens a web address or a folder with the system's default application;
// answers what the bridge answers (a promise in the window).
export function openExternal(target: string): Promise<unknown> | void {
  const b = bridge();
  if (!b) throw notInDesktop();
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
