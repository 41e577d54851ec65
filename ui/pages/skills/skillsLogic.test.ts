import { describe, expect, it } from 'vitest';
import { fakeBridge } from '../../shell/testing/fakes';
import type { Call, SkillConfigField, SkillInfo } from '../../shell/commands';
import {
  badgeSource,
  configToSend,
  detailActions,
  filterSkills,
  formValuesFor,
  installCustom,
  installSkill,
  loadSkills,
  saveSettings,
  tabCounts,
  toggleOn,
  toggleSkill,
  uninstallSkill,
} from './skillsLogic';

function field(key: string, extra: Partial<SkillConfigField> = {}): SkillConfigField {
  return { key, label: key, field_type: 'text', placeholder: null, options: null, required: true, default_value: null, help_text: null, ...extra };
}

function skill(id: string, extra: Partial<SkillInfo> = {}): SkillInfo {
  return {
    id,
    name: id,
    description: '',
    icon: '🧩',
    source: 'official',
    version: null,
    author: null,
    package_name: null,
    ravhub_slug: null,
    installed: false,
    enabled: false,
    config_fields: [],
    config_values: {},
    docs_url: null,
    category: null,
    ...extra,
  };
}

// A small catalogue: one of each source, and one the core does not know.
const LIST = [
  skill('brave-search', { name: 'Brave Search', description: '使用 Brave Search API 进行网页搜索', source: 'builtin', category: '搜索' }),
  skill('web-tools', { name: 'Web Tools', description: '网页浏览、表单填写、数据提取', source: 'builtin', category: '工具' }),
  skill('voice-call', { name: 'Voice Call', description: '语音通话功能', category: '通讯', package_name: '@ravlin/voice-call' }),
  skill('github', { name: 'GitHub', description: 'GitHub 仓库管理、Issue、PR 操作', source: 'community', category: '开发', ravhub_slug: 'github' }),
  skill('coding-agent', { name: 'Coding Agent', description: '增强编程能力', source: 'community', category: '开发' }),
  skill('my-own', { name: 'Mine', description: 'hand made', source: 'custom', category: null }),
];

function recordingConsole() {
  const lines: unknown[][] = [];
  return { lines, error: (...args: unknown[]) => void lines.push(args) };
}

describe('shown list', () => {
  it.each([
    ['all, no search', 'all', '', ['brave-search', 'web-tools', 'voice-call', 'github', 'coding-agent', 'my-own']],
    ['GIT finds github by its id and name', 'all', 'GIT', ['github']],
    ['search is in the description', 'all', '网页', ['brave-search', 'web-tools']],
    ['search is in the category', 'all', '开发', ['github', 'coding-agent']],
    ['tab and search together', 'official', 'o', ['voice-call']],
    ['a search that matches another tab only', 'official', 'brave', []],
    ['a custom skill only under all', 'community', 'hand', []],
    ['blanks alone are no search', 'builtin', '  ', ['brave-search', 'web-tools']],
    ['a missing category matches nothing', 'all', 'null', []],
  ] as const)('%s', (_, filter, search, ids) => {
    expect(filterSkills(LIST, filter, search).map((s) => s.id)).toEqual(ids);
  });

  it('counts every tab over the whole list; the custom skill only in all', () => {
    expect(tabCounts(LIST)).toEqual({ all: 6, builtin: 2, official: 1, community: 2 });
  });

  it.each([
    ['builtin', 'builtin'],
    ['official', 'official'],
    ['community', 'community'],
    ['custom', 'custom'],
    ['something-else', 'custom'],
  ])('source %s has the %s badge', (source, badge) => {
    expect(badgeSource(source)).toBe(badge);
  });
});

describe('detail actions', () => {
  it.each([
    ['builtin: switch, no install button', { source: 'builtin', installed: true }, { button: null, showSwitch: true }],
    ['builtin listed as not installed still has its switch', { source: 'builtin', installed: false }, { button: null, showSwitch: true }],
    ['official, not installed', { source: 'official', installed: false }, { button: 'install', showSwitch: false }],
    ['community, installed', { source: 'community', installed: true }, { button: 'uninstall', showSwitch: true }],
    ['unknown source, installed', { source: 'custom', installed: true }, { button: 'uninstall', showSwitch: true }],
  ] as const)('%s', (_, extra, expected) => {
    expect(detailActions(skill('x', extra))).toEqual(expected);
  });
});

