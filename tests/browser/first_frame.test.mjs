// The first frame comes drawn in index.html: with the page's script held
// back, the dashboard is already there, in the user's language and inert;
// once the script runs, the live page replaces it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { session } from './harness.mjs';

const WAIT = { timeout: 30000 };

// What the window shows while no script of the page has run.
async function drawnFrame(s, language) {
  const { page } = s;
  if (language) await page.addInitScript((l) => localStorage.setItem('ravlin-language', l), language);
  await page.route('**/assets/*.js', (route) => route.abort());
  await page.goto(s.serve.address);
  await page.locator('#root[data-frame] aside').waitFor(WAIT);
  return page.evaluate(() => {
    const root = document.getElementById('root');
    return {
      inert: root.hasAttribute('inert'),
      lang: document.documentElement.lang,
      text: root.innerText,
      testIds: root.querySelectorAll('[data-testid]').length,
      template: document.getElementById('frame-en') !== null,
      marked: performance.getEntriesByName('ravlin-first-dashboard-frame').length,
    };
  });
}

// Before any answer nothing claims the gateway is stopped.
const cases = [
  { language: undefined, lang: 'zh-CN', words: ['概览', '服务状态', '检测中...'], absent: ['Service Status', '服务未启动'] },
  { language: 'en', lang: 'en', words: ['Overview', 'Service Status', 'Checking...'], absent: ['服务状态', 'Gateway stopped'] },
];

for (const c of cases) {
  test(`without its script the window shows the dashboard (${c.lang})`, async (t) => {
    const s = await session();
    t.after(() => s.done());
    const frame = await drawnFrame(s, c.language);
    for (const w of c.words) assert.ok(frame.text.includes(w), `${w} in the drawn frame`);
    for (const w of c.absent) assert.ok(!frame.text.includes(w), `no ${w} in the drawn frame`);
    assert.equal(frame.lang, c.lang);
    // Nothing in it can be clicked or found by a test: it is only a picture.
    assert.equal(frame.inert, true);
    assert.equal(frame.testIds, 0);
    assert.equal(frame.template, false, 'the other language is dropped');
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
