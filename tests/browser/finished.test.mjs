// The finished app in Chromium against `ravlin-manager serve`: what each
// action is doing and why it failed, one status everywhere, English, the
// live log, the update banner, export, layout and accessibility.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { session } from './harness.mjs';

const WAIT = { timeout: 30000 };
const CJK = /[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]/;

const state = (page, id) => page.evaluate((i) => document.querySelector(`[data-testid=${i}]`)?.dataset.state, id);
const waitState = (page, id, value, timeout = WAIT.timeout) =>
  page.waitForFunction(([i, v]) => document.querySelector(`[data-testid=${i}]`)?.dataset.state === v, [id, value], { timeout });

// The stand-in tool with a gateway of the given options.
function ravlinWith(home, gateway) {
  home.standin(
    'ravlin',
    [
      { args: ['--version'], stdout: '1.0.0\n' },
      { args: ['gateway', '--port', '18789', '**'], gateway: { port: 18789, max_lifetime_ms: 120000, ...gateway } },
      { args: ['health', '**'], health_port: 18789 },
    ],
    { exit: 0 },
  );
}

test('a start that fails shows the elapsed seconds while it runs, then the reason and a way to the logs', async (t) => {
  const s = await session({ ravlin: true });
  t.after(() => s.done());
  ravlinWith(s.home, { never_listen: true });
  const { page } = s;
  await s.open();
  await waitState(page, 'status-dot', 'stopped');

  await page.getByTestId('action-start').click();
  const pending = page.getByTestId('action-pending');
  await pending.waitFor(WAIT);
  assert.match(await pending.textContent(), /^启动中…\d+ 秒$/);
  // The seconds count up while the core waits for the port.
  await page.waitForFunction(() => /^[2-9] 秒$/.test(document.querySelector('[data-testid=action-elapsed]')?.textContent ?? ''), null, WAIT);
  assert.equal(await page.getByTestId('sidebar-status-text').textContent(), '启动中…');
  assert.equal(await page.getByTestId('status-label').textContent(), '启动中…');
  for (const id of ['action-start', 'action-stop', 'action-restart', 'action-diagnose'])
    assert.equal(await page.getByTestId(id).isDisabled(), true, id);

  // After the core gives up, its own message is shown where the user acted.
  const error = page.getByTestId('action-error');
  await error.waitFor({ timeout: 40000 });
  assert.equal(await error.getAttribute('role'), 'alert');
  assert.equal(await page.getByTestId('action-error-text').textContent(), '启动失败: 服务启动超时（15秒），请检查 ravlin 日志');
  assert.equal(await pending.count(), 0);
  assert.equal(await state(page, 'status-dot'), 'stopped');
  assert.equal(await state(page, 'sidebar-status-dot'), 'stopped');

  // The link leads to the logs page, which holds the failed call.
  await page.getByTestId('action-error-logs').click();
  await page.getByTestId('page-logs').waitFor(WAIT);
  await page.getByTestId('logs-entry').filter({ hasText: '❌ API 错误: start_service' }).first().waitFor(WAIT);
  assert.equal(await page.getByTestId('nav-logs').getAttribute('aria-current'), 'page');
});

test('without the tool Start and Restart are disabled and say why; Dashboard while stopped; the wizard refreshes the system information; Diagnose opens the testing page', async (t) => {
  const s = await session({ ravlin: false });
  t.after(() => s.done());
  const { page } = s;
  await s.open();
  await page.getByTestId('setup-ravlin-row').waitFor(WAIT);
  await waitState(page, 'status-dot', 'stopped');

  for (const id of ['action-start', 'action-restart']) {
    const button = page.getByTestId(id);
    assert.equal(await button.isDisabled(), true, id);
    assert.equal(await button.getAttribute('title'), '未安装 Ravlin，请先完成环境配置', id);
    // Also read out to assistive technology.
    const described = await button.getAttribute('aria-describedby');
    assert.equal(await page.locator(`[id="${described}"]`).textContent(), '未安装 Ravlin，请先完成环境配置', id);
  }
  const dashboard = page.getByTestId('open-dashboard');
  assert.equal(await dashboard.isDisabled(), true);
  assert.equal(await dashboard.getAttribute('title'), '服务未运行，请先启动服务');
  assert.equal(await page.getByTestId('open-dashboard-wrap').getAttribute('title'), '服务未运行，请先启动服务');

  // The tool arrives and the wizard finishes: Start is offered and the
  // system information no longer says the tool is missing.
  await page.waitForFunction(() => document.querySelector('[data-testid=sysinfo-ravlin]')?.textContent === '未安装', null, WAIT);
  s.home.installRavlin();
  await page.getByTestId('setup-recheck').click();
  await page.getByTestId('setup-wizard').waitFor({ state: 'detached', ...WAIT });
  await page.waitForFunction(() => document.querySelector('[data-testid=sysinfo-ravlin]')?.textContent.trim() === '1.0.0', null, WAIT);
  assert.equal(await page.getByTestId('action-start').isDisabled(), false);
  assert.equal(await page.getByTestId('action-start').getAttribute('title'), null);

  await page.getByTestId('action-diagnose').click();
  await page.getByTestId('page-testing').waitFor(WAIT);
  assert.equal(await page.getByTestId('header-title').textContent(), '测试诊断');
});

