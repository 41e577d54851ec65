// The interface in Chromium against `ravlin-manager serve`, the real core and
// the stand-in tool in a temporary HOME.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import { join } from 'node:path';
import { test } from 'node:test';
import { COMMANDS, launch, rawRequest, session, startServe, TempHome } from './harness.mjs';

const WAIT = { timeout: 30000 };

test('first start shows the wizard while the tool is missing and hides it once it is there', async (t) => {
  const s = await session({ ravlin: false });
  t.after(() => s.done());
  const { page } = s;
  await s.open();
  // The secret leaves the address bar and is not readable by scripts.
  assert.equal(page.url(), s.serve.origin + '/');
  assert.equal(await page.evaluate(() => document.cookie), '');

  const wizard = page.getByTestId('setup-wizard');
  await wizard.waitFor(WAIT);
  await page.getByTestId('setup-ravlin-row').waitFor(WAIT);
  assert.equal(await page.getByTestId('setup-ravlin-row').getAttribute('data-ok'), 'false');
  assert.equal(await page.getByTestId('setup-node-row').getAttribute('data-ok'), 'true');

  // The tool appears (as an install would leave it); "重新检查" finds it and
  // the wizard hands over to the dashboard.
  s.home.installRavlin();
  await page.getByTestId('setup-recheck').click();
  await page.getByTestId('setup-complete').waitFor(WAIT);
  await wizard.waitFor({ state: 'detached', ...WAIT });
  await page.getByTestId('status-card').waitFor();

  // A fresh start with the tool present shows no wizard at all.
  await page.reload();
  await page.getByTestId('status-card').waitFor(WAIT);
  await page.getByTestId('system-info').waitFor(WAIT);
  await page.waitForTimeout(500);
  assert.equal(await wizard.count(), 0);
});

test('start shows the running dot and PID, gateway log lines appear, stop ends it', async (t) => {
  const s = await session({ ravlin: true });
  t.after(() => s.done());
  const { page } = s;
  await s.open();
  const dot = page.getByTestId('status-dot');
  await page.waitForFunction(() => document.querySelector('[data-testid=status-dot]')?.dataset.state === 'stopped', null, WAIT);
  assert.equal(await page.getByTestId('status-pid').textContent(), '--');

  await page.getByTestId('action-start').click();
  await page.waitForFunction(() => document.querySelector('[data-testid=status-dot]')?.dataset.state === 'running', null, WAIT);
  const pid = Number(await page.getByTestId('status-pid').textContent());
  assert.ok(Number.isInteger(pid) && pid > 1, `PID shown: ${pid}`);
  assert.deepEqual(s.home.gatewayPids(), [pid]);
  assert.equal(await page.getByTestId('status-label').textContent(), '运行中');
  await page.waitForFunction(
    () => document.querySelector('[data-testid=sidebar-status-dot]')?.dataset.state === 'running', null, WAIT);
  await page.getByTestId('gateway-log-line').filter({ hasText: '[gateway] tick' }).first().waitFor(WAIT);
  assert.equal(await page.getByTestId('action-start').isDisabled(), true);

  await page.getByTestId('action-stop').click();
  await page.waitForFunction(() => document.querySelector('[data-testid=status-dot]')?.dataset.state === 'stopped', null, WAIT);
  assert.equal(await page.getByTestId('status-pid').textContent(), '--');
  assert.equal(await dot.getAttribute('data-state'), 'stopped');
  assert.throws(() => process.kill(pid, 0), 'the gateway process is gone');
});

test('theme toggle survives a reload', async (t) => {
  const s = await session();
  t.after(() => s.done());
  const { page } = s;
  await s.open();
  const isDark = () => page.evaluate(() => document.documentElement.classList.contains('dark'));
  assert.equal(await isDark(), false);
  await page.getByTestId('theme-toggle').click();
  assert.equal(await isDark(), true);
  assert.equal(await page.evaluate(() => localStorage.getItem('ravlin-theme')), 'dark');

  // Dark from the first paint: checked as soon as the document is parsed.
  await page.reload({ waitUntil: 'domcontentloaded' });
  assert.equal(await isDark(), true);
  await page.getByTestId('sidebar').waitFor(WAIT);
  assert.equal(await page.getByTestId('theme-toggle').getAttribute('title'), '切换到亮色模式');
  const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(background, 'rgb(10, 10, 11)');

  await page.getByTestId('theme-toggle').click();
  await page.reload();
  await page.getByTestId('sidebar').waitFor(WAIT);
  assert.equal(await isDark(), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('ravlin-theme')), 'light');
});

