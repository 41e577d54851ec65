// The gateway's health on the dashboard and its log on the logs page, in
// Chromium against `ravlin-manager serve` with the stand-in gateway.
import assert from 'node:assert/strict';
import { appendFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { session } from './harness.mjs';

const WAIT = { timeout: 30000 };

const text = (page, id) => page.getByTestId(id).textContent();

test('the health card counts the runs, words the last stop and charts the gateway', async (t) => {
  const s = await session({ ravlin: true });
  t.after(() => s.done());
  const { page } = s;
  await s.open();
  const card = page.getByTestId('health-card');
  await card.waitFor(WAIT);
  await page.waitForFunction(() => document.querySelector('[data-testid=health-last-stop]')?.textContent === '还没有运行记录', null, WAIT);

  await page.getByTestId('action-start').click();
  await page.waitForFunction(() => document.querySelector('[data-testid=status-dot]')?.dataset.state === 'running', null, WAIT);
  const pid = Number(await text(page, 'status-pid'));
  // The card follows the start: up for the part of the day the history knows.
  await page.waitForFunction(() => document.querySelector('[data-testid=health-last-stop]')?.textContent === '没有停止记录', null, WAIT);
  assert.match(await text(page, 'health-uptime'), /^(<0\.1|\d+\.\d)%$/);
  assert.equal(await text(page, 'health-restarts'), '0');
  assert.equal(await text(page, 'health-crashes'), '0');

  // The gateway is killed behind the manager's back: the crash watch of
  // browser mode records it with its signal.
  process.kill(pid, 'SIGKILL');
  await page.waitForFunction(() => document.querySelector('[data-testid=status-dot]')?.dataset.state === 'stopped', null, WAIT);
  await page.waitForFunction(
    () => document.querySelector('[data-testid=health-last-stop]')?.textContent === '刚刚因信号 KILL 崩溃',
    null,
    WAIT,
  );
  assert.equal(await text(page, 'health-crashes'), '1');

  // Started again from the page: the words say who did it, in English too.
  await page.getByTestId('action-start').click();
  await page.waitForFunction(() => document.querySelector('[data-testid=status-dot]')?.dataset.state === 'running', null, WAIT);
  await page.getByTestId('language-toggle').click();
  await page.waitForFunction(
    () =>
      document.querySelector('[data-testid=health-last-stop]')?.textContent ===
      'Crashed with signal KILL just now, started again by the browser',
    null,
    WAIT,
  );

  // The core samples about every ten seconds while it runs: the chart draws
  // the running gateway's memory.
  await page.waitForFunction(() => document.querySelector('[data-testid=health-memory-now]')?.textContent?.endsWith(' MB'), null, {
    timeout: 60000,
  });
  assert.ok((await page.locator('[data-testid=health-chart] svg').count()) === 1);
});

test('the gateway log: both files, search, level, runs, follow and export', async (t) => {
  const s = await session({ ravlin: true });
  t.after(() => s.done());
  const { page } = s;
  // An earlier run's lines, then this run's, with a start recorded between them.
  const logs = join(s.home.path, '.ravlin', 'logs');
  mkdirSync(logs, { recursive: true });
  const old = '2024-03-01T09:00:00Z [INFO] old run line\n2024-03-01T09:00:01Z [ERROR] old run failed\n';
  writeFileSync(join(logs, 'gateway.log'), old + '2024-03-01T10:00:00Z [INFO] tick 1\n2024-03-01T10:00:02Z [WARN] tick 3 slow\n');
  writeFileSync(join(logs, 'gateway.err.log'), '2024-03-01T10:00:01Z [ERROR] tick 2 failed\n    at handler (gw.js:1)\n');
  const state = join(s.home.path, '.local', 'state', 'ravlin-manager');
  mkdirSync(state, { recursive: true });
  writeFileSync(
    join(state, 'gateway-history.jsonl'),
    JSON.stringify({ time: '2024-03-01T09:00:00Z', kind: 'started', by: 'window', pid: 11, log: { out: 0, err: 0 } }) +
      '\n' +
      JSON.stringify({ time: '2024-03-01T10:00:00Z', kind: 'started', by: 'tray', pid: 12, log: { out: Buffer.byteLength(old), err: 0 } }) +
      '\n',
  );

  await s.open();
  await page.getByTestId('health-view-log').click();
  await page.getByTestId('gateway-view').waitFor(WAIT);
  assert.equal(await page.getByTestId('logs-tab-gateway').getAttribute('aria-selected'), 'true');
  const lines = page.getByTestId('gateway-view-text');
  const shown = () => lines.allTextContents();
  const expectShown = (want) =>
    page.waitForFunction(
      (w) => JSON.stringify([...document.querySelectorAll('[data-testid=gateway-view-text]')].map((e) => e.textContent)) === w,
      JSON.stringify(want),
      WAIT,
    );
  // Both files as one view, in the order written.
  await expectShown([
    '2024-03-01T09:00:00Z [INFO] old run line',
    '2024-03-01T09:00:01Z [ERROR] old run failed',
    '2024-03-01T10:00:00Z [INFO] tick 1',
    '2024-03-01T10:00:01Z [ERROR] tick 2 failed',
    '    at handler (gw.js:1)',
    '2024-03-01T10:00:02Z [WARN] tick 3 slow',
  ]);
  assert.equal(await page.locator('[data-testid=gateway-view-line][data-file="gateway.err.log"]').count(), 2);

  // Runs: since the last start, and the run before.
  await page.getByTestId('gateway-view-run').selectOption('current');
  await expectShown([
    '2024-03-01T10:00:00Z [INFO] tick 1',
    '2024-03-01T10:00:01Z [ERROR] tick 2 failed',
    '    at handler (gw.js:1)',
    '2024-03-01T10:00:02Z [WARN] tick 3 slow',
  ]);
  await page.getByTestId('gateway-view-run').selectOption('previous');
  await expectShown(['2024-03-01T09:00:00Z [INFO] old run line', '2024-03-01T09:00:01Z [ERROR] old run failed']);
  await page.getByTestId('gateway-view-run').selectOption('all');

  // Level: warnings and worse (the stack line goes with its error).
  await page.getByTestId('gateway-view-level').selectOption('warn');
  await expectShown([
    '2024-03-01T09:00:01Z [ERROR] old run failed',
    '2024-03-01T10:00:01Z [ERROR] tick 2 failed',
    '    at handler (gw.js:1)',
    '2024-03-01T10:00:02Z [WARN] tick 3 slow',
  ]);
  await page.getByTestId('gateway-view-level').selectOption('all');

  // Text search, only matching lines; then every line with the matches marked.
  await page.getByTestId('gateway-view-search').fill('TICK 2');
  await expectShown(['2024-03-01T10:00:01Z [ERROR] tick 2 failed']);
  await page.getByTestId('gateway-view-only-matching').click();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid=gateway-view-text]').length === 6, null, WAIT);
  assert.deepEqual(await page.locator('[data-testid=gateway-view-list] mark').allTextContents(), ['tick 2']);
  await page.getByTestId('gateway-view-only-matching').click();

  // A regular expression, and a bad one answered with a clear error.
  await page.getByTestId('gateway-view-regex').click();
  await page.getByTestId('gateway-view-search').fill('tick [13]');
  await expectShown(['2024-03-01T10:00:00Z [INFO] tick 1', '2024-03-01T10:00:02Z [WARN] tick 3 slow']);
  await page.getByTestId('gateway-view-search').fill('tick (');
  await page.getByTestId('gateway-view-error').waitFor(WAIT);
  assert.equal(await text(page, 'gateway-view-error'), '正则表达式无效: missing ): tick (');
  assert.equal(await page.getByTestId('gateway-view-search').getAttribute('aria-invalid'), 'true');
  await page.getByTestId('gateway-view-search').fill('');
  await page.getByTestId('gateway-view-regex').click();
  await page.getByTestId('gateway-view-error').waitFor({ state: 'detached', ...WAIT });

  // Follow: new lines appear at the bottom while it follows.
  appendFileSync(join(logs, 'gateway.log'), '2024-03-01T10:00:04Z [INFO] tick 5 new\n');
  await page.getByTestId('gateway-view-line').filter({ hasText: 'tick 5 new' }).waitFor(WAIT);
  assert.equal((await shown()).at(-1), '2024-03-01T10:00:04Z [INFO] tick 5 new');

  // Export: exactly what is shown.
  const download = page.waitForEvent('download');
  await page.getByTestId('gateway-view-export').click();
  const file = await (await download).path();
  assert.equal(readFileSync(file, 'utf8'), (await shown()).join('\n') + '\n');
  await page.getByTestId('gateway-view-export-result').waitFor(WAIT);

  // The app log is the other tab, as before.
  await page.getByTestId('logs-tab-app').click();
  await page.getByTestId('logs-list').waitFor(WAIT);
});
