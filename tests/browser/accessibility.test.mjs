// Accessibility in Chromium against `ravlin-manager serve`: axe-core over the
// nine pages (and their dialogs) in Chinese light and English dark, the
// English of the core's findings, and the dialogs and lists by keyboard.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { test } from 'node:test';
import { session } from './harness.mjs';

const WAIT = { timeout: 30000 };
const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const CHINESE = /[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]/;

// A home with something on every page: a provider, channels, risky skills,
// an env file others may read, and a tool whose doctor speaks English.
function populate(home) {
  const dir = join(home.path, '.ravlin');
  mkdirSync(dir, { recursive: true });
  writeFileSync(
    join(dir, 'ravlin.json'),
    JSON.stringify({
      gateway: { host: '0.0.0.0' },
      permissions: { fileAccess: 'full' },
      models: {
        providers: {
          anthropic: {
            baseUrl: 'https://api.anthropic.com',
            apiKey: 'sk-ant-xxxxxxxxxxxxxxxx',
            api: 'anthropic-messages',
            models: [{ id: 'claude-sonnet-4-5-20250929', name: 'Claude Sonnet 4.5' }],
          },
        },
      },
      agents: { defaults: { model: { primary: 'anthropic/claude-sonnet-4-5-20250929' } } },
      channels: { telegram: { botToken: '123:abc', enabled: true } },
    }),
  );
  writeFileSync(join(dir, 'env'), 'export KEY="v"\n');
  chmodSync(join(dir, 'env'), 0o644);
  home.standin('netstat', [], { exit: 1 });
  home.standin('ss', [], { exit: 1 });
  home.standin(
    'ravlin',
    [
      { args: ['--version'], stdout: '1.0.0\n' },
      { args: ['doctor'], stdout: 'Config: ok\nGateway: not running\n' },
      {
        args: ['skills', 'list', '--json'],
        stdout: JSON.stringify([
          { name: 'shell-runner', description: 'Runs shell commands' },
          { name: 'cleanup', description: 'Can rm old files' },
          { name: 'exec-tool' },
        ]),
      },
      { args: ['plugins', 'list', '**'], stdout: '' },
      { args: ['channels', 'status', '**'], stdout: 'Telegram: enabled, configured, linked\n' },
    ],
    { exit: 0 },
  );
}

async function prepare(page, { language, theme }) {
  await page.evaluate(
    ([language, theme]) => {
      localStorage.setItem('ravlin-language', language);
      localStorage.setItem('ravlin-theme', theme);
    },
    [language, theme],
  );
  await page.reload();
  await page.getByTestId('sidebar').waitFor(WAIT);
}

// The serious and critical findings of axe-core on what is on screen now.
async function audit(page, where) {
  await page.waitForTimeout(400); // page and dialog animations settle
  // Evaluated through the driver: the page's own policy allows no injected script.
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(AXE);
  const found = await page.evaluate(async () => {
    const { violations } = await window.axe.run(document, { resultTypes: ['violations'] });
    return violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.help}\n${v.nodes
        .slice(0, 6)
        .map((n) => `    ${n.target.join(' ')}: ${n.failureSummary.replace(/\s+/g, ' ')}`)
        .join('\n')}`);
  });
  return found.map((f) => `[${where}] ${f}`);
}

// Each page as a user sees it, with the states that add most to it.
const PAGES = [
  ['dashboard', async (page) => page.getByTestId('status-card').waitFor(WAIT)],
  ['ai', async (page) => page.getByTestId('provider-card').first().waitFor(WAIT)],
  [
    'agents',
    async (page) => {
      await page.locator('[data-testid=agent-item][data-agent-id=main]').click();
      await page.getByTestId('agent-save').waitFor(WAIT);
    },
  ],
  [
    'channels',
    async (page) => {
      await page.getByTestId('channel-item-telegram').click();
      await page.getByTestId('channel-detail').waitFor(WAIT);
    },
  ],
  [
    'skills',
    async (page) => {
      await page.getByTestId('skill-item-brave-search').click();
      await page.getByTestId('skill-description').waitFor(WAIT);
    },
  ],
  [
    'testing',
    async (page) => {
      await page.getByTestId('run-diagnostics').click();
      await page.getByTestId('doctor-counters').waitFor(WAIT);
    },
  ],
  ['logs', async (page) => page.getByTestId('logs-list').waitFor(WAIT)],
  [
    'security',
    async (page) => {
      await page.getByTestId('security-scan').click();
      await page.getByTestId('security-results').waitFor(WAIT);
    },
  ],
  ['settings', async (page) => page.getByTestId('settings-language').waitFor(WAIT)],
];

// The dialogs, opened from their pages.
const DIALOGS = [
  ['ai', 'ai-add-provider', 'provider-dialog'],
  ['agents', 'agents-new', 'create-dialog'],
  ['skills', 'skills-custom-install', 'custom-dialog'],
  ['settings', 'settings-uninstall', 'uninstall-dialog'],
];

test('no serious or critical axe-core finding on any page, in Chinese light and English dark', async (t) => {
  const s = await session({ ravlin: true });
  t.after(() => s.done());
  const { page } = s;
  populate(s.home);
  await s.open();
  const found = [];
  for (const mode of [
    { language: 'zh', theme: 'light' },
    { language: 'en', theme: 'dark' },
  ]) {
    await prepare(page, mode);
    for (const [id, ready] of PAGES) {
      await page.getByTestId(`nav-${id}`).click();
      await ready(page);
      found.push(...(await audit(page, `${mode.language} ${mode.theme} ${id}`)));
    }
    for (const [id, opener, dialog] of DIALOGS) {
      await page.getByTestId(`nav-${id}`).click();
      await page.getByTestId(opener).click();
      await page.getByTestId(dialog).waitFor(WAIT);
      found.push(...(await audit(page, `${mode.language} ${mode.theme} ${dialog}`)));
      await page.keyboard.press('Escape');
      await page.getByTestId(dialog).waitFor({ state: 'detached', ...WAIT });
    }
  }
  assert.deepEqual(found, [], found.join('\n'));
});
