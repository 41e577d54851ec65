import { describe, expect, it } from 'vitest';
import { fakeBridge, quietLogger } from '../../shell/testing/fakes';
import type { ConfiguredProvider, ProviderPreset, SuggestedModel } from '../../shell/commands';
import {
  addressConflict,
  dialogReducer,
  formComplete,
  hasCustomAddress,
  initialDialogState,
  loadAiData,
  modelEntries,
  officialMatch,
  presetSelection,
  saveDecision,
  saveProvider,
  setPrimaryModel,
  suggestedName,
  testConnection,
  type DialogAction,
  type DialogState,
  type Invoke,
} from './aiLogic';

const model = (id: string, recommended = false, extra: Partial<SuggestedModel> = {}): SuggestedModel => ({
  id,
  name: `Name of ${id}`,
  description: null,
  context_window: 100000,
  max_tokens: 4000,
  recommended,
  ...extra,
});

const preset = (id: string, url: string | null, models: SuggestedModel[], extra: Partial<ProviderPreset> = {}): ProviderPreset => ({
  id,
  name: `Preset ${id}`,
  icon: '🟣',
  default_base_url: url,
  api_type: 'openai-completions',
  suggested_models: models,
  requires_api_key: true,
  docs_url: null,
  ...extra,
});

// A small table in the real one's order: openai comes before openrouter.
const PRESETS = [
  preset('anthropic', 'https://api.anthropic.com', [model('opus', true), model('sonnet')], { api_type: 'anthropic-messages' }),
  preset('openai', 'https://api.openai.com/v1', [model('gpt-4o', true), model('gpt-4o-mini', true)]),
  preset('glm', 'https://open.bigmodel.cn/api/paas/v4', [model('glm-4'), model('glm-5')]),
  preset('openrouter', 'https://openrouter.ai/api/v1', [model('anthropic/claude', true)]),
  preset('bare', '', []),
];
const byId = (id: string) => PRESETS.find((p) => p.id === id)!;

const configured = (name: string, base_url: string, extra: Partial<ConfiguredProvider> = {}): ConfiguredProvider => ({
  name,
  base_url,
  api_key_masked: null,
  has_api_key: false,
  models: [],
  ...extra,
});

const run = (state: DialogState, ...actions: DialogAction[]) => actions.reduce(dialogReducer, state);
const adding = () => initialDialogState(null, PRESETS);

describe('official match and the custom-address badge', () => {
  it.each([
    ['anthropic', 'anthropic'],
    ['my-openai', 'openai'],
    ['openrouter-openai', 'openai'], // the first preset in list order wins
    ['openrouter', 'openrouter'],
    ['something', undefined],
  ])('%s belongs to %s', (name, id) => {
    expect(officialMatch(name, PRESETS)?.id).toBe(id);
  });

  it.each([
    ['my-openai', 'https://api.openai.com/v1', false],
    ['my-openai', 'https://proxy.example/v1', true],
    ['bare-1', 'https://anything', false], // the match has no address of its own
    ['mine', 'https://anything', false],
  ])('%s at %s: custom %s', (name, url, custom) => {
    expect(hasCustomAddress(configured(name, url), PRESETS)).toBe(custom);
  });
});