describe('settings form', () => {
  const fields = [
    field('apiKey', { field_type: 'password' }),
    field('region', { field_type: 'select', default_value: 'eu' }),
    field('verbose', { field_type: 'toggle' }),
    field('limit', { field_type: 'number', default_value: '10' }),
  ];

  it('shows stored values as text and fills the defaults of fields without one', () => {
    const s = skill('x', {
      config_fields: fields,
      config_values: { apiKey: 'k', verbose: true, limit: 25, gone: null, tags: ['a'], nested: { a: 1 } },
    });
    expect(formValuesFor(s)).toEqual({ apiKey: 'k', verbose: 'true', limit: '25', gone: '', region: 'eu' });
  });

  it('a toggle stored as the boolean true shows as on', () => {
    const values = formValuesFor(skill('x', { config_fields: [field('verbose', { field_type: 'toggle' })], config_values: { verbose: true } }));
    expect(values.verbose).toBe('true');
    expect(toggleOn(values.verbose)).toBe(true);
    expect(toggleOn('TRUE')).toBe(false);
    expect(toggleOn(undefined)).toBe(false);
  });

  it('an empty default fills nothing', () => {
    expect(formValuesFor(skill('x', { config_fields: [field('a', { default_value: '' })] }))).toEqual({});
  });

  it('sends non-empty texts, leaves cleared keys out and keeps values it has no text for', () => {
    const s = skill('x', { config_fields: fields, config_values: { tags: ['a', 'b'], nested: { a: 1 }, limit: 25 } });
    const values = formValuesFor(s);
    expect(configToSend(s, values)).toEqual({ tags: ['a', 'b'], nested: { a: 1 }, limit: '25', region: 'eu' });
    values.region = '';
    values.verbose = 'false';
    expect(configToSend(s, values)).toEqual({ tags: ['a', 'b'], nested: { a: 1 }, limit: '25', verbose: 'false' });
  });
});

describe('actions', () => {
  const github = LIST[3];
  const voice = LIST[2];

  it('loads the list, or an empty one with the error on the console', async () => {
    const out = recordingConsole();
    expect(await loadSkills(fakeBridge<Call>({ get_skills_list: [LIST] }).invoke, out)).toBe(LIST);
    expect(await loadSkills(fakeBridge<Call>({ get_skills_list: [new Error('读取失败')] }).invoke, out)).toEqual([]);
    expect(out.lines).toEqual([['获取技能列表失败:', '读取失败']]);
  });

  it('install, uninstall and save send the skill’s own values and name the skill on success', async () => {
    const bridge = fakeBridge<Call>({ install_skill: ['ok'], uninstall_skill: ['ok'], save_skill_config: ['ok'] });
    expect(await installSkill(bridge.invoke, github)).toEqual({ success: true, kind: 'installed', name: 'GitHub' });
    expect(await uninstallSkill(bridge.invoke, voice)).toEqual({ success: true, kind: 'uninstalled', name: 'Voice Call' });
    const s = skill('brave-search', { name: 'Brave Search', enabled: true, config_fields: [field('apiKey', { default_value: 'd' })] });
    expect(await saveSettings(bridge.invoke, s, formValuesFor(s))).toEqual({ success: true, kind: 'saved', name: 'Brave Search' });
    expect(bridge.calls).toEqual([
      ['install_skill', { skillId: 'github', packageName: null, ravhubSlug: 'github' }],
      ['uninstall_skill', { skillId: 'voice-call', packageName: '@ravlin/voice-call' }],
      ['save_skill_config', { skillId: 'brave-search', enabled: true, config: { apiKey: 'd' } }],
    ]);
  });

  it.each([
    ['install', installSkill],
    ['uninstall', uninstallSkill],
    ['save', (invoke: Call, s: SkillInfo) => saveSettings(invoke, s, {})],
  ] as const)('a failed %s shows the core’s message', async (_, action) => {
    const bridge = fakeBridge<Call>({
      install_skill: [new Error('安装失败: E404')],
      uninstall_skill: [new Error('安装失败: E404')],
      save_skill_config: [new Error('安装失败: E404')],
    });
    expect(await action(bridge.invoke, github)).toEqual({ success: false, message: '安装失败: E404' });
  });

  it('the switch sends the stored values, not the form, and the opposite state', async () => {
    const s = skill('linear', { enabled: true, installed: true, config_values: { apiKey: 'stored', n: [1] } });
    const bridge = fakeBridge<Call>({ save_skill_config: ['ok', new Error('写入失败')] });
    const out = recordingConsole();
    expect(await toggleSkill(bridge.invoke, s, out)).toBe(true);
    expect(bridge.calls[0]).toEqual(['save_skill_config', { skillId: 'linear', enabled: false, config: { apiKey: 'stored', n: [1] } }]);
    expect(await toggleSkill(bridge.invoke, s, out)).toBe(false);
    expect(out.lines).toEqual([['切换技能状态失败:', '写入失败']]);
  });

  it('a custom install sends the trimmed text and nothing for a blank one', async () => {
    const bridge = fakeBridge<Call>({ install_custom_skill: ['ok', new Error('安装失败: 404')] });
    expect(await installCustom(bridge.invoke, '  @scope/pkg \t', 'npm')).toEqual({ ok: true, source: '@scope/pkg' });
    expect(await installCustom(bridge.invoke, ' ./skill.zip ', 'local')).toEqual({ ok: false, error: '安装失败: 404' });
    expect(await installCustom(bridge.invoke, '   ', 'npm')).toBeNull();
    expect(bridge.calls).toEqual([
      ['install_custom_skill', { source: '@scope/pkg', sourceType: 'npm' }],
      ['install_custom_skill', { source: './skill.zip', sourceType: 'local' }],
    ]);
  });
});
