// The skills page in Chromium against `ravlin-manager serve`, the real core
// and a stand-in `ravlin` whose plugin list grows as skills are installed.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { session } from './harness.mjs';

const WAIT = { timeout: 30000 };

// `ravlin` answering the plugin commands: installs of the two official
// skills add their line to the list, `bad-skill` fails, anything else installs.
function pluginTool(home) {
  const list = join(home.path, 'plugins.txt');
  const added = (pkg) => ({ args: ['plugins', 'install', pkg], stdout: `${pkg} installed\n`, append: [{ path: list, content: `${pkg} 1.0.0\n` }] });
  home.standin(
    'ravlin',
    [
      { args: ['--version'], stdout: '1.0.0\n' },
      { args: ['plugins', 'list'], stdout_from: list },
      added('@ravlin/voice-call'),
      added('@ravlin/matrix'),
      { args: ['plugins', 'install', 'bad-skill'], stderr: 'npm ERR! 404 bad-skill not found\n', exit: 1 },
      { args: ['plugins', 'install', '*'], stdout: 'ok\n' },
    ],
    { exit: 1, stderr: 'unexpected ravlin call\n' },
  );
}

function ravlinCalls(home) {
  const file = join(home.path, 'ravlin.calls.jsonl');
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line).args);
}

function readDoc(home) {
  return JSON.parse(readFileSync(join(home.path, '.ravlin', 'ravlin.json'), 'utf8'));
}

async function openSkills(s) {
  pluginTool(s.home);
  await s.open();
  await s.page.getByTestId('nav-skills').click();
  await s.page.getByTestId('skills-list').waitFor(WAIT);
}

const itemIds = (page) =>
  page.evaluate(() => [...document.querySelectorAll('[data-testid^=skill-item-]')].map((e) => e.dataset.testid.slice('skill-item-'.length)));

test('search and source tabs narrow the list; counts stay over the whole catalogue', async (t) => {
  const s = await session();
  t.after(() => s.done());
  const { page } = s;
  await openSkills(s);
  await page.getByTestId('skills-none-selected').waitFor();

  const counts = {};
  for (const tab of ['all', 'builtin', 'official', 'community']) counts[tab] = await page.getByTestId(`skills-tab-count-${tab}`).textContent();
  assert.deepEqual(counts, { all: '15', builtin: '5', official: '4', community: '6' });
  assert.equal((await itemIds(page)).length, 15);

  await page.getByTestId('skills-search').fill('GIT');
  assert.deepEqual(await itemIds(page), ['github']);
  assert.equal(await page.getByTestId('skills-tab-count-all').textContent(), '15');

  await page.getByTestId('skills-tab-official').click();
  await page.getByTestId('skills-empty').waitFor();
  await page.getByTestId('skills-search').fill('');
  assert.deepEqual(await itemIds(page), ['voice-call', 'msteams', 'matrix', 'nostr']);
  await page.getByTestId('skills-search').fill('去中心化');
  assert.deepEqual(await itemIds(page), ['matrix', 'nostr']);

  // A builtin skill: no install button, but its switch.
  await page.getByTestId('skills-tab-builtin').click();
  await page.getByTestId('skills-search').fill('');
  await page.getByTestId('skill-item-pdf-tool').click();
  await page.getByTestId('skill-no-settings').waitFor();
  assert.equal(await page.getByTestId('skill-install').count(), 0);
  assert.equal(await page.getByTestId('skill-uninstall').count(), 0);
  assert.equal(await page.getByTestId('skill-switch').getAttribute('data-enabled'), 'false');

  // In English the page's own texts and the catalogue's are English.
  await page.evaluate(() => localStorage.setItem('ravlin-language', 'en'));
  await page.reload();
  await page.getByTestId('nav-skills').click();
  await page.getByTestId('skill-item-pdf-tool').click();
  assert.match(await page.getByTestId('skills-tab-builtin').textContent(), /^Built-in5$/);
  assert.equal(await page.getByTestId('skill-description').textContent(), 'Reading and parsing PDF files');
  assert.equal(await page.getByTestId('header-title').textContent(), 'Skills');
});

