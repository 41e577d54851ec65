import { errorText, invoke, isDesktopShell, NOT_IN_DESKTOP_MESSAGE } from './bridge';
import type { Call, CommandArgs, CommandName, CommandResult } from './commands';
import { apiLogger } from './loggers';

// The logging wrapper: every call and its outcome go to the in-app log under API.
export const call: Call = async <K extends CommandName>(name: K, ...args: CommandArgs<K>): Promise<CommandResult<K>> => {
  if (!isDesktopShell()) throw new Error(NOT_IN_DESKTOP_MESSAGE);
  const [arg] = args;
  if (arg === undefined) apiLogger.apiCall(name);
  else apiLogger.apiCall(name, arg);
  try {
    const result = (await invoke(name, arg)) as CommandResult<K>;
    apiLogger.apiResponse(name, result);
    return result;
  } catch (error) {
    apiLogger.apiError(name, error);
    throw error;
  }
};

// Straight to the bridge with nothing logged: polls, and the calls whose page
// logs through its own module logger.
export const callQuiet: Call = <K extends CommandName>(name: K, ...args: CommandArgs<K>): Promise<CommandResult<K>> =>
  invoke(name, args[0]) as Promise<CommandResult<K>>;

// A quiet call to one named host, whichever is current (the hosts overview).
export function callOn<K extends CommandName>(host: string, name: K, ...args: CommandArgs<K>): Promise<CommandResult<K>> {
  return invoke(name, args[0], host) as Promise<CommandResult<K>>;
}

export const serviceApi = {
  getServiceStatus: () => call('get_service_status'),
  startService: () => call('start_service'),
  stopService: () => call('stop_service'),
  restartService: () => call('restart_service'),
  getSystemInfo: () => call('get_system_info'),
};

export { errorText };
