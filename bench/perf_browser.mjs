// Browser mode's command latency as Chromium sees it: sequential calls
// (concurrency 1, the browser's kept-open connection) from a page of the
// server's own origin, against the app and against the bare reference
// server in interleaved rounds. Prints one JSON object of medians (ms).
// usage: node bench/perf_browser.mjs <app address with #token=…> <bare origin> [rounds] [calls per round]
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// playwright-core lives with the browser tests.
const require = createRequire(new URL('../tests/browser/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const [address, bareOrigin, roundsArg = '5', callsArg = '200'] = process.argv.slice(2);
const rounds = Number(roundsArg);
const calls = Number(callsArg);
const token = new URL(address).hash.replace(/^#token=/, '');
const body = JSON.stringify({ cmd: 'check_port_in_use', args: { port: 1 } });

const profile = mkdtempSync(join(tmpdir(), 'ravlin-perf-chromium-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync'],
});
try {
  const app = context.pages()[0] ?? (await context.newPage());
  await app.goto(address);
  await app.waitForFunction(() => !!window.__RAVLIN__);
  const bare = await context.newPage();
  // The reference serves no page: an empty one is handed in for its origin,
  // and interception ends before anything is timed.
  const blank = (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html><title>bare</title>' });
  await bare.route(bareOrigin + '/', blank);
  await bare.goto(bareOrigin + '/');
  await bare.unroute(bareOrigin + '/', blank);

  // Per-call times in ms, one call after the other.
  const timeFetch = (page, headers) =>
    page.evaluate(
      async ({ n, body, headers }) => {
        const out = [];
        for (let i = 0; i < n; i++) {
          const t0 = performance.now();
          const r = await fetch('/api/invoke', { method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body });
          await r.json();
          out.push(performance.now() - t0);
        }
        return out;
      },
      { n: calls, body, headers },
    );
  const timeBridge = (page) =>
    page.evaluate(async (n) => {
      const out = [];
      for (let i = 0; i < n; i++) {
        const t0 = performance.now();
        await window.__RAVLIN__.invoke('check_port_in_use', { port: 1 });
        out.push(performance.now() - t0);
      }
      return out;
    }, calls);

  const times = { app_fetch: [], app_bridge: [], bare_fetch: [] };
  await timeFetch(bare, {});
  await timeBridge(app);
  for (let r = 0; r < rounds; r++) {
    times.app_fetch.push(...(await timeFetch(app, { 'X-Ravlin-Session': token })));
    times.bare_fetch.push(...(await timeFetch(bare, {})));
    times.app_bridge.push(...(await timeBridge(app)));
  }
  // The page's clock is coarse (0.1 ms): the mean says more than the median
  // for calls this short.
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
  const out = {};
  for (const [k, v] of Object.entries(times)) out[k] = { median: median(v), mean: mean(v) };
  console.log(JSON.stringify(out));
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}
