import { describe, expect, it, vi } from 'vitest';
import { createI18n } from '../../i18n';
import type { Call } from '../../shell/commands';
import { DEFAULT_SETTINGS, loadSettings, openConfigDir, saveSettings, timezoneLabel, uninstall } from './settingsLogic';

const answering = (value: unknown) => (async () => value) as unknown as Call;
const failing = (message: string) =>
  (async () => {
    throw message;
  }) as unknown as Call;

describe('time zones', () => {
  it.each([
    ['zh', 'Asia/Hong_Kong', 'Asia/Hong_Kong (香港时间)'],
    ['en', 'America/Los_Angeles', 'America/Los_Angeles (Los Angeles Time)'],
    ['zh', 'UTC', 'UTC'],
    ['zh', 'Europe/Paris', 'Europe/Paris'],
  ])('%s: %s reads %s', (lng, zone, label) => {
    expect(timezoneLabel(zone, createI18n(lng).t)).toBe(label);
  });
});

describe('the form', () => {
  it('loads the stored values, or says why not', async () => {
    const stored = { ...DEFAULT_SETTINGS, assistant_name: 'Claw' };
    expect(await loadSettings(answering(stored))).toEqual({ ok: true, settings: stored });
    expect(await loadSettings(failing('设置文件格式无效'))).toEqual({ ok: false, error: '设置文件格式无效' });
  });

  it('is sent in camelCase and answered only after both the store and the half second', async () => {
    const order: string[] = [];
    let release!: () => void;
    const wait = (ms: number) => {
      order.push(`wait ${ms}`);
      return new Promise<void>((r) => (release = () => (order.push('waited'), r())));
    };
    let sent: unknown;
    const invoke = (async (cmd: string, args: unknown) => {
      order.push(cmd);
      sent = args;
      return '设置已保存';
    }) as unknown as Call;
    const saving = saveSettings(invoke, { ...DEFAULT_SETTINGS, whitelist_enabled: true }, wait);
    await Promise.resolve();
    let done = false;
    void saving.then(() => (done = true));
    await new Promise((r) => setTimeout(r, 10));
    expect(done).toBe(false);
    release();
    expect(await saving).toEqual({ ok: true });
    expect(order).toEqual(['wait 500', 'save_manager_settings', 'waited']);
    expect(sent).toEqual({
      assistantName: 'Ravlo',
      userName: '主人',
      timezone: 'Asia/Shanghai',
      whitelistEnabled: true,
      fileAccessEnabled: false,
    });
  });

  it('a failed store is an error, never a confirmation', async () => {
    const result = await saveSettings(failing('保存设置文件失败: disk full'), DEFAULT_SETTINGS, async () => {});
    expect(result).toEqual({ ok: false, error: '保存设置文件失败: disk full' });
  });
});

describe('config folder', () => {
  it('opens the folder the core names; a failure only reaches the console', async () => {
    const opened: string[] = [];
    await openConfigDir(answering({ config_dir: '/home/u/.ravlin' }), (p) => opened.push(p));
    expect(opened).toEqual(['/home/u/.ravlin']);

    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    await openConfigDir(failing('no info'), (p) => opened.push(p));
    expect(spy).toHaveBeenCalledWith('打开目录失败:', 'no info');
    expect(spy).toHaveBeenCalledTimes(1);
    spy.mockRestore();
    expect(opened).toEqual(['/home/u/.ravlin']);
  });
});

describe('uninstall', () => {
  it('passes the outcome on, and words a failed call', async () => {
    const ok = { success: true, message: 'Ravlin 已成功卸载！', error: null };
    expect(await uninstall(answering(ok), createI18n('zh').t)).toEqual(ok);
    expect(await uninstall(failing('worker gone'), createI18n('en').t)).toEqual({
      success: false,
      message: 'An error occurred during uninstall',
      error: 'worker gone',
    });
  });
});
