// The agents page in Chromium against `ravlin-manager serve` and the real
// core, in a temporary HOME.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { session } from './harness.mjs';

const WAIT = { timeout: 30000 };

function configPath(home) {
  return join(home.path, '.ravlin', 'ravlin.json');
}
function readDoc(home) {
  return JSON.parse(readFileSync(configPath(home), 'utf8'));
}
function writeDoc(home, doc) {
  mkdirSync(join(home.path, '.ravlin'), { recursive: true });
  writeFileSync(configPath(home), typeof doc === 'string' ? doc : JSON.stringify(doc));
}

async function openAgents(s) {
  await s.open();
  await s.page.getByTestId('nav-agents').click();
  await s.page.getByTestId('agents-list').waitFor(WAIT);
}

const item = (page, id) => page.locator(`[data-testid=agent-item][data-agent-id="${id}"]`);

test('create, edit, make default and delete an agent', async (t) => {
  const s = await session();
  t.after(() => s.done());
  const { page, home } = s;
  await openAgents(s);

  // No document yet: the tool's main agent, the default, which cannot be deleted.
  assert.equal(await page.getByTestId('agent-item').count(), 1);
  assert.equal(await item(page, 'main').getByTestId('agent-crown').count(), 1);
  await page.getByTestId('agents-empty').waitFor();
  await item(page, 'main').click();
  await page.getByTestId('agent-editor').waitFor();
  assert.equal(await page.getByTestId('agent-default-badge').textContent(), '当前主 Agent');
  assert.equal(await page.getByTestId('agent-delete').count(), 0);

  // An id that exists in other case is refused in the dialog.
  await page.getByTestId('agents-new').click();
  await page.getByTestId('create-id').fill('Main');
  await page.getByTestId('create-name').fill('x');
  await page.getByTestId('create-submit').click();
  assert.equal(await page.getByTestId('create-message').textContent(), '该 ID 已存在');
  await page.getByTestId('create-id').fill('My Bot');
  assert.equal(await page.getByTestId('create-message').count(), 0, 'typing clears the message');
  await page.getByTestId('create-name').fill('研究员小李');
  await page.getByTestId('create-emoji-option').nth(4).click();
  await page.getByTestId('create-submit').click();

  // Listed and selected; the folder exists; main is kept before it.
  await item(page, 'my-bot').waitFor(WAIT);
  await page.locator('[data-testid=agent-editor][data-agent-id="my-bot"]').waitFor(WAIT);
  assert.equal(await page.getByTestId('create-dialog').count(), 0);
  assert.equal(await page.getByTestId('agent-workspace').inputValue(), '~/.ravlin/workspace-my-bot');
  assert.equal(await page.getByTestId('agent-mentions').inputValue(), '@my-bot');
  assert.ok(statSync(join(home.path, '.ravlin', 'workspace-my-bot')).isDirectory());
  let doc = readDoc(home);
  assert.deepEqual(doc.agents.list.map((a) => a.id), ['main', 'my-bot']);
  assert.deepEqual(doc.agents.list[1].identity, { emoji: '📊', name: '研究员小李' });
  assert.equal(await item(page, 'my-bot').getByTestId('agent-crown').count(), 0);

  // Model, a tool list with a trailing comma, a channel, the sandbox.
  await page.getByTestId('agent-model').fill('anthropic/claude-sonnet-4-5');
  await page.getByTestId('agent-tools-allow').fill('browser, read,');
  assert.equal(await page.getByTestId('agent-tools-allow').inputValue(), 'browser, read,', 'typed text kept');
  await page.getByTestId('agent-channel-telegram').click();
  assert.equal(await page.getByTestId('agent-channel-telegram').getAttribute('data-bound'), 'true');
  await page.getByTestId('agent-sandbox-all').click();
  await page.getByTestId('agent-save').click();
  await page.locator('[data-testid=agents-result][data-success=true]').waitFor(WAIT);
  assert.equal(await page.getByTestId('agents-result').textContent(), '研究员小李 已保存');
  doc = readDoc(home);
  const saved = doc.agents.list.find((a) => a.id === 'my-bot');
  assert.equal(saved.model, 'anthropic/claude-sonnet-4-5');
  assert.deepEqual(saved.tools, { allow: ['browser', 'read'] });
  assert.deepEqual(saved.sandbox, { mode: 'all' });
  assert.deepEqual(doc.bindings, [{ agentId: 'my-bot', match: { channel: 'telegram' } }]);
  assert.equal(await page.getByTestId('agent-tools-allow').inputValue(), 'browser, read', 'the reloaded record shown');
  assert.equal(await item(page, 'my-bot').getByTestId('agent-chip').textContent(), '✈️ telegram');

  // The crown moves; an unsaved name is dropped.
  await page.getByTestId('agent-name').fill('unsaved');
  await page.getByTestId('agent-set-default').click();
  await page.getByTestId('agent-default-badge').waitFor(WAIT);
  assert.equal(await page.getByTestId('agent-name').inputValue(), '研究员小李');
  await item(page, 'my-bot').getByTestId('agent-crown').waitFor(WAIT);
  assert.equal(await item(page, 'main').getByTestId('agent-crown').count(), 0);
  doc = readDoc(home);
  assert.deepEqual(doc.agents.list.map((a) => [a.id, a.default ?? false]), [['main', false], ['my-bot', true]]);

  // Delete: gone from the list and the document; the result stays in view.
  await page.getByTestId('agent-delete').click();
  await item(page, 'my-bot').waitFor({ state: 'detached', ...WAIT });
  await page.getByTestId('agents-empty').waitFor(WAIT);
  assert.equal(await page.getByTestId('agents-result').textContent(), '研究员小李 已删除');
  doc = readDoc(home);
  assert.deepEqual(doc.agents.list.map((a) => a.id), ['main']);
  assert.deepEqual(doc.bindings, []);
  assert.ok(existsSync(join(home.path, '.ravlin', 'workspace-my-bot')), 'the workspace stays on disk');
  // With no agent marked, the listing marks the first one.
  assert.equal(await item(page, 'main').getByTestId('agent-crown').count(), 1);
});

