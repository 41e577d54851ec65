// The AI configuration page in Chromium against `ravlin-manager serve`, the
// real core and the stand-in tool in a temporary HOME.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { session } from './harness.mjs';

const WAIT = { timeout: 30000 };

// The stand-in tool answers the agent turn of the connection test after a short pause.
function toolWithAgent(home) {
  home.standin(
    'ravlin',
    [
      { args: ['--version'], stdout: '1.0.0\n' },
      {
        args: ['agent', '--local', '--to', '+1234567890', '--message', '回复 OK'],
        stdout: '(node:7) ExperimentalWarning: SQLite is an experimental feature\nOK\n',
        sleep_ms: 150,
      },
    ],
    { exit: 0 },
  );
}

const configPath = (home) => join(home.path, '.ravlin', 'ravlin.json');
const readConfig = (home) => JSON.parse(readFileSync(configPath(home), 'utf8'));
const card = (page, name) => page.locator(`[data-testid=provider-card][data-name="${name}"]`);

async function openAiPage(s) {
  await s.open();
  await s.page.getByTestId('nav-ai').click();
  await s.page.getByTestId('ai-page').waitFor(WAIT);
}

test('add from a preset, edit keeping the key, set primary, test, delete', async (t) => {
  const s = await session();
  t.after(() => s.done());
  toolWithAgent(s.home);
  const { page } = s;
  await openAiPage(s);

  // Nothing configured yet.
  await page.getByTestId('ai-empty-providers').getByText('还没有配置任何 AI Provider').waitFor(WAIT);
  assert.equal(await page.getByTestId('ai-primary-model').textContent(), '未设置');
  assert.equal(await page.getByTestId('ai-test-connection').isDisabled(), true);

  // Add OpenAI from its preset with a key.
  await page.getByTestId('ai-add-first-provider').click();
  const dialog = page.getByTestId('provider-dialog');
  await dialog.waitFor();
  assert.equal(await page.getByTestId('dialog-title').textContent(), '添加 AI Provider');
  assert.equal(await page.locator('[data-testid^=preset-]').count(), 11, 'ten presets and the custom button');
  await page.getByTestId('preset-openai').click();
  assert.equal(await page.getByTestId('dialog-title').textContent(), '配置 OpenAI');
  assert.equal(await page.getByTestId('dialog-name').inputValue(), 'openai');
  assert.equal(await page.getByTestId('dialog-url').inputValue(), 'https://api.openai.com/v1');
  assert.equal(await page.getByTestId('dialog-selected-count').textContent(), '已选 1 个');
  assert.equal(await page.locator('[data-testid=suggested-model][aria-pressed=true]').getAttribute('data-id'), 'gpt-4o');
  await page.getByTestId('dialog-key').fill('sk-test-abcdefghijklmnop');
  await page.getByTestId('dialog-save').click();
  await dialog.waitFor({ state: 'detached', ...WAIT });

  const openai = card(page, 'openai');
  await openai.waitFor(WAIT);
  assert.equal(await openai.getByTestId('provider-masked-key').textContent(), 'sk-t...mnop');
  assert.equal(await openai.getByTestId('provider-badge-configured').textContent(), '已配置');
  assert.equal(await openai.getByTestId('provider-badge-custom').count(), 0);
  assert.equal(await openai.locator('[data-testid=model-row]').getAttribute('data-full-id'), 'openai/gpt-4o');
  let doc = readConfig(s.home);
  assert.equal(doc.models.providers.openai.apiKey, 'sk-test-abcdefghijklmnop');
  assert.deepEqual(doc.models.providers.openai.models, [
    {
      api: 'openai-completions',
      contextWindow: 128000,
      cost: { cacheRead: 0, cacheWrite: 0, input: 0, output: 0 },
      id: 'gpt-4o',
      input: ['text', 'image'],
      maxTokens: 4096,
      name: 'GPT-4o',
      reasoning: false,
    },
  ]);
  assert.deepEqual(doc.agents.defaults.models, { 'openai/gpt-4o': {} });
  assert.ok(!readFileSync(configPath(s.home), 'utf8').includes('sk-t...'), 'the masked form is never stored');

  // Edit without retyping the key, adding a custom model: the key stays.
  await openai.getByTestId('provider-edit').click();
  await dialog.waitFor();
  assert.equal(await page.getByTestId('dialog-title').textContent(), '编辑 Provider: openai');
  assert.equal(await page.getByTestId('dialog-name').isDisabled(), true);
  assert.match(await page.getByTestId('dialog-current-key').textContent(), /当前:sk-t\.\.\.mnop✓ 已配置/);
  assert.equal(await page.getByTestId('dialog-key').inputValue(), '');
  await page.getByTestId('dialog-custom-model').fill('gpt-custom');
  await page.getByTestId('dialog-custom-model').press('Enter');
  assert.equal(await page.getByTestId('selected-chip').getAttribute('data-id'), 'gpt-custom');
  assert.equal(await page.getByTestId('dialog-save').textContent(), '更新');
  await page.getByTestId('dialog-save').click();
  await dialog.waitFor({ state: 'detached', ...WAIT });
  await openai.locator('[data-testid=model-row][data-full-id="openai/gpt-custom"]').waitFor(WAIT);
  doc = readConfig(s.home);
  assert.equal(doc.models.providers.openai.apiKey, 'sk-test-abcdefghijklmnop');
  assert.deepEqual(
    doc.models.providers.openai.models.map((m) => [m.id, m.name, m.contextWindow, m.maxTokens]),
    [['gpt-4o', 'GPT-4o', 128000, 4096], ['gpt-custom', 'gpt-custom', 200000, 8192]],
  );

  // Set primary: the star moves to the row, the head bar and the chip.
  const row = openai.locator('[data-testid=model-row][data-full-id="openai/gpt-custom"]');
  await row.getByTestId('model-set-primary').click();
  await page.waitForFunction(
    () => document.querySelector('[data-testid=model-row][data-full-id="openai/gpt-custom"]')?.dataset.primary === 'true',
    null,
    WAIT,
  );
  assert.equal(await row.getByTestId('model-primary-badge').textContent(), '主模型');
  assert.equal(await row.getByTestId('model-set-primary').count(), 0);
  assert.equal(await page.getByTestId('ai-primary-model').textContent(), 'openai/gpt-custom');
  assert.equal(
    await page.locator('[data-testid=available-model-chip][data-primary=true]').textContent(),
    'openai/gpt-custom',
  );
  assert.equal(readConfig(s.home).agents.defaults.model.primary, 'openai/gpt-custom');

  // The connection test runs one agent turn and shows the answer and its latency.
  await page.getByTestId('ai-test-connection').click();
  const result = page.getByTestId('ai-test-result');
  await result.waitFor(WAIT);
  assert.equal(await result.getAttribute('data-success'), 'true');
  assert.match(await result.textContent(), /连接成功/);
  const latency = await page.getByTestId('ai-test-latency').textContent();
  const ms = Number(latency.match(/^响应时间: (\d+)ms$/)?.[1]);
  assert.ok(ms >= 150, latency);
  assert.equal(await page.getByTestId('ai-test-response').textContent(), 'AI 响应:OK');
  await page.getByTestId('ai-test-close').click();
  await result.waitFor({ state: 'detached', ...WAIT });

  // Delete, confirmed: back to the empty card; the primary model went with it.
  await openai.getByTestId('provider-delete').click();
  assert.equal(
    await openai.getByTestId('provider-delete-box').locator('p').first().textContent(),
    '确定要删除 Provider "openai" 吗？这将同时删除其下所有模型配置。',
  );
  await openai.getByTestId('provider-delete-confirm').click();
  await page.getByTestId('ai-empty-providers').getByText('添加第一个 Provider').waitFor(WAIT);
  assert.equal(await page.getByTestId('ai-primary-model').textContent(), '未设置');
  doc = readConfig(s.home);
  assert.deepEqual(doc.models.providers, {});
  assert.equal(doc.agents.defaults.model.primary, null);
  assert.deepEqual(doc.agents.defaults.models, {});
});