test('English switches the keyed and the fixed texts', async (t) => {
  const s = await session({ ravlin: true });
  t.after(() => s.done());
  const { page } = s;
  await s.open();
  const texts = async () => ({
    title: await page.getByTestId('header-title').textContent(),
    description: await page.getByTestId('header-description').textContent(),
    status: await page.getByTestId('status-label').textContent(),
    nav: await page.getByTestId('nav-dashboard').textContent(),
    cardTitle: await page.getByTestId('status-card').getByText('服务状态').count(),
    restart: await page.getByTestId('action-restart').textContent(),
    start: await page.getByTestId('action-start').textContent(),
  });
  await page.waitForFunction(() => document.querySelector('[data-testid=status-dot]')?.dataset.state === 'stopped', null, WAIT);
  const zh = await texts();
  assert.deepEqual(
    { title: zh.title, description: zh.description, status: zh.status, start: zh.start.trim() },
    { title: '概览', description: '服务状态、日志与快捷操作', status: '已停止', start: '启动' },
  );

  await page.evaluate(() => localStorage.setItem('ravlin-language', 'en'));
  await page.reload();
  await page.getByTestId('sidebar').waitFor(WAIT);
  await page.waitForFunction(() => document.querySelector('[data-testid=status-dot]')?.dataset.state === 'stopped', null, WAIT);
  const en = await texts();
  // Keyed texts follow the language ...
  assert.equal(en.title, 'Overview');
  assert.equal(en.description, 'Service status, logs, and quick actions');
  assert.equal(en.status, 'Stopped');
  assert.equal(en.start.trim(), 'Start');
  // ... and so do the ones that were fixed Chinese.
  assert.equal(en.nav, 'Overview');
  assert.equal(en.cardTitle, 0);
  assert.equal(en.restart, 'Restart');
  // Every page has English header texts.
  await page.getByTestId('nav-agents').click();
  await page.waitForFunction(() => document.querySelector('[data-testid=header-title]')?.textContent === 'Agents', null, WAIT);
  await page.getByTestId('nav-logs').click();
  await page.waitForFunction(() => document.querySelector('[data-testid=header-title]')?.textContent === 'App Logs', null, WAIT);
});

test('the logs page filters and exports', async (t) => {
  // The tool vanishes after the environment check, so "启动" is offered and
  // fails: the wrapper logs an error under API.
  const s = await session({ ravlin: true });
  t.after(() => s.done());
  const { page } = s;
  await s.open();
  await page.waitForFunction(() => document.querySelector('[data-testid=status-dot]')?.dataset.state === 'stopped', null, WAIT);
  // Start is offered once the environment check has found the tool; only then does it vanish.
  await page.waitForFunction(() => document.querySelector('[data-testid=action-start]')?.disabled === false, null, WAIT);
  rmSync(join(s.home.bin, 'ravlin'));
  await page.getByTestId('action-start').click();
  await page.waitForFunction(
    () => window.logStore?.getAll().some((e) => e.level === 'error' && e.message === '❌ API 错误: start_service'),
    null, WAIT);

  await page.getByTestId('nav-logs').click();
  await page.getByTestId('logs-list').waitFor(WAIT);
  const entries = page.getByTestId('logs-entry');
  await entries.first().waitFor(WAIT);
  const total = await page.evaluate(() => window.logStore.getAll().length);
  assert.ok(total > 1);

  await page.getByTestId('logs-level-filter').selectOption('error');
  const errorLevels = await entries.evaluateAll((rows) => rows.map((r) => r.dataset.level));
  assert.ok(errorLevels.length >= 1);
  assert.deepEqual([...new Set(errorLevels)], ['error']);
  const shown = await page.getByTestId('logs-count-shown').textContent();
  assert.match(shown, new RegExp(`^${errorLevels.length} / \\d+ 条$`));
  assert.match(await page.getByTestId('logs-count-errors').textContent(), new RegExp(`^${errorLevels.length} 错误$`));
  assert.ok(await entries.filter({ hasText: '❌ API 错误: start_service' }).count() >= 1);

  // Export writes what the filters show, named with today's UTC date.
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId('logs-export').click()]);
  const today = new Date().toISOString().slice(0, 10);
  assert.equal(download.suggestedFilename(), `ravlin-manager-logs-${today}.txt`);
  const file = await download.path();
  const lines = readFileSync(file, 'utf8').split('\n');
  assert.equal(lines.length, errorLevels.length);
  for (const line of lines) assert.match(line, /^\[\d\d:\d\d:\d\d\] \[ERROR\] \[[A-Za-z]+\] /);
  assert.ok(lines.some((l) => l.startsWith('[') && l.includes('[API] ❌ API 错误: start_service')));

  // Both filters at once: module App at every level.
  await page.getByTestId('logs-level-filter').selectOption('all');
  await page.getByTestId('logs-module-filter').selectOption('App');
  const modules = await entries.evaluateAll((rows) => rows.map((r) => r.dataset.module));
  assert.ok(modules.length >= 1);
  assert.deepEqual([...new Set(modules)], ['App']);
  await page.getByTestId('logs-level-filter').selectOption('error');
  assert.equal(await entries.count(), 0);
});

