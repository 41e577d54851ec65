import { createLogger, LOG_LEVEL_KEY } from './logger';
import { logStore, type LogStore } from './logStore';

export const appLogger = createLogger('App');
export const aiLogger = createLogger('AI');
export const setupLogger = createLogger('Setup');
export const testingLogger = createLogger('Testing');
export const apiLogger = createLogger('API');

declare global {
  interface Window {
    setLogLevel?: (level: string) => void;
    logStore?: LogStore;
  }
}

// Console helpers for looking into a running interface.
export function installConsoleGlobals(): void {
  console.log('%c🦞 Ravlin Manager 日志已启用', 'color: #f94d3a; font-weight: bold');
  console.log("提示: 在控制台输入 setLogLevel('debug' | 'info' | 'warn' | 'error') 可设置日志级别");
  window.setLogLevel = (level: string) => {
    localStorage.setItem(LOG_LEVEL_KEY, level);
    console.log(`%c日志级别已设置为: ${level}`, 'color: #4ade80; font-weight: bold');
  };
  window.logStore = logStore;
}