test('start and stop: sidebar and card agree at every moment, and the tiles show memory and uptime', async (t) => {
  const s = await session({ ravlin: true });
  t.after(() => s.done());
  const { page } = s;
  await s.open();
  await waitState(page, 'status-dot', 'stopped');
  await waitState(page, 'sidebar-status-dot', 'stopped');
  // Every change of either dot is recorded with the other one at that moment.
  await page.evaluate(() => {
    window.__pairs = [];
    const snap = () => {
      const side = document.querySelector('[data-testid=sidebar-status-dot]')?.dataset.state;
      const card = document.querySelector('[data-testid=status-dot]')?.dataset.state;
      const pending = !!document.querySelector('[data-testid=action-pending]');
      window.__pairs.push({ side, card, pending });
    };
    new MutationObserver(snap).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['data-state'], childList: true });
  });

  await page.getByTestId('action-start').click();
  await waitState(page, 'status-dot', 'running');
  assert.equal(await state(page, 'sidebar-status-dot'), 'running');
  assert.equal(await page.getByTestId('sidebar-status-text').textContent(), '服务运行中');
  assert.equal(await page.getByTestId('open-dashboard').isDisabled(), false);
  // Memory and uptime of the listening process.
  await page.waitForFunction(() => /^\d+(\.\d)? MB$/.test(document.querySelector('[data-testid=status-memory]')?.textContent ?? ''), null, WAIT);
  assert.match(await page.getByTestId('status-uptime').textContent(), /^(\d+h )?\d+m$/);
  const pid = Number(await page.getByTestId('status-pid').textContent());
  assert.deepEqual(s.home.gatewayPids(), [pid]);

  await page.getByTestId('action-stop').click();
  await waitState(page, 'status-dot', 'stopped');
  assert.equal(await state(page, 'sidebar-status-dot'), 'stopped');
  assert.equal(await page.getByTestId('status-memory').textContent(), '--');
  assert.equal(await page.getByTestId('status-uptime').textContent(), '--');
  assert.equal(await page.getByTestId('open-dashboard').isDisabled(), true);

  const pairs = await page.evaluate(() => window.__pairs);
  assert.ok(pairs.length > 2);
  for (const p of pairs) assert.equal(p.side, p.card, JSON.stringify(p));
  // The status came with the end of each action, not with the next poll.
  const ends = pairs.filter((p, i) => i > 0 && pairs[i - 1].pending && !p.pending);
  assert.deepEqual(ends.map((p) => p.card), ['running', 'stopped']);
});

test('English: the header switch turns the sidebar, header and dashboard English, and it is kept', async (t) => {
  const s = await session({ ravlin: true });
  t.after(() => s.done());
  const { page } = s;
  await s.open();
  await waitState(page, 'status-dot', 'stopped');
  await page.waitForFunction(() => document.querySelector('[data-testid=sysinfo-os]')?.textContent.includes('Linux'), null, WAIT);
  const toggle = page.getByTestId('language-toggle');
  // Its name starts with what it shows.
  assert.equal(await toggle.getAttribute('aria-label'), '中（切换到英文）');
  assert.equal(await toggle.innerText(), '中');

  await toggle.click();
  await page.waitForFunction(() => document.querySelector('[data-testid=header-title]')?.textContent === 'Overview', null, WAIT);
  const visible = () =>
    page.evaluate(() =>
      ['sidebar', 'page-dashboard'].map((id) => document.querySelector(`[data-testid=${id}]`).innerText).join('\n') +
      document.querySelector('header').innerText,
    );
  const names = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('header [aria-label], header [title], [data-testid=sidebar] [aria-label], [data-testid=page-dashboard] [title]')]
        .flatMap((e) => [e.getAttribute('aria-label'), e.getAttribute('title')])
        .filter(Boolean)
        .join('\n'),
    );
  const english = await visible();
  assert.doesNotMatch(english, CJK, english);
  assert.doesNotMatch(await names(), CJK);
  assert.match(english, /Gateway stopped/);
  assert.match(english, /Quick Actions/);
  assert.equal(await page.evaluate(() => localStorage.getItem('ravlin-language')), 'en');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');

  await page.reload();
  await waitState(page, 'status-dot', 'stopped');
  assert.equal(await page.getByTestId('header-title').textContent(), 'Overview');
  assert.equal(await page.getByTestId('nav-logs').textContent(), 'App Logs');

  await page.getByTestId('language-toggle').click();
  await page.waitForFunction(() => document.querySelector('[data-testid=header-title]')?.textContent === '概览', null, WAIT);
  assert.equal(await page.getByTestId('nav-logs').textContent(), '应用日志');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN');
});