test('install an official skill, save its settings, switch it off', async (t) => {
  const s = await session();
  t.after(() => s.done());
  const { page } = s;
  await openSkills(s);

  await page.getByTestId('skill-item-matrix').click();
  assert.equal(await page.getByTestId('skill-item-matrix').getByTestId('skill-status').getAttribute('data-status'), 'not-installed');
  assert.equal(await page.getByTestId('skill-switch').count(), 0);
  await page.getByTestId('skill-install').click();
  await page.waitForFunction(() => document.querySelector('[data-testid=skill-result]')?.dataset.success === 'true', null, WAIT);
  assert.equal(await page.getByTestId('skill-result').textContent(), 'Matrix 安装成功');
  // Listed installed (the tool's list now holds it) and enabled.
  await page.waitForFunction(
    () => document.querySelector('[data-testid=skill-item-matrix] [data-testid=skill-status]')?.dataset.status === 'enabled', null, WAIT);
  assert.equal(await page.getByTestId('skill-switch').getAttribute('data-enabled'), 'true');
  assert.ok(ravlinCalls(s.home).some((a) => a.join(' ') === 'plugins install @ravlin/matrix'));
  assert.deepEqual(readDoc(s.home).plugins, { allow: ['matrix'], entries: { matrix: { enabled: true } } });

  await page.getByTestId('skill-field-homeserverUrl').fill('https://matrix.example.org');
  await page.getByTestId('skill-field-accessToken').fill('syt_secret_token');
  assert.equal(await page.getByTestId('skill-field-accessToken').getAttribute('type'), 'password');
  await page.getByTestId('skill-save').click();
  await page.waitForFunction(() => document.querySelector('[data-testid=skill-result]')?.textContent === 'Matrix 配置已保存', null, WAIT);
  assert.deepEqual(readDoc(s.home).plugins.entries.matrix, {
    enabled: true,
    homeserverUrl: 'https://matrix.example.org',
    accessToken: 'syt_secret_token',
  });
  const env = readFileSync(join(s.home.path, '.ravlin', 'env'), 'utf8');
  assert.match(env, /^export RAVLIN_SKILL_MATRIX_ACCESSTOKEN="syt_secret_token"$/m);
  assert.doesNotMatch(env, /HOMESERVERURL/);

  // Off: disabled, settings kept, still installed.
  await page.getByTestId('skill-switch').click();
  await page.waitForFunction(() => document.querySelector('[data-testid=skill-switch]')?.dataset.enabled === 'false', null, WAIT);
  assert.equal(await page.getByTestId('skill-item-matrix').getByTestId('skill-status').getAttribute('data-status'), 'installed');
  const plugins = readDoc(s.home).plugins;
  assert.deepEqual(plugins.allow, []);
  assert.deepEqual(plugins.entries.matrix, { enabled: false, homeserverUrl: 'https://matrix.example.org', accessToken: 'syt_secret_token' });
  assert.doesNotMatch(s.serve.stderr(), /syt_secret_token/);
});

test('custom install sends the trimmed name; a failure stays in the open dialog', async (t) => {
  const s = await session();
  t.after(() => s.done());
  const { page } = s;
  await openSkills(s);

  await page.getByTestId('skills-custom-install').click();
  const dialog = page.getByTestId('custom-dialog');
  await dialog.waitFor();
  assert.equal(await page.getByTestId('custom-install').isDisabled(), true);
  await page.getByTestId('custom-source').fill('  bad-skill ');
  await page.getByTestId('custom-install').click();
  await page.getByTestId('custom-error').waitFor(WAIT);
  assert.equal(await page.getByTestId('custom-error').textContent(), '安装失败: npm ERR! 404 bad-skill not found');

  // Switching the kind empties the text and the error.
  await page.getByTestId('custom-type-local').click();
  assert.equal(await page.getByTestId('custom-source').inputValue(), '');
  assert.equal(await page.getByTestId('custom-error').count(), 0);
  await page.getByTestId('custom-type-npm').click();

  await page.getByTestId('custom-source').fill('  my-custom-skill\t ');
  await page.getByTestId('custom-source').press('Enter');
  await dialog.waitFor({ state: 'detached', ...WAIT });
  const installs = ravlinCalls(s.home).filter((a) => a[0] === 'plugins' && a[1] === 'install');
  assert.deepEqual(installs, [
    ['plugins', 'install', 'bad-skill'],
    ['plugins', 'install', 'my-custom-skill'],
  ]);
  const doc = join(s.home.path, '.ravlin', 'ravlin.json');
  assert.equal(existsSync(doc) && readDoc(s.home).plugins !== undefined, false, 'a custom install changes no plugin list');
});
