import { describe, expect, it } from 'vitest';
import { fakeBridge } from '../../shell/testing/fakes';
import { createI18n } from '../../i18n';
import type { AgentConfig } from '../../shell/commands';
import {
  bindingChips,
  checkNewAgent,
  createAgent,
  deleteAgent,
  emptyToNull,
  joinList,
  loadAgents,
  modelChoices,
  normalizeId,
  parseList,
  saveAgent,
  setDefaultAgent,
  toggleBinding,
  type Invoke,
} from './agentsLogic';

function fakeConsole() {
  const lines: unknown[][] = [];
  return { lines, error: (...a: unknown[]) => void lines.push(['error', ...a]), warn: (...a: unknown[]) => void lines.push(['warn', ...a]) };
}

const t = createI18n('zh').t;

function agent(id: string, changes: Partial<AgentConfig> = {}): AgentConfig {
  return {
    id,
    name: `Agent ${id}`,
    emoji: '🤖',
    theme: null,
    workspace: `~/.ravlin/workspace-${id}`,
    agentDir: null,
    model: null,
    isDefault: false,
    sandboxMode: 'off',
    toolsProfile: null,
    toolsAllow: [],
    toolsDeny: [],
    bindings: [],
    mentionPatterns: [],
    subagentAllow: [],
    ...changes,
  };
}

describe('new agent id', () => {
  it.each([
    ['My Bot', 'my-bot'],
    ['  Coder  ', 'coder'],
    ['研究员', '---'],
    ['a_b.c/d', 'a-b-c-d'],
    ['🤖bot', '-bot'],
    ['x-1', 'x-1'],
  ])('%s becomes %s', (typed, id) => {
    expect(normalizeId(typed)).toBe(id);
  });

  it('builds the new record from the typed form', () => {
    expect(checkNewAgent({ id: 'My Bot', name: '  Helper ', emoji: '🎯', description: '  ' }, [agent('main')])).toEqual({
      ok: true,
      agent: agent('my-bot', { name: 'Helper', emoji: '🎯', mentionPatterns: ['@my-bot'] }),
    });
    const chinese = checkNewAgent({ id: '研究员', name: '研究员小李', emoji: '🤖', description: ' 查资料 ' }, [agent('main')]);
    expect(chinese.ok && chinese.agent).toMatchObject({ id: '---', workspace: '~/.ravlin/workspace----', theme: '查资料' });
  });

  it.each([
    ['an empty id first', { id: '   ', name: '' }, 'agents.create.idRequired', '请输入 Agent ID'],
    ['an id in other case', { id: 'Main', name: 'x' }, 'agents.create.idExists', '该 ID 已存在'],
    ['a normalised id that exists', { id: 'my bot', name: 'x' }, 'agents.create.idExists', '该 ID 已存在'],
    ['a blank name', { id: 'new', name: '  ' }, 'agents.create.nameRequired', '请输入名称'],
  ])('refuses %s', (_name, typed, key, text) => {
    const check = checkNewAgent({ emoji: '🤖', description: '', ...typed }, [agent('main'), agent('my-bot')]);
    expect(check).toEqual({ ok: false, error: key });
    expect(t(key)).toBe(text);
  });
});

describe('editor fields', () => {
  it.each([
    ['browser, read', ['browser', 'read']],
    ['browser, read,', ['browser', 'read']],
    [' , ,', []],
    ['', []],
    ['*', ['*']],
  ])('"%s" is the list %j', (text, list) => {
    expect(parseList(text)).toEqual(list);
  });

  it('shows a list joined by ", " and stores an empty text as null', () => {
    expect(joinList(['exec', 'process'])).toBe('exec, process');
    expect(emptyToNull('')).toBeNull();
    expect(emptyToNull(' ')).toBe(' ');
  });

  it('toggling a channel drops all its bindings, then adds one for every account', () => {
    const start = [
      { channel: 'telegram', accountId: 'bot1' },
      { channel: 'discord', accountId: null },
      { channel: 'telegram', accountId: null },
    ];
    const once = toggleBinding(start, 'telegram');
    expect(once).toEqual([{ channel: 'discord', accountId: null }]);
    expect(toggleBinding(once, 'telegram')).toEqual([
      { channel: 'discord', accountId: null },
      { channel: 'telegram', accountId: null },
    ]);
    expect(start).toHaveLength(3);
  });

  it.each([
    [['telegram', 'discord', 'slack', 'feishu', 'wechat'], ['✈️ telegram', '🎮 discord', '💼 slack'], 2],
    [['matrix'], ['📡 matrix'], 0],
    [[], [], 0],
  ])('%j shows chips %j and +%i', (channels, chips, more) => {
    const shown = bindingChips(channels.map((channel) => ({ channel, accountId: null })));
    expect(shown.chips.map((c) => `${c.emoji} ${c.channel}`)).toEqual(chips);
    expect(shown.more).toBe(more);
  });
});