test('the live log keeps the written order, searches, and follows the tail until the user scrolls up', async (t) => {
  const s = await session({ ravlin: true });
  t.after(() => s.done());
  const { page } = s;
  await s.open();
  await waitState(page, 'status-dot', 'stopped');
  await page.getByTestId('action-start').click();
  await waitState(page, 'status-dot', 'running');
  // Past tick 10 (sorted by bytes "tick 10" would come before "tick 2") and
  // more lines than the panel shows at once.
  await page.getByTestId('gateway-log-line').filter({ hasText: /^\[gateway\] tick 11$/ }).waitFor(WAIT);
  const lines = await page.getByTestId('gateway-log-line').allTextContents();
  for (const kind of ['[gateway] tick ', '[gateway] err tick ']) {
    const ticks = lines.filter((l) => l.startsWith(kind)).map((l) => Number(l.slice(kind.length)));
    assert.ok(ticks.length > 2, JSON.stringify(lines));
    assert.deepEqual(ticks, [...ticks].sort((a, b) => a - b), `${kind}lines in the order they were written`);
  }

  const log = page.getByTestId('gateway-log');
  const atBottom = () => log.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight <= 16);
  assert.equal(await log.getAttribute('data-following'), 'true');
  assert.equal(await log.evaluate((el) => el.scrollHeight > el.clientHeight), true);
  assert.equal(await atBottom(), true);

  // Scrolled up, new lines leave the view where it is.
  await log.evaluate((el) => el.scrollTo(0, 0));
  await page.waitForFunction(() => document.querySelector('[data-testid=gateway-log]').dataset.following === 'false', null, WAIT);
  // The panel keeps the last 50 lines, so by now new lines may replace old
  // ones without adding to the count: wait for a new last line.
  const last = await page.getByTestId('gateway-log-line').last().textContent();
  await page
    .waitForFunction(
      (prev) => [...document.querySelectorAll('[data-testid=gateway-log-line]')].at(-1)?.textContent !== prev,
      last,
      WAIT,
    )
    .catch(async (e) => {
      // Whether the core has lines the page does not show, or has none.
      const core = await page.evaluate(() => window.__RAVLIN__.invoke('get_logs', { lines: 3, order: 'written' }));
      const status = await page.evaluate(() => window.__RAVLIN__.invoke('get_service_status', {}));
      throw new Error(`${e.message}\nshown last: ${last}\ncore's last: ${JSON.stringify(core)}\nstatus: ${JSON.stringify(status)}`);
    });
  assert.equal(await log.evaluate((el) => el.scrollTop), 0);
  await page.getByTestId('gateway-log-jump').click();
  await page.waitForFunction(() => document.querySelector('[data-testid=gateway-log]').dataset.following === 'true', null, WAIT);
  assert.equal(await atBottom(), true);

  await page.getByTestId('gateway-log-search').fill('ERR TICK');
  await page.getByTestId('gateway-log-matches').waitFor(WAIT);
  const found = await page.getByTestId('gateway-log-line').allTextContents();
  assert.ok(found.length > 0);
  for (const line of found) assert.match(line, /err tick/);
  assert.match(await page.getByTestId('gateway-log-matches').textContent(), /^\d+ \/ \d+ 行$/);
  await page.getByTestId('gateway-log-search').fill('no line has this');
  await page.getByTestId('gateway-log-no-match').waitFor(WAIT);
  await page.getByTestId('action-stop').click();
  await waitState(page, 'status-dot', 'stopped');
});