test('official name with another address: warning, conflict box, suggested name', async (t) => {
  const s = await session();
  t.after(() => s.done());
  const { page } = s;
  await openAiPage(s);

  await page.getByTestId('ai-add-provider').click();
  await page.getByTestId('preset-anthropic').click();
  await page.getByTestId('dialog-url').fill('https://proxy.example.com');
  assert.equal(await page.getByTestId('dialog-name').getAttribute('data-conflict'), 'true');
  assert.equal(await page.getByTestId('dialog-use-suggested-name').textContent(), '使用建议名称: anthropic-custom');

  // Saving opens the box instead; its own button suggests, "仍然保存" saves.
  await page.getByTestId('dialog-save').click();
  const box = page.getByTestId('conflict-box');
  await box.waitFor();
  assert.match(await box.textContent(), /您使用的是官方 Provider 名称 "anthropic"，但修改了 API 地址。/);
  assert.match(await box.textContent(), /建议使用不同的名称，如 "anthropic-custom"/);
  assert.equal(await page.getByTestId('dialog-save').count(), 0);
  await page.getByTestId('conflict-use-suggested').click();
  assert.equal(await page.getByTestId('dialog-name').inputValue(), 'anthropic-custom');
  await page.getByTestId('conflict-save-anyway').click();
  await page.getByTestId('provider-dialog').waitFor({ state: 'detached', ...WAIT });

  const saved = card(page, 'anthropic-custom');
  await saved.waitFor(WAIT);
  assert.equal(await saved.getByTestId('provider-badge-custom').textContent(), '自定义地址');
  assert.equal(await saved.getByTestId('provider-badge-configured').count(), 0, 'saved without a key');
  assert.deepEqual(Object.keys(readConfig(s.home).models.providers), ['anthropic-custom']);

  // A cancelled dialog keeps nothing; the backdrop closes it too.
  await page.getByTestId('ai-add-provider').click();
  await page.getByTestId('preset-custom').click();
  await page.getByTestId('dialog-name').fill('half-typed');
  await page.getByTestId('dialog-backdrop').click({ position: { x: 5, y: 5 } });
  await page.getByTestId('provider-dialog').waitFor({ state: 'detached', ...WAIT });
  await page.getByTestId('ai-add-provider').click();
  await page.getByTestId('preset-custom').click();
  assert.equal(await page.getByTestId('dialog-name').inputValue(), '');
});

