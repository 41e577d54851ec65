// The security page in Chromium against `ravlin-manager serve`: a scan, the
// pre-selected repair and what it changes on disk.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { session } from './harness.mjs';

const WAIT = { timeout: 30000 };

test('an env file readable by others is repaired from the page', async (t) => {
  const s = await session({ ravlin: true });
  t.after(() => s.done());
  const { page } = s;
  // No socket listing from this machine's own tools.
  s.home.standin('netstat', [], { exit: 1 });
  s.home.standin('ss', [], { exit: 1 });
  const env = join(s.home.path, '.ravlin', 'env');
  mkdirSync(join(s.home.path, '.ravlin'), { recursive: true });
  writeFileSync(env, 'export RAVLIN_GATEWAY_TOKEN="rvm-1-2"\nexport KEY="v"\n');
  chmodSync(env, 0o644);

  await s.open();
  await page.getByTestId('nav-security').click();
  await page.getByTestId('security-warning').waitFor(WAIT);
  assert.equal(await page.getByTestId('security-results').count(), 0);

  await page.getByTestId('security-scan').click();
  await page.getByTestId('security-results').waitFor(WAIT);
  const perms = page.locator('[data-testid=security-issue][data-id=env_file_perms]');
  assert.equal(await perms.getAttribute('data-selected'), 'true');
  assert.match(await perms.textContent(), /环境变量文件权限过宽中风险~\/\.ravlin\/env 文件权限为 644/);
  const https = page.locator('[data-testid=security-issue][data-id=no_https]');
  assert.match(await https.textContent(), /需手动处理/);
  assert.equal(await page.locator('[data-testid=security-issue][data-id=no_gateway_token]').count(), 0);
  assert.equal((await page.getByTestId('security-fix').textContent()).trim(), '一键修复 (1 项)');
  assert.match(await page.getByTestId('security-manual-text').textContent(), /^以下风险项需要手动处理：\n\n1\. /);

  // A manual row cannot be picked.
  await https.click();
  assert.equal(await https.getAttribute('data-selected'), 'false');

  await page.getByTestId('security-fix').click();
  await page.getByTestId('security-fix-outcome').waitFor(WAIT);
  assert.equal(await page.getByTestId('security-fix-outcome').getAttribute('data-success'), 'true');
  assert.match(await page.getByTestId('security-fix-outcome').textContent(), /成功修复 1 个安全问题已修复 1 项/);
  assert.equal(await perms.getAttribute('data-fixed'), 'true');
  assert.equal(await perms.getByTestId('security-issue-badge').textContent(), '已修复');
  assert.equal((await page.getByTestId('security-fix').textContent()).trim(), '一键修复');
  assert.equal(await page.getByTestId('security-fix').isDisabled(), true);
  assert.equal(statSync(env).mode & 0o777, 0o600);
  assert.equal(readFileSync(env, 'utf8'), 'export RAVLIN_GATEWAY_TOKEN="rvm-1-2"\nexport KEY="v"\n');

  // A new scan forgets the repair and no longer finds the file.
  await page.getByTestId('security-rescan').click();
  await page.getByTestId('security-results').waitFor(WAIT);
  await page.locator('[data-testid=security-issue][data-id=no_https]').waitFor(WAIT);
  assert.equal(await perms.count(), 0);
  assert.equal(await page.getByTestId('security-fix-outcome').count(), 0);
});
