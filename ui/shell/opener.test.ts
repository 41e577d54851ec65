import { afterEach, describe, expect, it } from 'vitest';
import { openNotice, openOrExplain, openTarget, type OpenPlaces } from './opener';

function places(bridge: OpenPlaces['bridge'], tabOpens = true) {
  const tabs: string[] = [];
  return { tabs, places: { bridge, newTab: (url: string) => (tabs.push(url), tabOpens ? {} : null) } };
}
const window_ = (open: (t: string) => Promise<unknown> | void) => ({ open });
const browser = { browser: true, open: () => Promise.reject('should not be called') };

describe('opening a folder or a link', () => {
  it.each([
    ['a folder in a browser is never tried', browser, 'folder', true, { error: null, browser: true }, []],
    ['a link in a browser opens a tab', browser, 'link', true, null, ['T']],
    ['a blocked tab in a browser', browser, 'link', false, { error: null, browser: true }, ['T']],
    ['a link outside the app opens a tab', undefined, 'link', true, null, ['T']],
    ['a folder outside the app', undefined, 'folder', true, { error: null, browser: true }, []],
  ] as const)('%s', async (_, bridge, kind, tabOpens, failure, tabs) => {
    const p = places(bridge, tabOpens);
    const got = await openTarget('T', kind, p.places);
    expect(got).toEqual(failure && { kind, target: 'T', ...failure });
    expect(p.tabs).toEqual(tabs);
  });

  it('in the window, trusts the window and reports its refusal with the reason', async () => {
    const ok = places(window_(async () => true));
    expect(await openTarget('/home/u/.ravlin', 'folder', ok.places)).toBeNull();
    const refused = places(window_(() => Promise.reject('无法打开该地址')));
    expect(await openTarget('/home/u/.ravlin', 'folder', refused.places)).toEqual({
      kind: 'folder',
      target: '/home/u/.ravlin',
      error: '无法打开该地址',
      browser: false,
    });
    expect(refused.tabs).toEqual([]);
  });
});

describe('the notice', () => {
  afterEach(() => openNotice.set(null));

  it('shows a failure and goes when the next open works', async () => {
    const seen: unknown[] = [];
    const stop = openNotice.subscribe((f) => seen.push(f?.target ?? null));
    expect(await openOrExplain('/x', 'folder', places(browser).places)).toBe(false);
    expect(openNotice.get()?.target).toBe('/x');
    expect(await openOrExplain('https://docs.ravlin.ai', 'link', places(browser).places)).toBe(true);
    expect(openNotice.get()).toBeNull();
    stop();
    expect(seen).toEqual(['/x', null]);
  });
});
