// The setup wizard's decisions, kept free of React so every path can be tested.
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
  log.info('检查系统环境...');
  try {
    const status = await invoke('check_environment');
    log.state('环境状态', status);
    if (status.ready) log.info('✅ 环境就绪');
    else log.warn('环境未就绪，需要安装依赖');
    return { ok: true, status };
  } catch (error) {
    log.error('检查环境失败', error);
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
  log.action('安装 Node.js');
  log.info('开始安装 Node.js...');
  try {
    const result = await invoke('install_nodejs');
    if (result.success) {
      log.info('✅ Node.js 安装成功');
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
  log.action('安装 Ravlin');
  log.info('开始安装 Ravlin...');
  try {
    const result = await invoke('install_ravlin');
    if (result.success) {
      log.info('✅ Ravlin 安装成功，初始化配置...');
      await invoke('init_ravlin_config');
      log.info('✅ 配置初始化完成');
      return { recheck: true };
    }
    log.warn('自动安装失败，打开终端手动安装');
    await invoke('open_install_terminal', { installType: 'ravlin' });
    return { recheck: false, message: { key: 'setup.terminalOpened' } };
  } catch (error) {
    log.error('安装失败，尝试打开终端', error);
    return terminalFallback(invoke, 'ravlin', error);
  }
}