describe('model choices', () => {
  it('offers the primary model first and each model once', async () => {
    const bridge = fakeBridge<Invoke>({
      get_ai_config: [{ primary_model: 'a/m2', configured_providers: [], available_models: ['a/m1', 'a/m2', 'b/x'] }],
    });
    expect(await modelChoices(bridge.invoke, fakeConsole())).toEqual({ choices: ['a/m2', 'a/m1', 'b/x'], primary: 'a/m2' });
  });

  it('leaves free text only when the AI configuration cannot be read', async () => {
    const log = fakeConsole();
    const bridge = fakeBridge<Invoke>({ get_ai_config: [new Error('unknown command get_ai_config')] });
    expect(await modelChoices(bridge.invoke, log)).toEqual({ choices: [], primary: null });
    expect(log.lines[0]?.[0]).toBe('warn');
  });
});

describe('actions', () => {
  it('a failed load is an empty list, its reason kept and written to the console', async () => {
    const log = fakeConsole();
    const out = await loadAgents(fakeBridge<Invoke>({ get_agents_list: [new Error('解析配置文件失败: x')] }).invoke, log);
    expect(out).toEqual({ agents: [], error: '解析配置文件失败: x' });
    expect(log.lines).toEqual([['error', '获取 Agent 列表失败:', '解析配置文件失败: x']]);
  });

  it('save sends the editor copy, reloads and takes the reloaded record', async () => {
    const edited = agent('a', { name: 'Alpha', toolsAllow: ['browser', 'read'] });
    const stored = { ...edited, workspace: '/w' };
    const bridge = fakeBridge<Invoke>({ save_agent: ['Agent Alpha 已保存'], get_agents_list: [[agent('main'), stored]] });
    const out = await saveAgent(bridge.invoke, fakeConsole(), t, edited);
    expect(bridge.calls).toEqual([['save_agent', { agent: edited }], ['get_agents_list', undefined]]);
    expect(out).toEqual({
      box: { success: true, message: 'Alpha 已保存' },
      reloaded: { agents: [agent('main'), stored], error: null },
      editor: stored,
    });
  });

  it('a failed save shows the error and reloads nothing', async () => {
    const bridge = fakeBridge<Invoke>({ save_agent: [new Error('配置文件格式无效: agents.list 不是 JSON 数组')] });
    expect(await saveAgent(bridge.invoke, fakeConsole(), t, agent('a'))).toEqual({
      box: { success: false, message: '配置文件格式无效: agents.list 不是 JSON 数组' },
    });
    expect(bridge.calls).toHaveLength(1);
  });

  it('delete clears the editor and reloads; a failure keeps it', async () => {
    const ok = fakeBridge<Invoke>({ delete_agent: ['Agent a 已删除'], get_agents_list: [[agent('main')]] });
    expect(await deleteAgent(ok.invoke, fakeConsole(), t, agent('a', { name: 'Alpha' }))).toEqual({
      box: { success: true, message: 'Alpha 已删除' },
      reloaded: { agents: [agent('main')], error: null },
      editor: null,
    });
    const failed = fakeBridge<Invoke>({ delete_agent: [new Error('无法删除主 Agent')] });
    const out = await deleteAgent(failed.invoke, fakeConsole(), t, agent('main'));
    expect(out).toEqual({ box: { success: false, message: '无法删除主 Agent' } });
  });

  it('making an agent the default drops unsaved edits and shows the crown', async () => {
    const loaded = [agent('main', { isDefault: true }), agent('a', { name: 'Loaded name' })];
    const after = [agent('main'), agent('a', { name: 'Loaded name', isDefault: true })];
    const bridge = fakeBridge<Invoke>({ set_default_agent: ['默认 Agent 已设为 a'], get_agents_list: [after] });
    const out = await setDefaultAgent(bridge.invoke, fakeConsole(), t, 'a', loaded);
    expect(bridge.calls[0]).toEqual(['set_default_agent', { agentId: 'a' }]);
    expect(out.editor).toEqual(agent('a', { name: 'Loaded name', isDefault: true }));
    expect(out.reloaded?.agents).toEqual(after);
    expect(loaded[1].isDefault).toBe(false);
  });

  it('a failed default change goes to the console and the result box, nothing reloaded', async () => {
    const log = fakeConsole();
    const bridge = fakeBridge<Invoke>({ set_default_agent: [new Error('Agent a 不存在')] });
    const out = await setDefaultAgent(bridge.invoke, log, t, 'a', [agent('a')]);
    expect(out).toEqual({ box: { success: false, message: '设为默认失败: Agent a 不存在' } });
    expect(log.lines).toEqual([['error', '设为默认失败:', 'Agent a 不存在']]);
    expect(bridge.calls).toHaveLength(1);
  });

  it('create saves the new record and edits what the reload brings back', async () => {
    const fresh = agent('my-bot', { mentionPatterns: ['@my-bot'] });
    const bridge = fakeBridge<Invoke>({ save_agent: ['Agent x 已保存'], get_agents_list: [[agent('main'), fresh]] });
    const out = await createAgent(bridge.invoke, fakeConsole(), fresh);
    expect(bridge.calls[0]).toEqual(['save_agent', { agent: fresh }]);
    expect(out).toEqual({ box: null, reloaded: { agents: [agent('main'), fresh], error: null }, editor: fresh });

    const failed = fakeBridge<Invoke>({ save_agent: [new Error('写入配置文件失败: Permission denied')] });
    expect(await createAgent(failed.invoke, fakeConsole(), fresh)).toEqual({
      box: { success: false, message: '写入配置文件失败: Permission denied' },
    });
  });
});