describe('preset choice', () => {
  it.each([
    ['two recommended: exactly those', 'openai', ['gpt-4o', 'gpt-4o-mini']],
    ['one recommended', 'anthropic', ['opus']],
    ['none recommended: the first', 'glm', ['glm-4']],
    ['no suggestions: nothing', 'bare', []],
  ])('%s', (_, id, selected) => {
    expect(presetSelection(byId(id))).toEqual(selected);
  });

  it('fills the form from the preset and moves on', () => {
    const s = run(adding(), { type: 'setApiKey', value: 'kept' }, { type: 'choosePreset', preset: byId('anthropic') });
    expect(s).toMatchObject({
      step: 'configure',
      name: 'anthropic',
      baseUrl: 'https://api.anthropic.com',
      apiType: 'anthropic-messages',
      selected: ['opus'],
      apiKey: 'kept',
      error: null,
      conflictOpen: false,
    });
  });

  it('a preset without suggestions cannot be saved until a custom id is added', () => {
    let s = run(adding(), { type: 'choosePreset', preset: byId('bare') }, { type: 'setBaseUrl', value: 'https://b' });
    expect(formComplete(s)).toBe(false);
    expect(saveDecision(s, PRESETS, null, false)).toEqual({ kind: 'incomplete' });
    s = run(s, { type: 'setCustomModel', value: 'm1' }, { type: 'addCustomModel' });
    expect(formComplete(s)).toBe(true);
  });

  it('custom clears preset, name, address and models; back keeps what was typed', () => {
    let s = run(adding(), { type: 'choosePreset', preset: byId('openai') }, { type: 'chooseCustom' });
    expect(s).toMatchObject({ step: 'configure', preset: null, name: '', baseUrl: '', selected: [], apiType: 'openai-completions' });
    s = run(s, { type: 'setName', value: 'mine' }, { type: 'back' });
    expect(s).toMatchObject({ step: 'select', name: 'mine' });
  });
});

describe('address conflict', () => {
  it.each([
    ['anthropic', 'https://proxy.example', true],
    ['anthropic', 'https://api.anthropic.com', false],
    ['anthropic-x', 'https://proxy.example', false], // only the exact official name
    ['bare', 'https://proxy.example', false], // an official name without an address of its own
    ['', '', false],
  ])('%s at %s: %s', (name, url, conflict) => {
    expect(addressConflict(name, url, PRESETS)).toBe(conflict);
  });

  it('opens the box instead of saving; "Save Anyway" saves under the official name', () => {
    const s = run(adding(), { type: 'choosePreset', preset: byId('anthropic') }, { type: 'setBaseUrl', value: 'https://proxy.example' });
    expect(suggestedName(s, PRESETS)).toBe('anthropic-custom');
    expect(saveDecision(s, PRESETS, null, false)).toEqual({ kind: 'conflict' });
    const anyway = saveDecision(s, PRESETS, null, true);
    expect(anyway.kind === 'save' && anyway.args.providerName).toBe('anthropic');
  });

  it('the suggested name ends the conflict and is what gets saved', () => {
    let s = run(adding(), { type: 'choosePreset', preset: byId('anthropic') }, { type: 'setBaseUrl', value: 'https://proxy.example' });
    s = run(s, { type: 'openConflict' }, { type: 'useSuggestedName', name: suggestedName(s, PRESETS)! });
    expect(s.conflictOpen).toBe(true); // the box stays open
    expect(suggestedName(s, PRESETS)).toBeNull();
    const d = saveDecision(s, PRESETS, null, true);
    expect(d.kind === 'save' && d.args.providerName).toBe('anthropic-custom');
    expect(run(s, { type: 'saving', on: true }).conflictOpen).toBe(false);
  });

  it('a custom provider typed with an official name warns but suggests nothing', () => {
    const s = run(
      adding(),
      { type: 'chooseCustom' },
      { type: 'setName', value: 'openai' },
      { type: 'setBaseUrl', value: 'https://x' },
      { type: 'setCustomModel', value: 'm' },
      { type: 'addCustomModel' },
    );
    expect(saveDecision(s, PRESETS, null, false)).toEqual({ kind: 'conflict' });
    expect(suggestedName(s, PRESETS)).toBeNull();
  });
});

