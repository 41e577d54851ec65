import { describe, expect, it } from 'vitest';
import { quietLogger } from '../../shell/testing/fakes';
import { createI18n } from '../../i18n';
import type { Call, DoctorCheck } from '../../shell/commands';
import { countChecks, runDiagnostics } from './testingLogic';

const check = (name: string, passed: boolean): DoctorCheck => ({ name, passed, message: 'm', suggestion: null });

const quiet = () => quietLogger('Testing');

describe('doctor run', () => {
  it('five checks with two failed count 3 passed and 2 failed, and are logged', async () => {
    const checks = [check('a', true), check('b', false), check('c', true), check('d', false), check('e', true)];
    const { store, log } = quiet();
    const invoke = (async () => checks) as unknown as Call;
    const result = await runDiagnostics(invoke, log, createI18n('zh').t);
    expect(result).toEqual(checks);
    expect(countChecks(result)).toEqual({ total: 5, passed: 3, failed: 2 });
    expect(store.getAll().map((e) => [e.level, e.module, e.message])).toEqual([
      ['info', 'Testing', '👆 用户操作: 运行系统诊断'],
      ['info', 'Testing', '开始系统诊断...'],
      ['info', 'Testing', '诊断完成，共 5 项检查'],
      ['debug', 'Testing', '📊 状态变化: 诊断结果'],
    ]);
    expect(store.getAll()[3].args).toEqual([{ total: 5, passed: 3, failed: 2 }]);
  });

  it('none failed counts no failures', () => {
    expect(countChecks([check('a', true)])).toEqual({ total: 1, passed: 1, failed: 0 });
  });

  it.each([
    ['zh', '诊断执行', '请检查 Ravlin 是否正确安装'],
    ['en', 'Diagnostics', 'Please check if Ravlin is properly installed'],
  ])('a failed call becomes one failed check (%s)', async (lng, name, suggestion) => {
    const { store, log } = quiet();
    const invoke = (async () => {
      throw '找不到 ravlin 命令';
    }) as unknown as Call;
    const result = await runDiagnostics(invoke, log, createI18n(lng).t);
    expect(result).toEqual([{ name, passed: false, message: '找不到 ravlin 命令', suggestion }]);
    expect(countChecks(result)).toEqual({ total: 1, passed: 0, failed: 1 });
    expect(store.getAll().at(-1)?.message).toBe('诊断执行失败');
    expect(store.getAll().at(-1)?.level).toBe('error');
  });
});
