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

test('in English the security findings and the doctor results have no Chinese', async (t) => {
  const s = await session({ ravlin: true });
  t.after(() => s.done());
  const { page } = s;
  populate(s.home);
  await s.open();
  await prepare(page, { language: 'en', theme: 'light' });
  const chinese = async (testId) =>
    (await page.getByTestId(testId).allTextContents()).flatMap((text) => text.split('\n')).filter((line) => CHINESE.test(line));

  await page.getByTestId('nav-security').click();
  await page.getByTestId('security-scan').click();
  await page.getByTestId('security-results').waitFor(WAIT);
  const ids = await page.getByTestId('security-issue').evaluateAll((rows) => rows.map((r) => r.dataset.id));
  for (const id of ['port_bind_all', 'no_gateway_token', 'skill_risk_shell-runner', 'skill_risk_cleanup', 'env_file_perms', 'unrestricted_file_access', 'no_https'])
    assert.ok(ids.includes(id), `${id} among ${ids}`);
  assert.match(await page.locator('[data-id=env_file_perms]').textContent(), /The mode of ~\/\.ravlin\/env is 644/);
  assert.match(await page.locator('[data-id=skill_risk_cleanup]').textContent(), /Description: Can rm old files/);
  assert.deepEqual(await chinese('security-results'), []);
  assert.deepEqual(await chinese('security-manual-text'), []);
  await page.getByTestId('security-fix').click();
  await page.getByTestId('security-fix-outcome').waitFor(WAIT);
  assert.deepEqual(await chinese('security-fix-outcome'), []);

  await page.getByTestId('nav-testing').click();
  await page.getByTestId('run-diagnostics').click();
  await page.getByTestId('doctor-counters').waitFor(WAIT);
  assert.equal(await page.getByTestId('doctor-check').count(), 5);
  assert.match(await page.getByTestId('doctor-check').nth(2).textContent(), /The configuration file exists: /);
  assert.deepEqual(await chinese('doctor-check'), []);

  // The in-app log speaks English too.
  await page.getByTestId('nav-logs').click();
  assert.deepEqual(await chinese('logs-list'), []);
});

// Where the keyboard focus is: the nearest element with a test id.
const focused = (page) => page.evaluate(() => document.activeElement?.closest('[data-testid]')?.dataset.testid ?? null);
const focusInside = (page, testId) =>
  page.evaluate((id) => !!document.activeElement?.closest(`[data-testid="${id}"]`), testId);