describe('model choice', () => {
  const base = () => run(adding(), { type: 'choosePreset', preset: byId('anthropic') });
  const addCustom = (s: DialogState, text: string) => run(s, { type: 'setCustomModel', value: text }, { type: 'addCustomModel' });

  it('toggles suggestions, appending at the end', () => {
    const s = run(base(), { type: 'toggleModel', id: 'sonnet' }, { type: 'toggleModel', id: 'opus' }, { type: 'toggleModel', id: 'opus' });
    expect(s.selected).toEqual(['sonnet', 'opus']);
  });

  it('adds a custom id once, as typed, and never a blank one', () => {
    let s = addCustom(base(), '  my-model ');
    expect(s.selected).toEqual(['opus', '  my-model ']);
    expect(s.customModel).toBe('');
    s = addCustom(s, '  my-model ');
    expect(s.selected).toEqual(['opus', '  my-model ']);
    s = addCustom(s, '   ');
    expect(s.selected).toEqual(['opus', '  my-model ']);
    expect(s.customModel).toBe('   ');
  });

  it('changing the selection, the name or the address clears the error', () => {
    const failed = run(base(), { type: 'fail', error: { key: 'aiConfig.formError' } });
    for (const action of [
      { type: 'toggleModel', id: 'x' },
      { type: 'setName', value: 'n' },
      { type: 'setBaseUrl', value: 'u' },
      { type: 'setCustomModel', value: 'c' },
    ] as DialogAction[]) {
      const after = run(failed, action);
      if (action.type === 'setCustomModel') expect(run(after, { type: 'addCustomModel' }).error).toBeNull();
      else expect(after.error).toBeNull();
    }
    expect(run(failed, { type: 'setApiKey', value: 'k' }).error).not.toBeNull();
  });

  it('a blank name or address is incomplete', () => {
    expect(formComplete(run(base(), { type: 'setName', value: '  ' }))).toBe(false);
    expect(formComplete(run(base(), { type: 'setBaseUrl', value: '' }))).toBe(false);
    expect(formComplete(base())).toBe(true);
  });
});

describe('what is sent', () => {
  const editing = configured('my-openai', 'https://proxy.example/v1', {
    has_api_key: true,
    api_key_masked: 'sk-a...zzzz',
    models: [
      { full_id: 'my-openai/old', id: 'old', name: 'Old One', api_type: 'anthropic-messages', context_window: 32000, max_tokens: 1000, is_primary: false },
      { full_id: 'my-openai/gpt-4o', id: 'gpt-4o', name: 'Stored', api_type: 'x', context_window: 1, max_tokens: 2, is_primary: true },
    ],
  });

  it('editing starts configured from the stored provider', () => {
    expect(initialDialogState(editing, PRESETS)).toMatchObject({
      step: 'configure',
      preset: byId('openai'),
      name: 'my-openai',
      baseUrl: 'https://proxy.example/v1',
      apiKey: '',
      apiType: 'anthropic-messages',
      selected: ['old', 'gpt-4o'],
    });
    expect(initialDialogState(configured('x', 'u'), PRESETS)).toMatchObject({ preset: null, apiType: 'openai-completions', selected: [] });
  });

  it('limits come from the suggestion, else the stored model, else the fallbacks', () => {
    expect(modelEntries(['gpt-4o', 'old', 'new'], byId('openai'), editing, 'openai-completions')).toEqual([
      { id: 'gpt-4o', name: 'Name of gpt-4o', api: 'openai-completions', input: ['text', 'image'], contextWindow: 100000, maxTokens: 4000, reasoning: false, cost: null },
      { id: 'old', name: 'Old One', api: 'openai-completions', input: ['text', 'image'], contextWindow: 32000, maxTokens: 1000, reasoning: false, cost: null },
      { id: 'new', name: 'new', api: 'openai-completions', input: ['text', 'image'], contextWindow: 200000, maxTokens: 8192, reasoning: false, cost: null },
    ]);
  });

  it.each([
    ['an empty key keeps the stored one', '', null],
    ['a typed key is sent', 'sk-new', 'sk-new'],
  ])('%s', (_, typed, sent) => {
    const s = run(initialDialogState(editing, PRESETS), { type: 'setApiKey', value: typed });
    const d = saveDecision(s, PRESETS, editing, false);
    expect(d.kind).toBe('save');
    if (d.kind !== 'save') return;
    expect(d.args).toMatchObject({ providerName: 'my-openai', baseUrl: 'https://proxy.example/v1', apiKey: sent, apiType: 'anthropic-messages' });
    expect(d.args.models.map((m) => m.id)).toEqual(['old', 'gpt-4o']);
  });
});

