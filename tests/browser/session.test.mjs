// Browser mode's session in Chromium: the secret belongs to the page's origin
// (scheme, host and port) alone, and the page runs under its content policy.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import http from 'node:http';
import { join } from 'node:path';
import { test } from 'node:test';
import { rawRequest, session } from './harness.mjs';

const WAIT = { timeout: 30000 };
const PAGES = ['dashboard', 'ai', 'agents', 'channels', 'skills', 'testing', 'logs', 'security', 'settings'];

test('another web server on this host never receives the session, so a replay runs nothing', async (t) => {
  const s = await session();
  // Another local service the user visits: it keeps every request it gets.
  const seen = [];
  const other = http.createServer((req, res) => {
    seen.push({ url: req.url, headers: req.headers });
    res.setHeader('Content-Type', 'text/html');
    res.end('<!doctype html><title>other</title><script>fetch("/probe", { credentials: "include" })</script>');
  });
  await new Promise((r) => other.listen(0, '127.0.0.1', r));
  t.after(async () => {
    other.close();
    await s.done();
  });
  const { page, context } = s;
  await s.open();
  assert.equal(page.url(), s.serve.origin + '/', 'the secret left the address bar');
  assert.deepEqual(await page.evaluate(() => window.__RAVLIN__.invoke('get_config', {})), {});

  await page.goto(`http://127.0.0.1:${other.address().port}/`);
  await page.waitForLoadState('networkidle');
  assert.ok(seen.length >= 2, JSON.stringify(seen));
  assert.equal(JSON.stringify(seen).includes(s.serve.token), false, 'the other port received the secret');
  assert.equal(await page.evaluate(() => sessionStorage.length), 0, 'nor can its page read it');

  // Whatever that server got, replayed from a plain client (which sends no
  // Sec-Fetch headers), is refused for want of the session.
  for (const r of seen) {
    const headers = Object.fromEntries(
      Object.entries(r.headers).filter(([name]) => !/^(host|content-length|sec-fetch-.*)$/.test(name)));
    const body = JSON.stringify({ cmd: 'save_env_value', args: { key: 'REPLAYED', value: 'x' } });
    const replay = await rawRequest(s.serve.port, {
      method: 'POST',
      path: '/api/invoke',
      headers: { ...headers, 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) },
      body,
    });
    assert.equal(replay.status, 401, JSON.stringify(r.headers));
  }
  assert.equal(existsSync(join(s.home.path, '.ravlin', 'env')), false);

  // Back on the page's own origin in the same tab, the session is still there
  // (a reload keeps it); a new tab without the secret has none.
  await page.goto(s.serve.origin + '/');
  assert.deepEqual(await page.evaluate(() => window.__RAVLIN__.invoke('get_config', {})), {});
  const fresh = await context.newPage();
  await fresh.goto(s.serve.origin + '/');
  const refused = await fresh.evaluate(() => window.__RAVLIN__.invoke('get_config', {}).then(() => 'ran', String));
  assert.match(refused, /#token=/);
  // Opening the printed address in it starts its own session.
  await fresh.goto(s.serve.address);
  assert.deepEqual(await fresh.evaluate(() => window.__RAVLIN__.invoke('get_config', {})), {});
  assert.equal(fresh.url(), s.serve.origin + '/');
});

test('every page runs under the content policy without a single violation', async (t) => {
  const s = await session({ ravlin: true });
  t.after(() => s.done());
  const { page } = s;
  const violations = [];
  page.on('console', (m) => {
    if (/Content Security Policy/i.test(m.text())) violations.push(m.text());
  });
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error(`Content Security Policy violation: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  await s.open();
  const policy = (await rawRequest(s.serve.port)).headers['content-security-policy'];
  assert.match(policy, /script-src 'self' 'sha256-/);
  assert.match(policy, /connect-src 'self'/);
  // Dark theme from the first paint: the page's inline theme script is allowed.
  await page.evaluate(() => localStorage.setItem('ravlin-theme', 'dark'));
  await page.reload();
  await page.getByTestId('sidebar').waitFor(WAIT);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true);
  for (const id of PAGES) {
    await page.getByTestId(`nav-${id}`).click();
    await page.waitForTimeout(300);
  }
  await page.waitForTimeout(500);
  assert.deepEqual(violations, []);
  // Something inline that is not the page's own is blocked.
  const injected = await page.evaluate(() => {
    window.__injected = false;
    const el = document.createElement('script');
    el.textContent = 'window.__injected = true';
    document.head.append(el);
    return window.__injected;
  });
  assert.equal(injected, false);
});
