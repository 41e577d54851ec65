import { errorText, invoke, isDesktopShell, NOT_IN_DESKTOP_MESSAGE } from './bridge';
import { apiLogger } from './loggers';

// The logging wrapper: every call and its outcome go to the in-app log under API.
export async function callCommand<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  if (!isDesktopShell()) throw new Error(NOT_IN_DESKTOP_MESSAGE);
  if (args === undefined) apiLogger.apiCall(name);
  else apiLogger.apiCall(name, args);
  try {
    const result = await invoke<T>(name, args);
    apiLogger.apiResponse(name, result);
    return result;
  } catch (error) {
    apiLogger.apiError(name, error);
    throw error;
  }
}

export interface ServiceStatus {
  running: boolean;
  pid: number | null;
  port: number;
  memory_mb: number | null;
  uptime_seconds: number | null;
}

export interface SystemInfo {
  os: string;
  os_version: string;
  arch: string;
  ravlin_installed: boolean;
  ravlin_version: string | null;
  node_version: string | null;
  config_dir: string;
}

export const serviceApi = {
  getServiceStatus: () => callCommand<ServiceStatus>('get_service_status'),
  startService: () => callCommand<string>('start_service'),
  stopService: () => callCommand<string>('stop_service'),
  restartService: () => callCommand<string>('restart_service'),
  getSystemInfo: () => callCommand<SystemInfo>('get_system_info'),
};

export { errorText };
