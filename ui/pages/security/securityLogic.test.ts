import { describe, expect, it, vi } from 'vitest';
import { createI18n } from '../../i18n';
import type { Call, FixResult, SecurityIssue } from '../../shell/commands';
import {
  bySeverity,
  EMPTY_SCAN,
  manualAdvice,
  repair,
  repaired,
  scan,
  scanned,
  severityCounts,
  showsManualCard,
  toggle,
} from './securityLogic';

const zh = createI18n('zh').t;

function issue(id: string, severity: SecurityIssue['severity'], fixable: boolean, extra: Partial<SecurityIssue> = {}): SecurityIssue {
  return {
    id,
    title: `${id} 标题`,
    description: `${id} 描述`,
    severity,
    fixable,
    fixed: false,
    category: 'auth',
    detail: `${id} 建议`,
    ...extra,
  };
}

const token = issue('no_gateway_token', 'high', true);
const https = issue('no_https', 'low', false);
const perms = issue('env_file_perms', 'medium', true);
const bind = issue('port_bind_all', 'high', false, { detail: null });

const answering = (value: unknown) => (async () => value) as unknown as Call;
const failing = (message: string) =>
  (async () => {
    throw message;
  }) as unknown as Call;

describe('a scan answer', () => {
  it('one fixable high and one manual low: first picked, lists split, advice numbers the low one', () => {
    const state = scanned([token, https]);
    expect(state.selected).toEqual(['no_gateway_token']);
    expect(bySeverity(state.issues)).toEqual({ high: [token], others: [https] });
    expect(showsManualCard(state)).toBe(true);
    expect(manualAdvice(state, zh)).toBe(
      [
        '以下风险项需要手动处理：',
        '',
        '1. [低风险] no_https 标题',
        '   no_https 描述',
        '   建议: no_https 建议',
        '',
        '通用安全建议：',
        '• 将 Ravlin 服务绑定到 127.0.0.1 而非 0.0.0.0',
        '• 避免在公网环境直接暴露 Ravlin 端口',
        '• 定期检查已安装技能库的源代码和权限声明',
        '• 为 Ravlin 设置 Gateway Token 身份验证',
        '• 使用反向代理（如 Nginx）并启用 HTTPS 访问',
        '• 限制 AI 对敏感目录和敏感操作的访问权限',
      ].join('\n'),
    );
  });

  it('numbers manual items in answer order, without a detail line where there is none', () => {
    const text = manualAdvice(scanned([https, token, bind]), zh);
    expect(text).toContain('1. [低风险] no_https 标题\n   no_https 描述\n   建议: no_https 建议\n\n2. [高风险] port_bind_all 标题\n   port_bind_all 描述\n\n通用安全建议：');
  });

  it('keeps answer order within a severity, medium before low among the others', () => {
    const low2 = issue('low2', 'low', false);
    const high2 = issue('high2', 'high', false);
    const { high, others } = bySeverity([https, token, perms, low2, high2]);
    expect(high.map((i) => i.id)).toEqual(['no_gateway_token', 'high2']);
    expect(others.map((i) => i.id)).toEqual(['env_file_perms', 'no_https', 'low2']);
    expect(severityCounts([https, token, low2])).toEqual([
      ['high', 1],
      ['low', 2],
    ]);
  });

  it('does not pick an issue already fixed, and a click cannot pick it', () => {
    const done = { ...perms, fixed: true };
    const state = scanned([token, done]);
    expect(state.selected).toEqual(['no_gateway_token']);
    expect(toggle(state, done)).toBe(state);
    expect(toggle(state, https)).toBe(state);
  });

  it('toggles fixable rows in click order', () => {
    let state = scanned([token, perms]);
    state = toggle(state, token);
    expect(state.selected).toEqual(['env_file_perms']);
    state = toggle(state, token);
    expect(state.selected).toEqual(['env_file_perms', 'no_gateway_token']);
  });

  it('with only fixable issues there is no manual card', () => {
    expect(showsManualCard(scanned([token, perms]))).toBe(false);
    expect(showsManualCard(EMPTY_SCAN)).toBe(false);
  });

  it('a failed scan leaves no verdict and tells the console', async () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await scan(failing('boom'))).toBeNull();
    expect(spy).toHaveBeenCalledWith('安全扫描失败:', 'boom');
    spy.mockRestore();
    expect((await scan(answering([token])))?.selected).toEqual(['no_gateway_token']);
  });
});

describe('a repair', () => {
  const outcome = (fixed: string[], failed: string[], manual: string | null = null): FixResult => ({
    success: failed.length === 0,
    message: 'm',
    fixed_ids: fixed,
    failed_ids: failed,
    manual_instructions: manual,
  });

  it('marks the fixed issue, drops it from the selection and sends the ids in selection order', async () => {
    let sent: unknown;
    const invoke = (async (_cmd: string, args: unknown) => {
      sent = args;
      return outcome(['no_gateway_token'], []);
    }) as unknown as Call;
    const before = toggle(toggle(scanned([token, perms, https]), token), token);
    expect(before.selected).toEqual(['env_file_perms', 'no_gateway_token']);
    const after = await repair(invoke, before, zh);
    expect(sent).toEqual({ issueIds: ['env_file_perms', 'no_gateway_token'] });
    expect(after.issues.find((i) => i.id === 'no_gateway_token')?.fixed).toBe(true);
    expect(after.issues.find((i) => i.id === 'env_file_perms')?.fixed).toBe(false);
    expect(after.selected).toEqual(['env_file_perms']);
    expect(toggle(after, after.issues[0])).toBe(after);
  });

  it('a manual text from the core replaces the built one entirely, an empty one does not', () => {
    const state = scanned([token, https]);
    const withText = repaired(state, outcome([], ['no_https'], '以下安全问题需要手动处理：\n• x'));
    expect(manualAdvice(withText, zh)).toBe('以下安全问题需要手动处理：\n• x');
    const again = repaired(withText, outcome(['no_gateway_token'], [], ''));
    expect(manualAdvice(again, zh)).toBe('以下安全问题需要手动处理：\n• x');
    expect(manualAdvice(repaired(state, outcome([], [], '')), zh)).toContain('1. [低风险] no_https 标题');
  });

  it('a failed call counts every selected id as failed and changes no issue', async () => {
    const state = scanned([token, perms]);
    const after = await repair(failing('bridge gone'), state, zh);
    expect(after.outcome).toEqual({
      success: false,
      message: '修复过程中发生错误: bridge gone',
      fixed_ids: [],
      failed_ids: ['no_gateway_token', 'env_file_perms'],
      manual_instructions: null,
    });
    expect(after.issues).toEqual(state.issues);
    expect(after.selected).toEqual(state.selected);
  });
});

describe('in English', () => {
  it('the built advice uses the English frame and the severity names', () => {
    const text = manualAdvice(scanned([https]), createI18n('en').t);
    expect(text.startsWith('These risks need to be handled by hand:\n\n1. [Low] no_https 标题')).toBe(true);
    expect(text).toContain('   Advice: no_https 建议');
    expect(text.split('\n').at(-1)).toBe('• Limit the AI’s access to sensitive folders and operations');
  });
});
