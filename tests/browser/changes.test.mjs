// Changes reach the page when they happen, without a poll: a gateway started
// from outside (`ravlin-manager call`) shows at once, and an idle page asks
// nothing but the one held wait.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';
import { MANAGER, session } from './harness.mjs';

const WAIT = { timeout: 30000 };

const waitState = (page, id, value, timeout = WAIT.timeout) =>
  page.waitForFunction(([i, v]) => document.querySelector(`[data-testid=${i}]`)?.dataset.state === v, [id, value], { timeout });

// `ravlin-manager call` in the session's HOME, as a script of the user's would.
const callFromOutside = (home, command) =>
  promisify(execFile)(MANAGER, ['call', command], {
    env: { PATH: process.env.PATH, HOME: home.path, XDG_CONFIG_HOME: join(home.path, '.config'), LANG: 'C.UTF-8' },
  });

test('a gateway started from outside reaches the page without a poll', async (t) => {
  const s = await session({ ravlin: true });
  t.after(async () => {
    await callFromOutside(s.home, 'stop_service').catch(() => {});
    await s.done();
  });
  const { page } = s;
  const calls = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/api/invoke')) calls.push({ cmd: JSON.parse(r.postData()).cmd, at: Date.now() });
  });
  await s.open();
  await waitState(page, 'status-dot', 'stopped');

  // Idle for longer than two of the old status polls: no status or log call,
  // at most one new held wait (the update check may run once meanwhile).
  await page.waitForTimeout(1000);
  const quietFrom = Date.now();
  await page.waitForTimeout(7000);
  const idle = calls.filter((c) => c.at >= quietFrom).map((c) => c.cmd);
  assert.deepEqual(idle.filter((c) => c === 'get_service_status' || c === 'get_logs'), [], idle.join(', '));
  assert.ok(idle.filter((c) => c === 'wait_for_change').length <= 1, idle.join(', '));

  const started = Date.now();
  await callFromOutside(s.home, 'start_service');
  await waitState(page, 'status-dot', 'running', 5000);
  await waitState(page, 'sidebar-status-dot', 'running', 5000);
  // Read once because the core said so, not on a timer.
  const after = calls.filter((c) => c.at >= started && c.cmd === 'get_service_status');
  assert.ok(after.length >= 1 && after.length <= 3, JSON.stringify(after));
  t.diagnostic(`shown ${Date.now() - started} ms after the outside start began`);

  // The gateway's new log lines come the same way.
  await page.waitForFunction(
    () => !document.querySelector('[data-testid=gateway-log-empty]') && document.querySelector('[data-testid=gateway-log]')?.textContent,
    null,
    { timeout: 5000 },
  );
});
