import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBridge } from '../../shell/testing/fakes';
import { createI18n } from '../../i18n';
import type { ChannelConfig, JsonObject } from '../../shell/commands';
import {
  checkPlugin,
  clearChannel,
  configFromForm,
  displayName,
  firstEnabled,
  formFromConfig,
  installPlugin,
  isConfigured,
  loadChannels,
  saveChannel,
  setValue,
  startWhatsappLogin,
  testChannel,
  waitForLogin,
  type Invoke,
  type PluginKind,
} from './channelsLogic';

const zh = createI18n('zh').t;
const en = createI18n('en').t;
const fail = (msg: string) => new Error(msg);
const silent = () => ({ error: vi.fn() });
const ch = (id: string, config: JsonObject = {}, enabled = false, type = id) =>
  ({ id, channel_type: type, enabled, config }) as ChannelConfig;

describe('form values', () => {
  it('turns a stored config into texts and back', () => {
    const form = formFromConfig({ botToken: 't', requireMention: false, on: true, gone: null, port: 8080, list: [1, 'a'] });
    expect(form.values).toEqual({ botToken: 't', requireMention: 'false', on: 'true', gone: '', port: '8080', list: '[1,"a"]' });
    expect(configFromForm(form)).toEqual({ botToken: 't', requireMention: false, on: true, port: 8080, list: [1, 'a'] });
  });

  it.each([
    ['"否" is sent as false', { requireMention: 'false' }, { requireMention: false }],
    ['a text field that is exactly true becomes a boolean', { appId: 'true' }, { appId: true }],
    ['an emptied field is left out', { botToken: '', userId: '42' }, { userId: '42' }],
    ['other text stays text', { userId: '042', mode: 'True' }, { userId: '042', mode: 'True' }],
  ])('%s', (_name, values, config) => {
    expect(configFromForm({ values, kept: {} })).toEqual(config);
  });

  it('sends an edited kept value as text, an untouched one unchanged', () => {
    const form = formFromConfig({ userId: 42, extra: { a: 1 } });
    expect(configFromForm(setValue(form, 'userId', '43'))).toEqual({ userId: '43', extra: { a: 1 } });
    expect(configFromForm(setValue(form, 'userId', ''))).toEqual({ extra: { a: 1 } });
  });
});

describe('list', () => {
  it.each([
    ['telegram with only a bot token', ch('telegram', { botToken: 'x' }), true],
    ['telegram with empty required values', ch('telegram', { botToken: '', userId: null, dmPolicy: 'open' }, true), false],
    ['whatsapp (no required field) follows enabled', ch('whatsapp', {}, true), true],
    ['imessage not enabled', ch('imessage', { dmPolicy: 'open' }, false), false],
    ['an unknown type follows enabled', ch('matrix', {}, true), true],
    ['qqbot with an app secret', ch('qqbot', { appSecret: 's' }), true],
  ])('%s', (_name, channel, configured) => {
    expect(isConfigured(channel)).toBe(configured);
  });

  it('selects the first enabled channel, or none', () => {
    expect(firstEnabled([ch('telegram'), ch('slack', {}, true), ch('qqbot', {}, true)])?.id).toBe('slack');
    expect(firstEnabled([ch('telegram'), ch('slack')])).toBeUndefined();
  });

  it('names a channel by its type, else its type text, else its id', () => {
    expect(displayName(ch('feishu'), zh)).toBe('飞书');
    expect(displayName(ch('feishu'), en)).toBe('Feishu');
    expect(displayName(ch('qqbot'), en)).toBe('QQ');
    expect(displayName(ch('x', {}, false, 'matrix'), zh)).toBe('matrix');
    expect(displayName(ch('x', {}, false, ''), zh)).toBe('x');
  });

  it('a failed load is written to the console and gives an empty list', async () => {
    const log = silent();
    expect(await loadChannels(fakeBridge<Invoke>({ get_channels_config: [fail('bad json')] }).invoke, log)).toEqual([]);
    expect(log.error).toHaveBeenCalledWith('获取渠道配置失败:', 'bad json');
  });
});

