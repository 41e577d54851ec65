// Several machines in Chromium against `ravlin-manager serve`: add a host,
// switch to it, see its state and its own settings, switch back.
//
// "The other machine" is reached through a stand-in `ssh` found first on the
// manager's PATH, which runs the built manager's bridge here with another
// HOME. The page's flow (routing every call by host, the switcher, the
// overview) is what this test is about; the real OpenSSH transport is tested
// against a real sshd under the ctest label `ssh`, which needs root to add a
// throw-away user.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { MANAGER, session } from './harness.mjs';

const WAIT = { timeout: 30000 };

function otherMachine() {
  const root = mkdtempSync(join(tmpdir(), 'ravlin-other-'));
  const home = join(root, 'home');
  const config = join(home, '.config', 'ravlin-manager');
  mkdirSync(config, { recursive: true });
  writeFileSync(join(config, 'settings.json'), JSON.stringify({ assistant_name: 'Remote Ravlo' }));
  const bin = join(root, 'bin');
  mkdirSync(bin);
  // Whatever ssh is asked, the remote command is the bridge: run it with that HOME.
  writeFileSync(
    join(bin, 'ssh'),
    `#!/bin/sh\nexec env HOME='${home}' XDG_CONFIG_HOME='${home}/.config' '${MANAGER}' bridge\n`,
  );
  chmodSync(join(bin, 'ssh'), 0o755);
  return { home, bin, cleanup: () => rmSync(root, { recursive: true, force: true }) };
}

async function assistantName(page) {
  await page.getByTestId('nav-settings').click();
  const name = page.getByTestId('settings-assistant-name');
  await name.waitFor(WAIT);
  await page.waitForFunction(() => {
    const input = document.querySelector('[data-testid=settings-assistant-name]');
    return input && !input.disabled && input.value !== '';
  }, null, WAIT);
  return name.inputValue();
}

test('add a host, switch to it, see its state and settings, switch back', async (t) => {
  const other = otherMachine();
  const s = await session({ pathFront: other.bin });
  t.after(async () => {
    await s.done();
    other.cleanup();
  });
  const { page } = s;
  await s.open();
  assert.equal(await assistantName(page), 'Ravlo');

  await page.getByTestId('host-switcher-manage').click();
  await page.getByTestId('hosts-page').waitFor(WAIT);
  await page.getByTestId('host-name').fill('box');
  await page.getByTestId('host-ssh').fill('me@box.example:2222');
  await page.getByTestId('host-save').click();
  await page.getByTestId('host-row-box').waitFor(WAIT);
  // The overview asks the new host for its gateway.
  await page.waitForFunction(
    () => document.querySelector('[data-testid=host-state-box]')?.dataset.state === 'stopped',
    null,
    WAIT,
  );
  assert.equal(await page.getByTestId('host-state-box').textContent(), '网关未启动');
  await page.getByTestId('host-test-box').click();
  await page.getByTestId('host-test-result-box').waitFor(WAIT);
  assert.match(await page.getByTestId('host-test-result-box').textContent(), /已连接 · ravlin-manager \d+\.\d+\.\d+/);
  const saved = JSON.parse(readFileSync(join(s.home.path, '.config', 'ravlin-manager', 'settings.json'), 'utf8'));
  assert.deepEqual(saved.hosts, [{ name: 'box', ssh: 'me@box.example:2222' }]);

  // Switch from the sidebar: every page now shows that host.
  await page.getByTestId('host-switcher-select').selectOption('box');
  assert.equal(await assistantName(page), 'Remote Ravlo');
  assert.equal(await page.getByTestId('sidebar-status-text').textContent(), '服务未启动');

  // A change goes to that host only.
  await page.getByTestId('settings-assistant-name').fill('Changed There');
  await page.getByTestId('settings-save').click();
  const remoteSettings = () => JSON.parse(readFileSync(join(other.home, '.config', 'ravlin-manager', 'settings.json'), 'utf8'));
  for (let i = 0; i < 100 && remoteSettings().assistant_name !== 'Changed There'; i++) await page.waitForTimeout(100);
  const remote = remoteSettings();
  assert.equal(remote.assistant_name, 'Changed There');
  assert.equal(remote.hosts, undefined);

  // A reload stays on the host; switching back shows this machine again.
  await page.reload();
  await page.getByTestId('sidebar').waitFor(WAIT);
  assert.equal(await page.getByTestId('host-switcher-select').inputValue(), 'box');
  await page.getByTestId('host-switcher-select').selectOption('local');
  assert.equal(await assistantName(page), 'Ravlo');
  const here = JSON.parse(readFileSync(join(s.home.path, '.config', 'ravlin-manager', 'settings.json'), 'utf8'));
  assert.equal(here.assistant_name, undefined);
});
