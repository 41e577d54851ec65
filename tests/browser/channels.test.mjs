// The channels page in Chromium against `ravlin-manager serve`, the real core
// and a stand-in tool in a temporary HOME.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { session } from './harness.mjs';

const WAIT = { timeout: 30000 };

// Collects every alert and accepts it.
function alerts(page) {
  const seen = [];
  page.on('dialog', (d) => {
    seen.push(d.message());
    void d.accept();
  });
  return {
    seen,
    async next(count) {
      for (let i = 0; i < 300 && seen.length < count; i++) await new Promise((r) => setTimeout(r, 100));
      assert.ok(seen.length >= count, `alert ${count} never came: ${JSON.stringify(seen)}`);
      return seen[count - 1];
    },
  };
}

function calls(home, name) {
  const file = join(home.path, `${name}.calls.jsonl`);
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

async function openChannels(s) {
  await s.open();
  await s.page.getByTestId('nav-channels').click();
  await s.page.getByTestId('channel-list').waitFor(WAIT);
}

test('Telegram: save, test, then clear with confirmation', async (t) => {
  const s = await session();
  t.after(() => s.done());
  s.home.standin(
    'ravlin',
    [
      { args: ['--version'], stdout: '1.0.0\n' },
      { args: ['channels', 'status'], stdout: 'Channels:\n- Telegram default: enabled, configured, linked\n' },
      { args: ['message', 'send', '**'], stdout: '{"ok":true,"messageId":"9"}\n' },
    ],
    { exit: 0 },
  );
  const { page } = s;
  const dialogs = alerts(page);
  await openChannels(s);
  // Nothing is configured yet: nothing is selected.
  await page.getByTestId('channels-empty').waitFor(WAIT);
  assert.equal(await page.getByTestId('channel-item-telegram').getAttribute('data-configured'), 'false');

  await page.getByTestId('channel-item-telegram').click();
  await page.getByTestId('channel-detail').getByText('配置 Telegram').waitFor(WAIT);
  const token = page.getByTestId('channel-field-botToken');
  assert.equal(await token.getAttribute('type'), 'password');
  await token.fill('123:SECRET');
  await page.getByTestId('channel-field-userId').fill('12345');
  await page.getByTestId('channel-field-dmPolicy').selectOption('open');
  await page.getByTestId('channel-save').click();
  assert.equal(await dialogs.next(1), '渠道配置已保存！');

  const doc = JSON.parse(readFileSync(join(s.home.path, '.ravlin', 'ravlin.json'), 'utf8'));
  assert.deepEqual(doc.channels.telegram, { botToken: '123:SECRET', dmPolicy: 'open', enabled: true });
  assert.deepEqual(doc.plugins, { allow: ['telegram'], entries: { telegram: { enabled: true } } });
  const envPath = join(s.home.path, '.ravlin', 'env');
  assert.match(readFileSync(envPath, 'utf8'), /^export RAVLIN_TELEGRAM_USERID="12345"$/m);
  await page.waitForFunction(() => document.querySelector('[data-testid=channel-item-telegram]')?.dataset.configured === 'true', null, WAIT);

  await page.getByTestId('channel-test').click();
  const result = page.getByTestId('channel-result');
  await result.waitFor(WAIT);
  assert.equal(await result.getAttribute('data-success'), 'true');
  assert.equal(await page.getByTestId('channel-result-message').textContent(), 'telegram 测试消息已发送 (已链接)');
  const send = calls(s.home, 'ravlin').find((c) => c.args[0] === 'message');
  assert.deepEqual(send.args.slice(0, 6), ['message', 'send', '--channel', 'telegram', '--target', '12345']);

  // Clearing asks first; "取消" keeps everything.
  await page.getByTestId('channel-clear').click();
  await page.getByTestId('channel-clear-confirmation').getByText('确定清空？').waitFor(WAIT);
  await page.getByTestId('channel-clear-cancel').click();
  await page.getByTestId('channel-clear').waitFor(WAIT);
  assert.ok(JSON.parse(readFileSync(join(s.home.path, '.ravlin', 'ravlin.json'), 'utf8')).channels.telegram);

  await page.getByTestId('channel-clear').click();
  await page.getByTestId('channel-clear-confirm').click();
  await page.getByTestId('channel-result-message').filter({ hasText: 'Telegram 配置已清空' }).waitFor(WAIT);
  const cleared = JSON.parse(readFileSync(join(s.home.path, '.ravlin', 'ravlin.json'), 'utf8'));
  assert.deepEqual(cleared.channels, {});
  assert.deepEqual(cleared.plugins, { allow: [], entries: {} });
  assert.doesNotMatch(readFileSync(envPath, 'utf8'), /RAVLIN_TELEGRAM_USERID/);
  assert.equal(await page.getByTestId('channel-field-botToken').inputValue(), '');
  await page.waitForFunction(() => document.querySelector('[data-testid=channel-item-telegram]')?.dataset.configured === 'false', null, WAIT);
  assert.deepEqual(dialogs.seen, ['渠道配置已保存！']);
});

test('Feishu: the plugin is missing, one click installs it and its version shows', async (t) => {
  const s = await session();
  t.after(() => s.done());
  // A tool whose plugin list shows the plugin once it has been installed.
  const state = join(s.home.path, 'feishu-installed');
  const installs = join(s.home.path, 'installs');
  const ravlin = join(s.home.bin, 'ravlin');
  writeFileSync(
    ravlin,
    `#!/bin/sh
case "$1 $2" in
  "--version ") echo 1.0.0 ;;
  "plugins list") [ -f '${state}' ] && echo 'feishu 0.3.1 enabled' ; exit 0 ;;
  "plugins install") echo "$3" >>'${installs}'; touch '${state}'; echo installed ;;
esac
exit 0
`,
  );
  chmodSync(ravlin, 0o755);
  const { page } = s;
  const dialogs = alerts(page);
  await openChannels(s);
  await page.getByTestId('channel-item-feishu').click();
  const box = page.getByTestId('plugin-box');
  await page.waitForFunction(() => document.querySelector('[data-testid=plugin-box]')?.dataset.state === 'missing', null, WAIT);
  await box.getByText('需要安装飞书插件').waitFor();
  await box.getByText('ravlin plugins install @quillmoss/feishu').waitFor();

  await page.getByTestId('plugin-install').click();
  assert.equal(await dialogs.next(1), '飞书插件安装成功: feishu 0.3.1 enabled');
  await page.waitForFunction(() => document.querySelector('[data-testid=plugin-box]')?.dataset.state === 'installed', null, WAIT);
  assert.equal(await page.getByTestId('plugin-version').textContent(), 'feishu 0.3.1 enabled v0.3.1');
  assert.equal(readFileSync(installs, 'utf8'), '@quillmoss/feishu\n');

  // The form of the type, with its lists.
  await page.getByTestId('channel-field-requireMention').selectOption('false');
  await page.getByTestId('channel-field-appId').fill('cli_1');
  await page.getByTestId('channel-save').click();
  assert.equal(await dialogs.next(2), '渠道配置已保存！');
  const doc = JSON.parse(readFileSync(join(s.home.path, '.ravlin', 'ravlin.json'), 'utf8'));
  assert.deepEqual(doc.channels.feishu, { appId: 'cli_1', enabled: true, requireMention: false });
});
