// The desktop shell (or the browser mode) injects window.__RAVLIN__ before
// any page script runs; without it the page is in an ordinary browser.

export interface RavlinBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  open(target: string): void;
}

declare global {
  interface Window {
    __RAVLIN__?: RavlinBridge;
  }
}

export const NOT_IN_DESKTOP_MESSAGE = '当前界面不在 Ravlin Manager 桌面应用中运行，请通过桌面应用启动';

function bridge(): RavlinBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__RAVLIN__;
}

export function isDesktopShell(): boolean {
  return bridge() !== undefined;
}

// The untyped transport under `call` and `callQuiet` (api.ts); pages use those.
export function invoke(cmd: string, args?: object): Promise<unknown> {
  const b = bridge();
  if (!b) return Promise.reject(new Error(NOT_IN_DESKTOP_MESSAGE));
  return b.invoke(cmd, (args ?? {}) as Record<string, unknown>);
}

// Opens a web address or a folder with the system's default application.
export function openExternal(target: string): void {
  const b = bridge();
  if (!b) throw new Error(NOT_IN_DESKTOP_MESSAGE);
  b.open(target);
}

// The bridge rejects with the message string; our own failures are Errors.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}