describe('actions', () => {
  it('saves the channel as received with the form as its config', async () => {
    const bridge = fakeBridge<Invoke>({ save_channel_config: ['ok'] });
    const channel = ch('work', { old: 'x' }, true, 'telegram');
    const form = formFromConfig({ botToken: 'b', keep: 7 });
    expect(await saveChannel(bridge.invoke, channel, setValue(form, 'userId', '42'), zh, silent())).toEqual({ ok: true });
    expect(bridge.calls).toEqual([
      ['save_channel_config', { channel: { id: 'work', channel_type: 'telegram', enabled: true, config: { botToken: 'b', keep: 7, userId: '42' } } }],
    ]);
  });

  it('a failed save is an alert with the error', async () => {
    const log = silent();
    const bridge = fakeBridge<Invoke>({ save_channel_config: [fail('disk full')] });
    expect(await saveChannel(bridge.invoke, ch('slack'), formFromConfig({}), en, log)).toEqual({ ok: false, alert: 'Save failed: disk full' });
    expect(log.error).toHaveBeenCalledWith('保存失败:', 'disk full');
  });

  it('tests the channel by its id', async () => {
    const answer = { success: false, channel: 'work', message: 'work 未连接', error: 'x' };
    const bridge = fakeBridge<Invoke>({ test_channel: [answer, fail('bridge gone')] });
    expect(await testChannel(bridge.invoke, 'work', zh)).toEqual({ success: false, message: 'work 未连接', error: 'x' });
    expect(await testChannel(bridge.invoke, 'work', zh)).toEqual({ success: false, message: '测试失败', error: 'bridge gone' });
    expect(bridge.calls[0]).toEqual(['test_channel', { channelType: 'work' }]);
  });

  it('clears by id and names the channel in the result', async () => {
    const bridge = fakeBridge<Invoke>({ clear_channel_config: ['ok', fail('locked')] });
    expect(await clearChannel(bridge.invoke, ch('feishu'), zh)).toEqual({ success: true, message: '飞书 配置已清空' });
    expect(await clearChannel(bridge.invoke, ch('feishu'), en)).toEqual({ success: false, message: 'Clear failed', error: 'locked' });
    expect(bridge.calls[0]).toEqual(['clear_channel_config', { channelId: 'feishu' }]);
  });

  it('a failing plugin check counts as not installed', async () => {
    const log = silent();
    const bridge = fakeBridge<Invoke>({ check_qqbot_plugin: [fail('no tool')] });
    expect(await checkPlugin(bridge.invoke, 'qqbot', log)).toEqual({ installed: false, version: null, plugin_name: null });
    expect(log.error).toHaveBeenCalledWith('检查 QQ Bot 插件失败:', 'no tool');
  });

  it.each([
    ['feishu', { install_feishu_plugin: ['飞书插件安装成功: feishu 1.0'] }, '飞书插件安装成功: feishu 1.0'],
    ['feishu', { install_feishu_plugin: [fail('npm 404')] }, '安装失败: npm 404'],
    ['qqbot', { install_qqbot_plugin: [fail('npm 404')] }, '安装失败: npm 404'],
  ] as [PluginKind, Record<string, unknown[]>, string][])('%s install shows %j', async (kind, script, text) => {
    expect(await installPlugin(fakeBridge<Invoke>(script).invoke, kind, zh)).toBe(text);
  });

  it('starting the login tells where to scan, or why it failed', async () => {
    const bridge = fakeBridge<Invoke>({ start_channel_login: ['ok', fail('no terminal')] });
    expect(await startWhatsappLogin(bridge.invoke, zh)).toEqual({
      ok: true,
      alert: '请在弹出的终端窗口中扫描二维码完成登录\n\n登录成功后界面会自动更新',
    });
    expect(await startWhatsappLogin(bridge.invoke, en)).toEqual({ ok: false, alert: 'Failed to start login: no terminal' });
    expect(bridge.calls[0]).toEqual(['start_channel_login', { channelType: 'whatsapp' }]);
  });
});

describe('login wait', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const linked = { success: true, channel: 'whatsapp', message: 'ok', error: null };
  const notYet = { success: false, channel: 'whatsapp', message: 'no', error: 'x' };

  it('polls every 3 s, ignores failures and stops once linked', async () => {
    const bridge = fakeBridge<Invoke>({ test_channel: [notYet, fail('busy'), linked] });
    const onLinked = vi.fn();
    const onEnd = vi.fn();
    waitForLogin({ invoke: bridge.invoke, onLinked, onEnd });
    await vi.advanceTimersByTimeAsync(2999);
    expect(bridge.calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1 + 3000 + 3000);
    expect(bridge.calls).toHaveLength(3);
    expect(onEnd).toHaveBeenCalledTimes(1);
    expect(onLinked).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(60000);
    expect(bridge.calls).toHaveLength(3);
    expect(bridge.calls[0]).toEqual(['test_channel', { channelType: 'whatsapp' }]);
  });

  it('gives up after 60 s without a message', async () => {
    const bridge = fakeBridge<Invoke>({ test_channel: Array.from({ length: 30 }, () => notYet) });
    const onLinked = vi.fn();
    const onEnd = vi.fn();
    waitForLogin({ invoke: bridge.invoke, onLinked, onEnd });
    await vi.advanceTimersByTimeAsync(59999);
    expect(onEnd).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(onEnd).toHaveBeenCalledTimes(1);
    expect(onLinked).not.toHaveBeenCalled();
    const polls = bridge.calls.length;
    await vi.advanceTimersByTimeAsync(10000);
    expect(bridge.calls.length).toBe(polls);
  });

  it('does not pile up polls behind a slow answer', async () => {
    let answer: (v: unknown) => void = () => {};
    const calls: string[] = [];
    const invoke = ((cmd: string) => {
      calls.push(cmd);
      return new Promise((r) => (answer = r as (v: unknown) => void));
    }) as Invoke;
    const onLinked = vi.fn();
    waitForLogin({ invoke, onLinked, onEnd: vi.fn() });
    await vi.advanceTimersByTimeAsync(12000);
    expect(calls).toHaveLength(1);
    answer(linked);
    await vi.advanceTimersByTimeAsync(0);
    expect(onLinked).toHaveBeenCalledTimes(1);
  });
});
