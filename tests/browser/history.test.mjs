// The configuration history in Chromium against `ravlin-manager serve`:
// change a provider on the AI page, see the change (secrets masked) on the
// settings page, restore the version before it.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { session } from './harness.mjs';

const WAIT = { timeout: 30000 };

test('change a provider, see the diff, restore', async (t) => {
  const s = await session();
  t.after(() => s.done());
  const { page } = s;
  const file = join(s.home.path, '.ravlin', 'ravlin.json');
  mkdirSync(join(s.home.path, '.ravlin'), { recursive: true });
  // Written by hand, in a form the manager would not write: a restore gives back these very bytes.
  const original =
    '{"models":{"providers":{"myproxy":{"baseUrl":"https://a.example.com/v1","apiKey":"sk-test-original-1234567890",' +
    '"api":"openai-completions","models":[{"id":"gpt-4o","name":"GPT-4o"}]}}}}\n';
  writeFileSync(file, original);

  await s.open();
  await page.getByTestId('nav-ai').click();
  const card = page.locator('[data-testid=provider-card][data-name="myproxy"]');
  await card.waitFor(WAIT);
  await card.getByTestId('provider-edit').click();
  const dialog = page.getByTestId('provider-dialog');
  await dialog.waitFor();
  await page.getByTestId('dialog-url').fill('https://b.example.com/v1');
  await page.getByTestId('dialog-key').fill('sk-test-changed-0987654321');
  await page.getByTestId('dialog-save').click();
  await dialog.waitFor({ state: 'detached', ...WAIT });
  assert.equal(JSON.parse(readFileSync(file, 'utf8')).models.providers.myproxy.baseUrl, 'https://b.example.com/v1');

  await page.getByTestId('nav-settings').click();
  const history = page.getByTestId('settings-history');
  await history.waitFor(WAIT);
  const newest = history.getByTestId('history-version').first();
  await newest.waitFor(WAIT);
  assert.equal(await newest.getAttribute('data-by'), 'save_provider');
  assert.match(await newest.textContent(), /保存 AI 提供商/);
  await newest.click();

  const diff = page.getByTestId('history-diff');
  await diff.getByTestId('history-change').waitFor(WAIT);
  const items = diff.getByTestId('history-change-item');
  const texts = await items.allTextContents();
  const url = texts.find((x) => x.includes('models.providers.myproxy.baseUrl'));
  assert.ok(url, texts.join('\n'));
  assert.match(url, /此版本https:\/\/a\.example\.com\/v1当前https:\/\/b\.example\.com\/v1/);
  const key = texts.find((x) => x.includes('models.providers.myproxy.apiKey'));
  assert.ok(key, texts.join('\n'));
  assert.match(key, /已修改密钥已隐藏此版本\*\*\*当前\*\*\*/);
  const shown = await page.locator('body').textContent();
  assert.ok(!shown.includes('sk-test-original') && !shown.includes('sk-test-changed'), 'no key on the page');

  const confirmed = new Promise((resolve) => page.once('dialog', async (d) => { resolve(d.message()); await d.accept(); }));
  await diff.getByTestId('history-restore').click();
  assert.match(await confirmed, /将 ravlin\.json 恢复为版本 #\d+？/);
  await diff.getByTestId('history-notice').waitFor(WAIT);
  assert.equal(await diff.getByTestId('history-notice').textContent(), '已恢复。之前的内容已保存为新的历史版本。');
  assert.equal(readFileSync(file, 'utf8'), original);
  await diff.getByTestId('history-identical').waitFor(WAIT);
  await page.waitForFunction(
    () => document.querySelector('[data-testid=history-version]')?.getAttribute('data-by') === 'restore_config_version',
    null,
    WAIT,
  );
  assert.equal(await diff.getByTestId('history-restore').isDisabled(), true);
});
