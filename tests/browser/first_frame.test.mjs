// The first frame comes drawn in index.html: with the page's script held
// back, the dashboard is already there, in the user's language and inert;
// once the script runs, the live page replaces it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { session } from './harness.mjs';

const WAIT = { timeout: 30000 };

// What the window shows while no script of the page has run. `early`: also
// without the script after the frame, as when the parser stops before it to
// paint what it has.
async function drawnFrame(s, language, early = false) {
  const { page } = s;
  if (language) await page.addInitScript((l) => localStorage.setItem('ravlin-language', l), language);
  await page.route('**/assets/*.js', (route) => route.abort());
  if (early)
    await page.route(
      (url) => url.pathname === '/',
      async (route) => {
        const response = await route.fetch();
        const html = await response.text();
        const at = html.indexOf('<script', html.indexOf('<div id="root"'));
        assert.ok(at > 0, 'a script follows the frame');
        const body = html.slice(0, at) + html.slice(html.indexOf('</script>', at) + '</script>'.length);
        await route.fulfill({ response, body });
      },
    );
  await page.goto(s.serve.address);
  await page.locator('#root[data-frame] aside').first().waitFor({ ...WAIT, state: 'attached' });
  return page.evaluate(() => {
    const root = document.getElementById('root');
    return {
      inert: root.hasAttribute('inert'),
      lang: document.documentElement.lang,
      // What is laid out: innerText leaves out what is not displayed.
      text: root.innerText,
      testIds: root.querySelectorAll('[data-testid]').length,
      languages: root.querySelectorAll('[data-frame-lang]').length,
      marked: performance.getEntriesByName('ravlin-first-dashboard-frame').length,
    };
  });
}

// Before any answer nothing claims the gateway is stopped.
const zh = { language: undefined, lang: 'zh-CN', words: ['概览', '服务状态', '检测中...'], absent: ['Service Status', '服务未启动'] };
const en = { language: 'en', lang: 'en', words: ['Overview', 'Service Status', 'Checking...'], absent: ['服务状态', '概览', 'Gateway stopped'] };
const cases = [zh, en, { ...en, early: true }, { ...zh, early: true }];

for (const c of cases) {
  test(`without its script the window shows the dashboard (${c.lang}${c.early ? ', before the script after it' : ''})`, async (t) => {
    const s = await session();
    t.after(() => s.done());
    const frame = await drawnFrame(s, c.language, c.early);
    for (const w of c.words) assert.ok(frame.text.includes(w), `${w} in the drawn frame`);
    for (const w of c.absent) assert.ok(!frame.text.includes(w), `no ${w} in the drawn frame`);
    assert.equal(frame.lang, c.lang);
    // Nothing in it can be clicked or found by a test: it is only a picture.
    assert.equal(frame.inert, true);
    assert.equal(frame.testIds, 0);
    // Both languages come in the file; the script after the frame drops the
    // other one, and the mark is set once the frame is on screen.
    assert.equal(frame.languages, c.early ? 2 : 1);
    if (c.early) return;
    await s.page.waitForFunction(() => performance.getEntriesByName('ravlin-first-dashboard-frame').length === 1, null, WAIT);
  });
}

test('the live page replaces the drawn frame and can be used', async (t) => {
  const s = await session();
  t.after(() => s.done());
  await s.open();
  assert.equal(await s.page.evaluate(() => document.getElementById('root').hasAttribute('inert')), false);
  assert.equal(await s.page.locator('#root aside').count(), 1);
  await s.page.getByTestId('nav-logs').click();
  await s.page.getByTestId('page-logs').waitFor(WAIT);
});
