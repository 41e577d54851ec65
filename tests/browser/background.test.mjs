// The background switches of the settings page in Chromium against
// `ravlin-manager serve`, with stand-in systemctl and loginctl on its search
// path and no desktop session bus (so no tray).
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { session, STANDIN } from './harness.mjs';

const WAIT = { timeout: 30000 };

// A folder of stand-in system tools put first on the search path the
// manager is started with.
function systemTools() {
  const dir = mkdtempSync(join(tmpdir(), 'ravlin-system-'));
  const before = process.env.PATH;
  process.env.PATH = `${dir}:${before}`;
  const tool = (name, rules, fallback) => {
    const target = join(dir, name);
    copyFileSync(STANDIN, target);
    chmodSync(target, 0o755);
    const doc = { record: join(dir, `${name}.calls.jsonl`), rules };
    if (fallback) doc.fallback = fallback;
    writeFileSync(target + '.rules', JSON.stringify(doc, null, 2));
  };
  return {
    dir,
    tool,
    verbs: () =>
      readFileSync(join(dir, 'systemctl.calls.jsonl'), 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((l) => JSON.parse(l).args[1])
        .filter((v) => ['daemon-reload', 'enable', 'disable', 'start', 'stop', 'reset-failed'].includes(v)),
    restore() {
      process.env.PATH = before;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// A user instance whose `show` answers from a state file that enable and
// disable rewrite (`failed`: a unit systemd gave up on after five restarts).
function systemd(tools, home, { enableFails = false, failed = false } = {}) {
  const state = join(tools.dir, 'unit.state');
  const active = failed
    ? 'ActiveState=failed\nSubState=failed\nResult=exit-code\nExecMainCode=1\nExecMainStatus=1\nNRestarts=5'
    : 'ActiveState=inactive\nSubState=dead\nResult=success\nExecMainCode=0\nExecMainStatus=0\nNRestarts=0';
  const show = (fileState) => ({
    path: state,
    content: `LoadState=loaded\nFragmentPath=${home}/.config/systemd/user/ravlin-gateway.service\nUnitFileState=${fileState}\n${active}\nMainPID=0\n`,
  });
  if (failed) writeFileSync(state, show('enabled').content);
  tools.tool('systemctl', [
    { args: ['--user', 'is-system-running'], stdout: 'running\n' },
    { args: ['--user', 'show', 'ravlin-gateway.service', '**'], stdout_from: state },
    // Reading the unit file loads it (not enabled yet).
    { args: ['--user', 'daemon-reload'], files: [show('disabled')] },
    enableFails
      ? { args: ['--user', 'enable', 'ravlin-gateway.service'], stderr: 'Access denied\n', exit: 1 }
      : { args: ['--user', 'enable', 'ravlin-gateway.service'], files: [show('enabled')] },
    { args: ['--user', 'disable', 'ravlin-gateway.service'], files: [show('disabled')] },
    { args: ['--user', 'stop', 'ravlin-gateway.service'] },
  ]);
  tools.tool('loginctl', [{ args: ['show-user', '*', '--property=Linger', '--value'], stdout: 'no\n' }]);
}

async function openSettings(s) {
  await s.page.getByTestId('nav-settings').click();
  await s.page.getByTestId('settings-background').waitFor(WAIT);
  // Read back once the switches are enabled or carry a reason.
  await s.page.waitForFunction(() => !document.querySelector('[data-testid=settings-bg-login]')?.disabled, null, WAIT);
}

const checked = async (page, id) => (await page.getByTestId(id).getAttribute('aria-checked')) === 'true';

test('the switches show what the system holds, change it, and say why one cannot be used', async (t) => {
  const tools = systemTools();
  const s = await session({ ravlin: true });
  t.after(async () => {
    await s.done();
    tools.restore();
  });
  systemd(tools, s.home.path);
  const { page } = s;
  const unit = join(s.home.path, '.config', 'systemd', 'user', 'ravlin-gateway.service');
  const entry = join(s.home.path, '.config', 'autostart', 'app.ravlin.Manager.desktop');
  await s.open();
  await openSettings(s);

  assert.equal(await checked(page, 'settings-bg-keep'), false);
  assert.equal(await checked(page, 'settings-bg-login'), false);
  assert.equal(await checked(page, 'settings-bg-tray'), false);
  // No desktop session here: the tray switch cannot be on, and says why.
  assert.equal(await page.getByTestId('settings-bg-tray').isDisabled(), true);
  assert.equal(await page.getByTestId('settings-bg-tray-reason').textContent(), '不可用：桌面会话中没有系统托盘，关闭窗口会退出程序');

  await page.getByTestId('settings-bg-keep').click();
  await page.waitForFunction(() => document.querySelector('[data-testid=settings-bg-keep]')?.getAttribute('aria-checked') === 'true', null, WAIT);
  assert.ok(existsSync(unit));
  assert.deepEqual(tools.verbs(), ['daemon-reload', 'enable']);
  // Without linger the gateway ends with the session: the page says so.
  assert.match(await page.getByTestId('settings-bg-keep-info').textContent(), /loginctl enable-linger/);

  await page.getByTestId('settings-bg-login').click();
  await page.waitForFunction(() => document.querySelector('[data-testid=settings-bg-login]')?.getAttribute('aria-checked') === 'true', null, WAIT);
  assert.match(readFileSync(entry, 'utf8'), /^Exec=.*ravlin-manager$/m);

  // Read back on every visit: an entry removed behind the page's back shows as off.
  unlinkSync(entry);
  await page.reload();
  await page.getByTestId('sidebar').waitFor(WAIT);
  await openSettings(s);
  assert.equal(await checked(page, 'settings-bg-keep'), true);
  assert.equal(await checked(page, 'settings-bg-login'), false);

  await page.getByTestId('settings-bg-keep').click();
  await page.waitForFunction(() => document.querySelector('[data-testid=settings-bg-keep]')?.getAttribute('aria-checked') === 'false', null, WAIT);
  assert.equal(existsSync(unit), false);
  assert.deepEqual(tools.verbs(), ['daemon-reload', 'enable', 'disable', 'daemon-reload']);

  // In English every text of the card is English.
  await page.getByTestId('nav-settings').click();
  await page.getByTestId('settings-language-select').selectOption('en');
  const card = await page.getByTestId('settings-background').textContent();
  assert.match(card, /Running in the Background.*Keep the gateway running.*Start the manager at login.*Keep running when the window closes/s);
  assert.match(card, /Unavailable: the desktop session has no system tray, so closing the window quits/);
});

test('a change that fails says why and leaves the switch as the system holds it', async (t) => {
  const tools = systemTools();
  const s = await session({ ravlin: true });
  t.after(async () => {
    await s.done();
    tools.restore();
  });
  systemd(tools, s.home.path, { enableFails: true });
  const { page } = s;
  await s.open();
  await openSettings(s);
  await page.getByTestId('settings-bg-keep').click();
  const error = page.getByTestId('settings-bg-error');
  await error.waitFor(WAIT);
  assert.equal(await error.textContent(), '更改失败，没有做任何改动: systemctl --user enable 失败: Access denied');
  assert.equal(await checked(page, 'settings-bg-keep'), false);
  assert.equal(existsSync(join(s.home.path, '.config', 'systemd', 'user', 'ravlin-gateway.service')), false);
});

test('a gateway systemd gave up on is named on the dashboard and under the switch', async (t) => {
  const tools = systemTools();
  const s = await session({ ravlin: true });
  t.after(async () => {
    await s.done();
    tools.restore();
  });
  systemd(tools, s.home.path, { failed: true });
  const units = join(s.home.path, '.config', 'systemd', 'user');
  mkdirSync(units, { recursive: true });
  writeFileSync(join(units, 'ravlin-gateway.service'), '# Written by Ravlin Manager while keep-alive is on\n[Service]\n');
  const { page } = s;
  const said = 'systemd 重启网关 5 次后已放弃（最后一次退出：status=1）。启动网关时会先清除失败状态。';
  await s.open();
  const failure = page.getByTestId('status-failure');
  await failure.waitFor(WAIT);
  assert.equal(await failure.textContent(), said);
  await openSettings(s);
  assert.equal(await checked(page, 'settings-bg-keep'), true);
  assert.equal(await page.getByTestId('settings-bg-keep-warning').textContent(), said);
});