test('dialogs and lists by keyboard', async (t) => {
  const s = await session({ ravlin: true });
  t.after(() => s.done());
  const { page } = s;
  populate(s.home);
  await s.open();

  // The provider dialog takes the focus, keeps it through 40 Tabs either way
  // and across its steps, and gives it back when it closes.
  await page.getByTestId('nav-ai').click();
  await page.getByTestId('ai-add-provider').focus();
  await page.keyboard.press('Enter');
  await page.getByTestId('provider-dialog').waitFor(WAIT);
  assert.equal(await focused(page), 'preset-anthropic');
  for (const key of [...Array(40).fill('Tab'), ...Array(40).fill('Shift+Tab')]) {
    await page.keyboard.press(key);
    assert.ok(await focusInside(page, 'provider-dialog'), `after ${key}: ${await focused(page)}`);
  }
  await page.getByTestId('preset-anthropic').focus();
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('[data-testid=provider-dialog]')?.dataset.step === 'configure');
  assert.equal(await focused(page), 'dialog-name');
  await page.keyboard.press('Escape');
  await page.getByTestId('provider-dialog').waitFor({ state: 'detached', ...WAIT });
  assert.equal(await focused(page), 'ai-add-provider');

  // The uninstall dialog starts on its safe choice, cycles its three buttons
  // and gives the focus back, by Escape and by Cancel.
  await page.getByTestId('nav-settings').click();
  await page.getByTestId('settings-uninstall').focus();
  await page.keyboard.press('Enter');
  await page.getByTestId('uninstall-dialog').waitFor(WAIT);
  assert.equal(await focused(page), 'uninstall-cancel');
  const cycle = [];
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press('Tab');
    cycle.push(await focused(page));
  }
  assert.deepEqual(cycle, ['uninstall-confirm', 'uninstall-close', 'uninstall-cancel', 'uninstall-confirm']);
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(page), 'uninstall-cancel');
  await page.keyboard.press('Escape');
  await page.getByTestId('uninstall-dialog').waitFor({ state: 'detached', ...WAIT });
  assert.equal(await focused(page), 'settings-uninstall');
  await page.keyboard.press('Enter');
  await page.getByTestId('uninstall-dialog').waitFor(WAIT);
  await page.keyboard.press('Enter'); // on Cancel
  await page.getByTestId('uninstall-dialog').waitFor({ state: 'detached', ...WAIT });
  assert.equal(await focused(page), 'settings-uninstall');

  // The new-agent dialog says itself what is missing, at the field at fault;
  // its emoji choice is one Tab stop with arrow keys.
  await page.getByTestId('nav-agents').click();
  await page.getByTestId('agents-new').click();
  await page.getByTestId('create-dialog').waitFor(WAIT);
  assert.equal(await focused(page), 'create-id');
  await page.keyboard.press('Enter');
  assert.equal(await page.getByTestId('create-message').textContent(), '请输入 Agent ID');
  assert.equal(await page.getByTestId('create-id').getAttribute('aria-invalid'), 'true');
  await page.keyboard.type('helper');
  await page.keyboard.press('Enter');
  assert.equal(await page.getByTestId('create-message').textContent(), '请输入名称');
  assert.equal(await focused(page), 'create-name');
  await page.keyboard.press('Tab');
  const checked = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label'));
  const first = await checked();
  assert.equal(await focused(page), 'create-emoji-option');
  await page.keyboard.press('ArrowRight');
  const second = await checked();
  assert.notEqual(second, first);
  assert.equal(await page.locator('[data-testid=create-emoji-option][aria-checked=true]').getAttribute('aria-label'), second);
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'create-description');
  await page.keyboard.press('Escape');
  await page.getByTestId('create-dialog').waitFor({ state: 'detached', ...WAIT });
  assert.equal(await focused(page), 'agents-new');

  // The log list is a Tab stop that the page keys scroll.
  await page.getByTestId('nav-logs').click();
  await page.evaluate(() => {
    for (let i = 0; i < 200; i++) window.logStore.add({ timestamp: new Date(), level: 'info', module: 'App', message: `line ${i}`, args: [] });
  });
  await page.getByTestId('logs-auto-scroll').uncheck();
  const list = page.getByTestId('logs-list');
  await list.evaluate((e) => e.scrollTo(0, 0));
  await list.focus();
  await page.keyboard.press('PageDown');
  await page.waitForFunction(() => document.querySelector('[data-testid=logs-list]').scrollTop > 0);
});

test('at the smallest window size outcomes stay in sight and nothing is cut', async (t) => {
  const s = await session({ ravlin: true });
  t.after(() => s.done());
  const { page } = s;
  populate(s.home);
  await page.setViewportSize({ width: 900, height: 600 });
  await s.open();
  const cut = (selector) => page.locator(selector).evaluateAll((els) => els.filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.textContent));

  await page.getByTestId('nav-ai').click();
  await page.getByTestId('ai-primary-model').waitFor(WAIT);
  assert.equal(await page.getByTestId('ai-primary-model').textContent(), 'anthropic/claude-sonnet-4-5-20250929');
  assert.deepEqual(await cut('[data-testid=ai-primary-model]'), []);

  // The save's outcome shows where the save button is, however far down the form.
  await page.getByTestId('nav-agents').click();
  await page.locator('[data-testid=agent-item][data-agent-id=main]').click();
  await page.getByTestId('agent-save').click();
  const result = page.getByTestId('agents-result');
  await result.waitFor(WAIT);
  assert.equal(await result.getAttribute('data-success'), 'true');
  const box = await result.boundingBox();
  assert.ok(box.y >= 0 && box.y + box.height <= 600, `outcome at ${box.y}..${box.y + box.height} in a 600 px window`);
  assert.deepEqual(await cut('[data-testid^=agent-channel-] span'), []);

  // A browser cannot open the folder: the page says so and offers the path.
  await page.getByTestId('nav-settings').click();
  await page.getByTestId('settings-open-config').click();
  await page.getByTestId('open-notice').waitFor(WAIT);
  assert.equal(await page.getByTestId('open-notice-target').inputValue(), join(s.home.path, '.ravlin'));
  assert.match(await page.getByTestId('open-notice').textContent(), /浏览器不能打开本机的文件夹/);
  await page.getByTestId('open-notice-close').click();
  await page.getByTestId('open-notice').waitFor({ state: 'detached', ...WAIT });

  // A custom install that worked says what it installed.
  await page.getByTestId('nav-skills').click();
  await page.getByTestId('skills-custom-install').click();
  await page.getByTestId('custom-source').fill('@acme/ravlin-skill');
  await page.getByTestId('custom-install').click();
  await page.getByTestId('custom-dialog').waitFor({ state: 'detached', ...WAIT });
  assert.equal(await page.getByTestId('skills-custom-installed').textContent(), '@acme/ravlin-skill 安装成功');
});