test('without the secret every bridge call is refused, also from a cross-site page', async (t) => {
  const home = new TempHome({ ravlin: false });
  const serve = await startServe(home);
  const browser = await launch();
  // A page of another origin on this machine that tries to run commands.
  const attacker = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    res.end('<!doctype html><title>other site</title>');
  });
  await new Promise((r) => attacker.listen(0, '127.0.0.1', r));
  t.after(async () => {
    attacker.close();
    await browser.close().catch(() => {});
    await serve.stop();
    home.cleanup();
  });
  const { page, context } = browser;

  // The page is public, but without the secret every command is refused.
  const needToken = async (url) => {
    const res = await page.goto(url);
    if (res) assert.equal(res.status(), 200);  // null: only the fragment changed
    return page.evaluate(() => window.__RAVLIN__.invoke('get_env_value', { key: 'INJECTED' }).then(
      () => 'ran', (e) => String(e)));
  };
  assert.match(await needToken(serve.origin + '/'), /#token=/);
  assert.match(await needToken(serve.origin + '/#token=' + '0'.repeat(serve.token.length)), /#token=/);
  assert.match(await needToken(serve.origin + '/?token=' + serve.token), /#token=/);
  for (const cmd of COMMANDS) {
    const r = await context.request.post(serve.origin + '/api/invoke', {
      data: { cmd, args: { key: 'INJECTED', value: 'x' } },
      failOnStatusCode: false,
    });
    assert.equal(r.status(), 401, cmd);
    assert.equal((await r.json()).ok, false, cmd);
  }

  // With a session in this browser, another site still cannot use it.
  await page.goto(serve.address);
  await page.getByTestId('sidebar').waitFor(WAIT);
  const own = await page.evaluate(() => window.__RAVLIN__.invoke('get_env_value', { key: 'INJECTED' }));
  assert.equal(own, null);
  const other = `http://127.0.0.1:${attacker.address().port}/`;
  await page.goto(other);
  const outcomes = await page.evaluate(async (target) => {
    const body = JSON.stringify({ cmd: 'save_env_value', args: { key: 'INJECTED', value: 'x' } });
    const tries = [
      () => fetch(target, { method: 'POST', mode: 'no-cors', credentials: 'include', headers: { 'Content-Type': 'text/plain' }, body }),
      () => fetch(target, { method: 'POST', credentials: 'include', headers: { 'Content-Type': 'application/json' }, body }),
    ];
    const out = [];
    for (const attempt of tries) {
      try { const r = await attempt(); out.push(r.type === 'opaque' ? 'opaque' : r.status); } catch (e) { out.push('blocked'); }
    }
    return out;
  }, serve.origin + '/api/invoke');
  assert.equal(outcomes.length, 2);
  assert.equal(existsSync(join(home.path, '.ravlin', 'env')), false, `a command ran: ${outcomes}`);
});

test('a wrong Host header is refused', async (t) => {
  const home = new TempHome();
  const serve = await startServe(home);
  t.after(async () => { await serve.stop(); home.cleanup(); });
  const call = (host) => rawRequest(serve.port, {
    method: 'POST',
    path: '/api/invoke',
    headers: { Host: host, 'X-Ravlin-Session': serve.token, 'Content-Type': 'application/json' },
    body: JSON.stringify({ cmd: 'get_config', args: {} }),
  });
  for (const host of [`evil.example:${serve.port}`, 'evil.example', `127.0.0.1:${serve.port + 1}`, '127.0.0.1']) {
    const r = await call(host);
    assert.equal(r.status, 403, host);
    const page = await rawRequest(serve.port, { headers: { Host: host } });
    assert.equal(page.status, 403, host);
  }
  for (const host of [`127.0.0.1:${serve.port}`, `localhost:${serve.port}`]) {
    const r = await call(host);
    assert.equal(r.status, 200, host);
    assert.deepEqual(JSON.parse(r.body), { ok: true, value: {} });
  }
});
