import { describe, expect, it } from 'vitest';
import { fakeBridge, quietLogger } from '../../shell/testing/fakes';
import { createI18n } from '../../i18n';
import { checkEnvironment, installNodejs, installRavlin, messageText, type Invoke, type InstallOutcome } from './setupLogic';

const quiet = () => quietLogger('Setup');

const zhText = (outcome: InstallOutcome) => (outcome.recheck ? 'recheck' : messageText(outcome.message, createI18n('zh').t));
const fail = (msg: string) => new Error(msg);
const terminal = (type: string) => ['open_install_terminal', { installType: type }];

describe('Node.js install', () => {
  it.each([
    ['success checks again', { install_nodejs: [{ success: true, message: 'ok' }] }, 'recheck', [['install_nodejs', undefined]]],
    [
      'a restart message opens no terminal',
      { install_nodejs: [{ success: false, message: '安装完成，请重启应用' }] },
      '安装完成，请重启应用以使环境变量生效',
      [['install_nodejs', undefined]],
    ],
    [
      'a plain failure opens the terminal',
      { install_nodejs: [{ success: false, message: 'brew missing' }], open_install_terminal: [null] },
      '已打开安装终端，请在终端中完成安装后点击"重新检查"',
      [['install_nodejs', undefined], terminal('nodejs')],
    ],
    [
      'a failing install call falls back to the terminal',
      { install_nodejs: [fail('spawn failed')], open_install_terminal: [null] },
      '已打开安装终端，请在终端中完成安装后点击"重新检查"',
      [['install_nodejs', undefined], terminal('nodejs')],
    ],
    [
      'a failing first terminal is tried once more',
      { install_nodejs: [{ success: false, message: 'x' }], open_install_terminal: [fail('t1'), null] },
      '已打开安装终端，请在终端中完成安装后点击"重新检查"',
      [['install_nodejs', undefined], terminal('nodejs'), terminal('nodejs')],
    ],
    [
      'both failing show both errors',
      { install_nodejs: [fail('spawn failed')], open_install_terminal: [fail('no terminal')] },
      '安装失败: spawn failed。no terminal',
      [['install_nodejs', undefined], terminal('nodejs')],
    ],
    [
      'two failing terminals show the first terminal error first',
      { install_nodejs: [{ success: false, message: 'x' }], open_install_terminal: [fail('t1'), fail('t2')] },
      '安装失败: t1。t2',
      [['install_nodejs', undefined], terminal('nodejs'), terminal('nodejs')],
    ],
  ])('%s', async (_name, script, text, calls) => {
    const bridge = fakeBridge<Invoke>(script as Record<string, unknown[]>);
    expect(zhText(await installNodejs(bridge.invoke, quiet().log))).toBe(text);
    expect(bridge.calls).toEqual(calls);
  });
});

describe('Ravlin install', () => {
  it.each([
    [
      'success initialises the config and checks again',
      { install_ravlin: [{ success: true, message: '' }], init_ravlin_config: ['ok'] },
      'recheck',
      [['install_ravlin', undefined], ['init_ravlin_config', undefined]],
    ],
    [
      'a plain failure opens the terminal',
      { install_ravlin: [{ success: false, message: 'npm failed' }], open_install_terminal: [null] },
      '已打开安装终端，请在终端中完成安装后点击"重新检查"',
      [['install_ravlin', undefined], terminal('ravlin')],
    ],
    [
      'a failing config init opens the terminal',
      { install_ravlin: [{ success: true, message: '' }], init_ravlin_config: [fail('EACCES')], open_install_terminal: [null] },
      '已打开安装终端，请在终端中完成安装后点击"重新检查"',
      [['install_ravlin', undefined], ['init_ravlin_config', undefined], terminal('ravlin')],
    ],
    [
      'both failing show both errors',
      { install_ravlin: [fail('npm not found')], open_install_terminal: [fail('no terminal')] },
      '安装失败: npm not found。no terminal',
      [['install_ravlin', undefined], terminal('ravlin')],
    ],
  ])('%s', async (_name, script, text, calls) => {
    const bridge = fakeBridge<Invoke>(script as Record<string, unknown[]>);
    expect(zhText(await installRavlin(bridge.invoke, quiet().log))).toBe(text);
    expect(bridge.calls).toEqual(calls);
  });

  it('logs the terminal fallback with the error', async () => {
    const { store, log } = quiet();
    const bridge = fakeBridge<Invoke>({ install_ravlin: [fail('boom')], open_install_terminal: [null] });
    await installRavlin(bridge.invoke, log);
    const entry = store.getAll().find((e) => e.message === '安装失败，尝试打开终端');
    expect(entry?.args).toEqual(['boom']);
  });

  it('shows the English texts in English', async () => {
    const bridge = fakeBridge<Invoke>({ install_ravlin: [fail('a')], open_install_terminal: [fail('b')] });
    const outcome = await installRavlin(bridge.invoke, quiet().log);
    expect(outcome.recheck ? '' : messageText(outcome.message, createI18n('en').t)).toBe('Installation failed: a。b');
  });
});

describe('environment check', () => {
  it('passes the status on and logs whether it is ready', async () => {
    const { store, log } = quiet();
    const status = { ready: false, os: 'linux', node_installed: true, node_version: 'v20.1.0', node_version_ok: false, ravlin_installed: false, ravlin_version: null };
    const outcome = await checkEnvironment(fakeBridge<Invoke>({ check_environment: [status] }).invoke, log);
    expect(outcome).toEqual({ ok: true, status });
    expect(store.getAll().map((e) => e.message)).toEqual(['检查系统环境...', '📊 状态变化: 环境状态', '环境未就绪，需要安装依赖']);
  });

  it('turns a failure into the check-failed message', async () => {
    const outcome = await checkEnvironment(fakeBridge<Invoke>({ check_environment: [fail('timeout')] }).invoke, quiet().log);
    expect(outcome.ok ? '' : messageText(outcome.message, createI18n('zh').t)).toBe('检查环境失败: timeout');
  });
});