const quiet = () => quietLogger('AI');

describe('page calls', () => {
  const overview = { primary_model: null, configured_providers: [configured('a', 'u')], available_models: [] };

  it('loads presets and overview together', async () => {
    const { log, lines } = quiet();
    const { invoke, calls } = fakeBridge<Invoke>({ get_official_providers: [PRESETS], get_ai_config: [overview] });
    expect(await loadAiData(invoke, log)).toEqual({ ok: true, presets: PRESETS, config: overview });
    expect(calls.map((c) => c[0]).sort()).toEqual(['get_ai_config', 'get_official_providers']);
    expect(lines()).toEqual(['info AIConfig 组件加载数据...', 'info 加载完成: 5 个官方 Provider, 1 个已配置']);
  });

  it('a failing load keeps the error text', async () => {
    const { log, lines } = quiet();
    const { invoke } = fakeBridge<Invoke>({ get_official_providers: [PRESETS], get_ai_config: [new Error('解析配置文件失败: x')] });
    expect(await loadAiData(invoke, log)).toEqual({ ok: false, error: '解析配置文件失败: x' });
    expect(lines()).toContain('error 加载 AI 配置失败');
  });

  it.each([
    ['success', { success: true, provider: 'current', model: 'default', response: 'OK', error: null, latency_ms: 812 }, 'info ✅ AI 连接测试成功，延迟: 812ms'],
    ['failure', { success: false, provider: 'current', model: 'default', response: null, error: 'HTTP 401', latency_ms: 5 }, 'warn ❌ AI 连接测试失败: HTTP 401'],
  ])('the test shows the answer on %s', async (_, answer, line) => {
    const { log, lines } = quiet();
    const { invoke } = fakeBridge<Invoke>({ test_ai_connection: [answer] });
    expect(await testConnection(invoke, log)).toEqual(answer);
    expect(lines()).toEqual(['info 👆 用户操作: 测试 AI 连接', line]);
  });

  it('a failing test call becomes a failed result', async () => {
    const { log, lines } = quiet();
    const { invoke } = fakeBridge<Invoke>({ test_ai_connection: [new Error('bridge gone')] });
    expect(await testConnection(invoke, log)).toEqual({
      success: false,
      provider: 'unknown',
      model: 'unknown',
      response: null,
      error: 'bridge gone',
      latency_ms: null,
    });
    expect(lines()).toContain('error AI 测试失败');
  });

  it('set primary and save say what happened', async () => {
    const { log, lines } = quiet();
    const { invoke, calls } = fakeBridge<Invoke>({
      set_primary_model: ['ok', new Error('写入配置文件失败: full')],
      save_provider: ['ok', 'ok', new Error('Provider 名称不能为空')],
    });
    expect(await setPrimaryModel(invoke, log, 'a/m')).toEqual({ ok: true });
    expect(await setPrimaryModel(invoke, log, 'a/m')).toEqual({ ok: false, error: '写入配置文件失败: full' });
    const args = { providerName: 'p', baseUrl: 'u', apiKey: null, apiType: 'openai-completions', models: [] };
    expect(await saveProvider(invoke, log, args, false)).toEqual({ ok: true });
    expect(await saveProvider(invoke, log, args, true)).toEqual({ ok: true });
    expect(await saveProvider(invoke, log, args, false)).toEqual({ ok: false, error: 'Provider 名称不能为空' });
    expect(calls[0]).toEqual(['set_primary_model', { modelId: 'a/m' }]);
    expect(lines()).toEqual([
      'info 主模型已设置为: a/m',
      'error 设置主模型失败',
      'info ✓ Provider p 已保存',
      'info ✓ Provider p 已更新',
      'error 保存 Provider 失败',
    ]);
  });
});
