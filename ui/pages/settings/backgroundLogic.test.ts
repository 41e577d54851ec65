import { describe, expect, it } from 'vitest';
import { createI18n } from '../../i18n';
import type { BackgroundSettings, Call } from '../../shell/commands';
import { changeBackground, failureText, keepNotes, loadBackground, unavailableText } from './backgroundLogic';

const NONE: BackgroundSettings = {
  keep_gateway_running: false,
  start_manager_at_login: false,
  close_to_tray: false,
  keep_gateway_running_available: true,
  close_to_tray_available: true,
  reason: null,
  keep_gateway_running_unavailable: null,
  close_to_tray_unavailable: null,
  gateway_failure: null,
  linger: null,
};

describe('reading and changing', () => {
  it('sends only the switch that changed, and shows what the core read back', async () => {
    const sent: unknown[] = [];
    const invoke = (async (cmd: string, args: unknown) => {
      sent.push([cmd, args]);
      return { ...NONE, close_to_tray: true };
    }) as unknown as Call;
    expect(await changeBackground(invoke, 'close_to_tray', true)).toEqual({ ok: true, settings: { ...NONE, close_to_tray: true } });
    await changeBackground(invoke, 'keep_gateway_running', false);
    await changeBackground(invoke, 'start_manager_at_login', true);
    expect(sent).toEqual([
      ['set_background_settings', { closeToTray: true }],
      ['set_background_settings', { keepGatewayRunning: false }],
      ['set_background_settings', { startManagerAtLogin: true }],
    ]);
  });

  it('a refused change or read is an error with the core’s words', async () => {
    const refusing = (async () => {
      throw '无法开启“保持网关运行”: 没有 systemd 用户实例';
    }) as unknown as Call;
    expect(await changeBackground(refusing, 'keep_gateway_running', true)).toEqual({
      ok: false,
      error: '无法开启“保持网关运行”: 没有 systemd 用户实例',
    });
    expect((await loadBackground(refusing)).ok).toBe(false);
  });
});

describe('why a switch is disabled', () => {
  const en = createI18n('en').t;
  const zh = createI18n('zh').t;
  it.each([
    ['keep, no systemd', { keep_gateway_running_available: false, keep_gateway_running_unavailable: 'no_systemd' }, 'keep_gateway_running', en, 'Unavailable: this machine does not use systemd'],
    ['keep, no user instance', { keep_gateway_running_available: false, keep_gateway_running_unavailable: 'no_user_instance' }, 'keep_gateway_running', zh, '不可用：没有 systemd 用户实例（systemctl --user 无法连接）'],
    ['tray, no host', { close_to_tray_available: false, close_to_tray_unavailable: 'no_tray_host' }, 'close_to_tray', en, 'Unavailable: the desktop session has no system tray, so closing the window quits'],
    ['a reason the page has no text for', { close_to_tray_available: false, close_to_tray_unavailable: 'other', reason: '托盘坏了' }, 'close_to_tray', en, '托盘坏了'],
    ['available', {}, 'keep_gateway_running', en, null],
    ['login is always available', { keep_gateway_running_available: false, close_to_tray_available: false }, 'start_manager_at_login', en, null],
  ] as const)('%s', (_name, patch, key, t, text) => {
    expect(unavailableText({ ...NONE, ...patch } as BackgroundSettings, key, t)).toBe(text);
  });
});

describe('notes under the keep-alive switch', () => {
  const en = createI18n('en').t;
  it('say when systemd gave up and when the gateway will not outlive the session', () => {
    const failed = { ...NONE, keep_gateway_running: true, linger: false, gateway_failure: { result: 'exit-code', last_exit: 'status=1', restarts: 5, gave_up: true } };
    expect(keepNotes(failed, en)).toEqual([
      {
        kind: 'warning',
        text: 'systemd gave up on the gateway after 5 restarts (last exit: status=1). Starting the gateway clears the failed state first.',
      },
      { kind: 'info', text: expect.stringContaining('loginctl enable-linger') },
    ]);
    expect(keepNotes({ ...failed, keep_gateway_running: false }, en)).toEqual([]);
    expect(keepNotes({ ...NONE, keep_gateway_running: true, linger: true }, en)).toEqual([]);
  });
});

describe('why systemd left the gateway stopped', () => {
  const en = createI18n('en').t;
  const zh = createI18n('zh').t;
  it.each([
    ['given up after a loop', { result: 'exit-code', last_exit: 'status=1', restarts: 5, gave_up: true }, en, 'systemd gave up on the gateway after 5 restarts (last exit: status=1). Starting the gateway clears the failed state first.'],
    ['not restarted, no exit kept', { result: 'timeout', last_exit: '', restarts: 0, gave_up: false }, en, 'The gateway exited (timeout) and systemd did not restart it. Starting the gateway clears the failed state first.'],
    ['the tool was not found', { result: 'exit-code', last_exit: 'status=127', restarts: 0, gave_up: false }, zh, 'systemd 的搜索路径中找不到 ravlin 命令。请确认 ravlin 已安装，然后启动网关：管理器会把它找到的 ravlin 写入服务单元。'],
  ] as const)('%s', (_name, failure, t, text) => {
    expect(failureText(failure, t)).toBe(text);
  });
  it('names a foreign unit as the reason the switch is off', () => {
    const s = { ...NONE, keep_gateway_running_available: false, keep_gateway_running_unavailable: 'foreign_unit' } as BackgroundSettings;
    expect(unavailableText(s, 'keep_gateway_running', en)).toContain('Ravlin Manager did not write');
  });
});
