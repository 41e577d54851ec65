// The setup wizard's decisions, kept free of React so every path can be tested.
import { logText } from '../../i18n';
import { errorText } from '../../shell/bridge';
import type { Call, EnvironmentStatus, InstallType } from '../../shell/commands';
import type { Logger } from '../../shell/logger';

// The wizard's bridge: callQuiet in the page, a fake in the tests.
export type Invoke = Call;

export type WizardMessage =
  | { key: 'setup.installComplete' }
  | { key: 'setup.terminalOpened' }
  | { key: 'setup.checkFailed'; error: string }
  | { key: 'setup.installFailed'; error: string; second: string };

// What an install attempt leads to: check again, or show a message.
export type InstallOutcome = { recheck: true } | { recheck: false; message: WizardMessage };

export type CheckOutcome = { ok: true; status: EnvironmentStatus } | { ok: false; message: WizardMessage };

type Translate = (key: string, options?: Record<string, unknown>) => string;

export function messageText(message: WizardMessage, t: Translate): string {
  switch (message.key) {
    case 'setup.installFailed':
      return `${t('setup.installFailed', { error: message.error })}。${message.second}`;
    case 'setup.checkFailed':
      return t('setup.checkFailed', { error: message.error });
    default:
      return t(message.key);
  }
}

export async function checkEnvironment(invoke: Invoke, log: Logger): Promise<CheckOutcome> {
  log.info(logText('setupCheck'));
  try {
    const status = await invoke('check_environment');
    log.state(logText('envState'), status);
    if (status.ready) log.info(logText('envReady'));
    else log.warn(logText('envNotReady'));
    return { ok: true, status };
  } catch (error) {
    log.error(logText('setupCheckFailed'), error);
    return { ok: false, message: { key: 'setup.checkFailed', error: errorText(error) } };
  }
}

// Last resort after a failure: the installation terminal, once more.
async function terminalFallback(invoke: Invoke, type: InstallType, firstError: unknown): Promise<InstallOutcome> {
  try {
    await invoke('open_install_terminal', { installType: type });
    return { recheck: false, message: { key: 'setup.terminalOpened' } };
  } catch (second) {
    return {
      recheck: false,
      message: { key: 'setup.installFailed', error: errorText(firstError), second: errorText(second) },
    };
  }
}

export async function installNodejs(invoke: Invoke, log: Logger): Promise<InstallOutcome> {
  log.action(logText('installNode'));
  log.info(logText('installNodeStart'));
  try {
    const result = await invoke('install_nodejs');
    if (result.success) {
      log.info(logText('installNodeDone'));
      return { recheck: true };
    }
    if (result.message.includes('重启')) return { recheck: false, message: { key: 'setup.installComplete' } };
    await invoke('open_install_terminal', { installType: 'nodejs' });
    return { recheck: false, message: { key: 'setup.terminalOpened' } };
  } catch (error) {
    return terminalFallback(invoke, 'nodejs', error);
  }
}

export async function installRavlin(invoke: Invoke, log: Logger): Promise<InstallOutcome> {
  log.action(logText('installRavlin'));
  log.info(logText('installRavlinStart'));
  try {
    const result = await invoke('install_ravlin');
    if (result.success) {
      log.info(logText('installRavlinDone'));
      await invoke('init_ravlin_config');
      log.info(logText('initDone'));
      return { recheck: true };
    }
    log.warn(logText('installByHand'));
    await invoke('open_install_terminal', { installType: 'ravlin' });
    return { recheck: false, message: { key: 'setup.terminalOpened' } };
  } catch (error) {
    log.error(logText('installFailedTerminal'), error);
    return terminalFallback(invoke, 'ravlin', error);
  }
}