test('the update banner floats over the page, tells why an update failed and retries', async (t) => {
  const s = await session({ ravlin: true });
  t.after(() => s.done());
  const npm = (install) =>
    s.home.standin('npm', [{ args: ['view', 'ravlin', 'version'], stdout: '2.0.0\n' }, { args: ['install', '-g', 'ravlin@latest'], ...install }], {
      exit: 1,
      stderr: 'offline\n',
    });
  npm({ exit: 1, stderr: 'npm ERR! code EACCES: permission denied, /usr/lib/node_modules\n' });
  const { page } = s;
  await s.open();
  const layout = () =>
    page.evaluate(() => ['sidebar', 'page-dashboard'].map((id) => document.querySelector(`[data-testid=${id}]`).getBoundingClientRect().top).concat(document.querySelector('header').getBoundingClientRect().top));
  const before = await layout();

  const banner = page.getByTestId('update-banner');
  await banner.waitFor(WAIT);
  assert.match(await banner.textContent(), /发现新版本 Ravlin 2\.0\.0/);
  assert.deepEqual(await layout(), before, 'nothing moved');
  assert.equal(await page.getByTestId('update-close').getAttribute('aria-label'), '关闭');

  await page.getByTestId('update-now').click();
  await page.waitForFunction(() => document.querySelector('[data-testid=update-message]')?.dataset.success === 'false', null, WAIT);
  assert.match(await page.getByTestId('update-message').textContent(), /Ravlin 更新失败/);
  assert.match(await page.getByTestId('update-error').textContent(), /^原因: .*EACCES/s);

  npm({ stdout: 'changed 1 package\n' });
  await page.getByTestId('update-retry').click();
  await page.waitForFunction(() => document.querySelector('[data-testid=update-message]')?.dataset.success === 'true', null, WAIT);
  await banner.waitFor({ state: 'detached', ...WAIT });
  assert.deepEqual(await layout(), before);
});

test('export in a browser downloads the file and names it', async (t) => {
  const s = await session({ ravlin: true });
  t.after(() => s.done());
  const { page } = s;
  await s.open();
  await page.getByTestId('nav-logs').click();
  await page.getByTestId('logs-entry').first().waitFor(WAIT);
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId('logs-export').click()]);
  const name = `ravlin-manager-logs-${new Date().toISOString().slice(0, 10)}.txt`;
  assert.equal(download.suggestedFilename(), name);
  assert.match(readFileSync(await download.path(), 'utf8'), /\[App\]/);
  const result = page.getByTestId('logs-export-result');
  await result.waitFor(WAIT);
  assert.equal(await result.textContent(), `已导出 ${name}（浏览器下载）`);
  assert.equal(await result.getAttribute('data-kind'), 'downloaded');
});

test('layout and access: a short window shows every entry, wide content stops growing, named buttons, one focus ring, reduced motion', async (t) => {
  const s = await session({ ravlin: true });
  t.after(() => s.done());
  const { page } = s;
  // A 900×600 window less its title bar.
  await page.setViewportSize({ width: 900, height: 560 });
  await s.open();
  await waitState(page, 'status-dot', 'stopped');

  // Every sidebar entry and the status box are in view without scrolling.
  const hidden = await page.evaluate(() => {
    const nav = document.querySelector('[data-testid=sidebar-nav]').getBoundingClientRect();
    const out = [];
    for (const el of document.querySelectorAll('[data-testid^=nav-]')) {
      const r = el.getBoundingClientRect();
      if (r.top < nav.top || r.bottom > nav.bottom || r.bottom > innerHeight) out.push(el.dataset.testid);
    }
    if (document.querySelector('[data-testid=sidebar-status]').getBoundingClientRect().bottom > innerHeight) out.push('status');
    return out;
  });
  assert.deepEqual(hidden, []);

  await page.setViewportSize({ width: 1920, height: 1080 });
  const width = await page.getByTestId('page-content').evaluate((el) => el.getBoundingClientRect().width);
  assert.ok(width <= 1152, `content ${width}px wide`);

  // Every button has a name, on the dashboard and the logs page.
  const unnamed = async () =>
    page.evaluate(() =>
      [...document.querySelectorAll('button')]
        .filter((b) => !(b.getAttribute('aria-label') || b.textContent.trim()))
        .map((b) => b.outerHTML.slice(0, 120)),
    );
  assert.deepEqual(await unnamed(), []);
  await page.getByTestId('nav-logs').click();
  await page.getByTestId('logs-list').waitFor(WAIT);
  assert.deepEqual(await unnamed(), []);

  // The same ring on a header button and on one in the page.
  const ring = async (id) => {
    await page.getByTestId(id).focus();
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    // The colour fades in with the control's colour transition.
    await page.waitForTimeout(400);
    return page.evaluate((i) => {
      const el = document.querySelector(`[data-testid=${i}]`);
      const cs = getComputedStyle(el);
      return { focused: document.activeElement === el, outline: `${cs.outlineStyle} ${cs.outlineWidth} ${cs.outlineColor}` };
    }, id);
  };
  const header = await ring('theme-toggle');
  const content = await ring('logs-export');
  assert.equal(header.focused && content.focused, true);
  assert.notEqual(header.outline.split(' ')[0], 'none');
  assert.deepEqual(header, content);

  await page.emulateMedia({ reducedMotion: 'reduce' });
  const duration = await page.getByTestId('sidebar-active-bar').evaluate((el) => parseFloat(getComputedStyle(el).transitionDuration));
  assert.ok(duration < 0.001, `transition ${duration}s`);
});