test('an unusable document: the reason shows, nothing is written', async (t) => {
  const s = await session();
  t.after(() => s.done());
  const { page, home } = s;
  const text = '{"agents":{"list":{"id":"a"}}}';
  writeDoc(home, text);
  await openAgents(s);
  await page.getByTestId('agents-new').click();
  await page.getByTestId('create-id').fill('helper');
  await page.getByTestId('create-name').fill('Helper');
  await page.getByTestId('create-submit').click();
  await page.locator('[data-testid=agents-result][data-success=false]').waitFor(WAIT);
  assert.equal(await page.getByTestId('agents-result').textContent(), '配置文件格式无效: agents.list 不是 JSON 数组');
  assert.equal(readFileSync(configPath(home), 'utf8'), text);

  // A document that cannot be read at all: an empty list and why.
  writeDoc(home, '{"agents":');
  await page.reload();
  await page.getByTestId('nav-agents').click();
  await page.getByTestId('agents-load-error').waitFor(WAIT);
  assert.match(await page.getByTestId('agents-load-error').textContent(), /^获取 Agent 列表失败: 解析配置文件失败: /);
  assert.equal(await page.getByTestId('agent-item').count(), 0);
});

test('in English the page speaks English', async (t) => {
  const s = await session();
  t.after(() => s.done());
  const { page, home } = s;
  writeDoc(home, { agents: { list: [{ id: 'main', identity: { name: 'Boss' } }] } });
  await s.open();
  await page.evaluate(() => localStorage.setItem('ravlin-language', 'en'));
  await page.reload();
  await page.getByTestId('nav-agents').click();
  await page.getByTestId('agents-list').waitFor(WAIT);
  assert.equal(await page.getByTestId('agents-new').textContent(), 'New Virtual Employee');
  await item(page, 'main').click();
  const editor = page.getByTestId('agent-editor');
  await editor.waitFor();
  for (const text of ['Identity', 'Model', 'Channel Bindings', 'Tool Permissions', 'Advanced', 'Current Main Agent', 'Feishu', 'Save'])
    assert.equal(await editor.getByText(text, { exact: true }).count(), 1, text);
  assert.equal(await editor.getByText(/[\u4e00-\u9fff]/).count(), 0, 'no Chinese text left in the editor');
});