test('a broken document shows the load error and retry recovers; English texts', async (t) => {
  const s = await session();
  t.after(() => s.done());
  const { page } = s;
  const dir = join(s.home.path, '.ravlin');
  if (!existsSync(dir)) mkdirSync(dir, { recursive: true });
  writeFileSync(configPath(s.home), '{"models": {},}');
  await openAiPage(s);

  const failed = page.getByTestId('ai-load-error');
  await failed.waitFor(WAIT);
  assert.match(await failed.textContent(), /^加载配置失败解析配置文件失败: .+重试$/);
  writeFileSync(
    configPath(s.home),
    JSON.stringify({
      models: { providers: { 'my-openai': { baseUrl: 'https://api.openai.com/v1', apiKey: 'sk-1234567890', models: [{ id: 'm' }] } } },
    }),
  );
  await page.getByTestId('ai-retry').click();
  await failed.waitFor({ state: 'detached', ...WAIT });
  const mine = card(page, 'my-openai');
  await mine.waitFor(WAIT);
  assert.equal(await mine.getByTestId('provider-badge-custom').count(), 0, "OpenAI's own address");
  assert.match(await mine.getByTestId('provider-card-head').textContent(), /^🟢my-openai/);

  // In English no Chinese text is left on the page (the data here is ASCII).
  await page.evaluate(() => localStorage.setItem('ravlin-language', 'en'));
  await page.reload();
  await page.getByTestId('nav-ai').click();
  await mine.waitFor(WAIT);
  await page.getByTestId('ai-add-provider').click();
  await page.getByTestId('preset-custom').click();
  await page.getByTestId('dialog-name').fill('openai');
  await page.getByTestId('dialog-url').fill('https://elsewhere.example/v1');
  await page.getByTestId('dialog-custom-model').fill('x');
  await page.getByTestId('dialog-add-custom-model').click();
  await page.getByTestId('dialog-save').click();
  await page.getByTestId('conflict-box').waitFor();
  // The dialog sits over the page, on the document's body.
  const text = (await page.getByTestId('ai-page').innerText()) + (await page.getByTestId('provider-dialog').innerText());
  assert.doesNotMatch(text, /[\u3000-\u9fff\uff00-\uffef]/u, text);
  assert.match(text, /AI Model Config/);
  assert.match(text, /You are using the official provider name "openai" but with a custom API URL\./);
});
