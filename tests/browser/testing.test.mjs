// The testing page in Chromium against `ravlin-manager serve`: the doctor's
// checks with their counters.
import assert from 'node:assert/strict';
import { writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { session } from './harness.mjs';

const WAIT = { timeout: 30000 };

test('a doctor run lists its checks under the counters', async (t) => {
  const s = await session({ ravlin: true });
  t.after(() => s.done());
  const { page } = s;
  // A document but no env file: one failed check besides the tool's own doctor.
  mkdirSync(join(s.home.path, '.ravlin'), { recursive: true });
  writeFileSync(join(s.home.path, '.ravlin', 'ravlin.json'), '{}');
  s.home.standin('ravlin', [
    { args: ['--version'], stdout: '1.0.0\n' },
    { args: ['doctor'], stdout: 'warning: invalid key gateway.foo\n' },
  ], { exit: 0 });

  await s.open();
  await page.getByTestId('nav-testing').click();
  await page.getByTestId('testing-empty').waitFor(WAIT);
  assert.equal(await page.getByTestId('testing-empty').textContent(), '点击"运行诊断"按钮开始检查系统状态');

  await page.getByTestId('run-diagnostics').click();
  await page.getByTestId('doctor-counters').waitFor(WAIT);
  assert.equal(await page.getByTestId('doctor-passed').textContent(), '3 项通过');
  assert.equal(await page.getByTestId('doctor-failed').textContent(), '2 项失败');
  const rows = page.getByTestId('doctor-check');
  assert.equal(await rows.count(), 5);
  assert.deepEqual(
    await rows.evaluateAll((els) => els.map((e) => e.dataset.passed)),
    ['true', 'true', 'true', 'false', 'false'],
  );
  assert.match(await rows.nth(3).textContent(), /环境变量文件不存在💡 请配置 AI API Key/);
  assert.match(await rows.nth(4).textContent(), /Ravlin Doctor.*invalid key gateway\.foo/);
  assert.equal(await page.getByTestId('testing-empty').count(), 0);
  assert.equal(await page.getByTestId('run-diagnostics').isEnabled(), true);
});
