import { describe, expect, it, vi } from 'vitest';
import type { Call } from './commands';
import { FALLBACK_DASHBOARD_URL, openDashboard } from './headerLogic';

const URL_WITH_TOKEN = 'http://localhost:18789?token=abc';

describe('opening the web dashboard', () => {
  it.each([
    ['the system opens it', () => Promise.resolve(true), true, null],
    ['the system refuses', () => Promise.reject('无法打开该地址'), false, '无法打开该地址'],
    ['the bridge answers nothing', () => undefined, false, '系统没有确认已打开'],
    ['the bridge throws', () => { throw new Error('gone'); }, false, 'gone'],
  ])('%s', async (_name, open, ok, error) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const invoke = (async () => URL_WITH_TOKEN) as unknown as Call;
    const opened: string[] = [];
    const fallbacks: string[] = [];
    const outcome = await openDashboard(invoke, (u) => (opened.push(u), open()), (u) => fallbacks.push(u));
    expect(opened).toEqual([URL_WITH_TOKEN]);
    expect(outcome).toEqual(ok ? { ok: true } : { ok: false, error });
    // The fallback never carries the token.
    expect(fallbacks).toEqual(ok ? [] : [FALLBACK_DASHBOARD_URL]);
  });

  it('falls back without opening anything when the address cannot be had', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const invoke = (async () => {
      throw '配置文件格式无效';
    }) as unknown as Call;
    const open = vi.fn();
    const fallbacks: string[] = [];
    expect(await openDashboard(invoke, open, (u) => fallbacks.push(u))).toEqual({ ok: false, error: '配置文件格式无效' });
    expect(open).not.toHaveBeenCalled();
    expect(fallbacks).toEqual([FALLBACK_DASHBOARD_URL]);
  });
});
