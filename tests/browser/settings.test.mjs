// The settings page in Chromium against `ravlin-manager serve`: the language
// switch, the stored form and the removal of the tool.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { session } from './harness.mjs';

const WAIT = { timeout: 30000 };

async function openSettings(s) {
  await s.page.getByTestId('nav-settings').click();
  await s.page.getByTestId('settings-language').waitFor(WAIT);
}

test('English applies at once and survives a reload', async (t) => {
  const s = await session({ ravlin: true });
  t.after(() => s.done());
  const { page } = s;
  await s.open();
  await openSettings(s);
  const save = page.getByTestId('settings-save');
  assert.equal((await save.textContent()).trim(), '保存设置');
  assert.equal(await page.getByTestId('header-title').textContent(), '设置');

  await page.getByTestId('settings-language-select').selectOption('en');
  assert.equal((await save.textContent()).trim(), 'Save Settings');
  assert.equal(await page.getByTestId('header-title').textContent(), 'Settings');
  assert.match(await page.getByTestId('settings-identity').textContent(), /AI Assistant Name/);
  assert.equal(await page.evaluate(() => localStorage.getItem('ravlin-language')), 'en');

  await page.reload();
  await page.getByTestId('sidebar').waitFor(WAIT);
  await openSettings(s);
  assert.equal(await page.getByTestId('settings-language-select').inputValue(), 'en');
  assert.equal((await page.getByTestId('settings-save').textContent()).trim(), 'Save Settings');

  // A code the tables lack is replaced by the browser's language (zh-CN here):
  // the list, the texts and the document agree.
  await page.evaluate(() => localStorage.setItem('ravlin-language', 'fr'));
  await page.reload();
  await page.getByTestId('sidebar').waitFor(WAIT);
  await openSettings(s);
  assert.equal(await page.getByTestId('settings-language-select').inputValue(), 'zh');
  assert.equal((await page.getByTestId('settings-save').textContent()).trim(), '保存设置');
  assert.equal(await page.evaluate(() => localStorage.getItem('ravlin-language')), 'zh');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN');
});

test('the saved form is there after a reload and on disk', async (t) => {
  const s = await session({ ravlin: true });
  t.after(() => s.done());
  const { page } = s;
  await s.open();
  await openSettings(s);
  const name = page.getByTestId('settings-assistant-name');
  await page.waitForFunction(() => !document.querySelector('[data-testid=settings-assistant-name]')?.disabled, null, WAIT);
  assert.equal(await name.inputValue(), 'Ravlo');
  assert.equal(await page.getByTestId('settings-user-name').inputValue(), '主人');

  await name.fill('Claw');
  await page.getByTestId('settings-user-name').fill('Kim');
  await page.getByTestId('settings-timezone').selectOption('Europe/London');
  await page.getByTestId('settings-whitelist').click();
  const alerted = new Promise((resolve) => page.once('dialog', async (d) => { resolve(d.message()); await d.accept(); }));
  await page.getByTestId('settings-save').click();
  assert.equal(await alerted, '设置已保存！');

  const file = join(s.home.path, '.config', 'ravlin-manager', 'settings.json');
  const stored = JSON.parse(readFileSync(file, 'utf8'));
  assert.deepEqual(
    { ...stored, local_gateway_token: undefined },
    {
      assistant_name: 'Claw', user_name: 'Kim', timezone: 'Europe/London',
      whitelist_enabled: true, file_access_enabled: false, local_gateway_token: undefined,
    },
  );

  await page.reload();
  await page.getByTestId('sidebar').waitFor(WAIT);
  await openSettings(s);
  await page.waitForFunction(
    () => document.querySelector('[data-testid=settings-assistant-name]')?.value === 'Claw', null, WAIT);
  assert.equal(await page.getByTestId('settings-user-name').inputValue(), 'Kim');
  assert.equal(await page.getByTestId('settings-timezone').inputValue(), 'Europe/London');
  assert.equal(await page.getByTestId('settings-whitelist').getAttribute('aria-checked'), 'true');
  assert.equal(await page.getByTestId('settings-file-access').getAttribute('aria-checked'), 'false');
});

test('a settings file that cannot be read is shown, and saving says it failed', async (t) => {
  const s = await session({ ravlin: true });
  t.after(() => s.done());
  const { page } = s;
  mkdirSync(join(s.home.path, '.config', 'ravlin-manager', 'settings.json'), { recursive: true });
  await s.open();
  await openSettings(s);
  await page.getByTestId('settings-load-error').waitFor(WAIT);
  assert.match(await page.getByTestId('settings-load-error').textContent(), /^读取已保存的设置失败: 读取设置文件失败: /);
  const alerted = new Promise((resolve) => page.once('dialog', async (d) => { resolve(d.message()); await d.accept(); }));
  await page.getByTestId('settings-save').click();
  assert.match(await alerted, /^保存设置失败: 读取设置文件失败: /);
});

test('removing the tool closes the dialog after 2 s and brings the wizard back', async (t) => {
  const s = await session({ ravlin: true });
  t.after(() => s.done());
  const { page } = s;
  // npm removes the stand-in tool, as a real uninstall removes the command.
  s.home.standin('npm', [
    { args: ['view', 'ravlin', 'version'], stdout: '1.0.0\n' },
    { args: ['uninstall', '-g', 'ravlin'], stdout: 'removed 1 package\n', remove: [join(s.home.bin, 'ravlin')] },
  ], { exit: 1, stderr: 'offline\n' });
  await s.open();
  await page.getByTestId('status-card').waitFor(WAIT);
  await openSettings(s);

  await page.getByTestId('settings-uninstall').click();
  await page.getByTestId('uninstall-dialog').waitFor(WAIT);
  // Cancel leaves everything as it was.
  await page.getByTestId('uninstall-cancel').click();
  assert.equal(await page.getByTestId('uninstall-dialog').count(), 0);

  await page.getByTestId('settings-uninstall').click();
  await page.getByTestId('uninstall-confirm').click();
  const outcome = page.getByTestId('uninstall-outcome');
  await outcome.waitFor(WAIT);
  assert.equal(await outcome.getAttribute('data-success'), 'true');
  assert.match(await outcome.textContent(), /^Ravlin 已成功卸载！.*对话框将自动关闭\.\.\.$/s);
  // It stays while the outcome is read, then closes by itself.
  assert.equal(await page.getByTestId('uninstall-dialog').count(), 1);
  await page.getByTestId('uninstall-dialog').waitFor({ state: 'detached', ...WAIT });

  await page.getByTestId('nav-dashboard').click();
  await page.getByTestId('setup-wizard').waitFor(WAIT);
  assert.equal(await page.getByTestId('setup-ravlin-row').getAttribute('data-ok'), 'false');
});
