import { currentHost, LOCAL_HOST, refersToThisMachine } from './hosts';

// The desktop shell (or the browser mode) injects window.__RAVLIN__ before
// any page script runs; without it the page is in an ordinary browser.

export interface RavlinBridge {
  // `host`: a saved machine that runs the command instead of this one.
  invoke(cmd: string, args?: Record<string, unknown>, host?: string): Promise<unknown>;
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

export const ON_OTHER_HOST_MESSAGE = '这个地址或文件夹在另一台主机上，无法在本机打开 (可用 ssh -L 转发端口)';
export const NOT_IN_DESKTOP_MESSAGE = '当前界面不在 Ravlin Manager 桌面应用中运行，请通过桌面应用启动';

function bridge(): RavlinBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__RAVLIN__;
}

export function isDesktopShell(): boolean {
  return bridge() !== undefined;
}

// The untyped transport under `call` and `callQuiet` (api.ts); pages use those.
// The call goes to the host current now (hosts.ts), wherever the user is
// when it answers.
export function invoke(cmd: string, args?: object, host: string = currentHost()): Promise<unknown> {
  const b = bridge();
  if (!b) return Promise.reject(new Error(NOT_IN_DESKTOP_MESSAGE));
  const payload = (args ?? {}) as Record<string, unknown>;
  return host === LOCAL_HOST ? b.invoke(cmd, payload) : b.invoke(cmd, payload, host);
}

// Opens a web address or a folder with the system's default application;
// answers what the bridge answers (a promise in the window).
export function openExternal(target: string): Promise<unknown> | void {
  const b = bridge();
  if (!b) throw new Error(NOT_IN_DESKTOP_MESSAGE);
  if (currentHost() !== LOCAL_HOST && refersToThisMachine(target)) return Promise.reject(ON_OTHER_HOST_MESSAGE);
  return b.open(target);
}

// The bridge's file saving, where the host has one (the window); undefined
// in a browser, which downloads instead.
export function fileSaver(): ((name: string, text: string) => Promise<string>) | undefined {
  const b = bridge();
  return b?.save ? (name, text) => b.save!(name, text) : undefined;
}

// The bridge rejects with the message string; our own failures are Errors.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}
