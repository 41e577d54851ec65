// The agents page's decisions, kept free of React so every path can be tested.
import { logText } from '../../i18n';
import { errorText } from '../../shell/bridge';
import type { AgentBinding, AgentConfig, AiConfigOverview, Call } from '../../shell/commands';

// The page's bridge: callQuiet in the page (it writes nothing to the in-app
// log), a fake in the tests.
export type Invoke = Call;
// Where the page reports what only a developer needs: the console.
export type Console = Pick<typeof console, 'error' | 'warn'>;
type Translate = (key: string, options?: Record<string, unknown>) => string;

export const SANDBOX_MODES = ['off', 'non-main', 'all'] as const;

// Bindable channels in the order shown; `label` is a text key under agents.channel.
export const CHANNELS = [
  { id: 'telegram', emoji: '✈️' },
  { id: 'discord', emoji: '🎮' },
  { id: 'whatsapp', emoji: '💬' },
  { id: 'slack', emoji: '💼' },
  { id: 'feishu', emoji: '🐦' },
  { id: 'wechat', emoji: '🟢' },
  { id: 'dingtalk', emoji: '🔵' },
  { id: 'imessage', emoji: '🍎' },
  { id: 'msteams', emoji: '🟦' },
  { id: 'signal', emoji: '🔒' },
] as const;

export const EMOJIS = ['🤖', '👨‍💻', '👩‍💼', '🧑‍🔬', '📊', '📝', '🎯', '🛡️', '🔧', '🌐', '💡', '🎨', '📋', '🏗️', '🚀', '⚡'];
export const DEFAULT_EMOJI = EMOJIS[0];
export const MAIN_AGENT_ID = 'main';
const CHIPS_SHOWN = 3;

export function channelEmoji(channel: string): string {
  return CHANNELS.find((c) => c.id === channel)?.emoji ?? '📡';
}

// The list entry's chips: the first three bindings, and how many more there are.
export function bindingChips(bindings: AgentBinding[]): { chips: { emoji: string; channel: string }[]; more: number } {
  return {
    chips: bindings.slice(0, CHIPS_SHOWN).map((b) => ({ emoji: channelEmoji(b.channel), channel: b.channel })),
    more: Math.max(0, bindings.length - CHIPS_SHOWN),
  };
}

// A bound channel loses every binding it has (with an account or not); an
// unbound one gets one for all its accounts.
export function toggleBinding(bindings: AgentBinding[], channel: string): AgentBinding[] {
  if (bindings.some((b) => b.channel === channel)) return bindings.filter((b) => b.channel !== channel);
  return [...bindings, { channel, accountId: null }];
}

export function isBound(bindings: AgentBinding[], channel: string): boolean {
  return bindings.some((b) => b.channel === channel);
}

export function joinList(list: string[]): string {
  return list.join(', ');
}

export function parseList(text: string): string[] {
  return text
    .split(',')
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
}

export function emptyToNull(value: string): string | null {
  return value === '' ? null : value;
}

// Lower case; every character (code point) other than a-z, 0-9 and "-" becomes "-".
export function normalizeId(typed: string): string {
  return typed.trim().toLowerCase().replace(/[^a-z0-9-]/gu, '-');
}

export interface NewAgentForm {
  id: string;
  name: string;
  emoji: string;
  description: string;
}

export type CreateCheck =
  | { ok: true; agent: AgentConfig }
  | { ok: false; error: 'agents.create.idRequired' | 'agents.create.idExists' | 'agents.create.nameRequired' };

export function checkNewAgent(form: NewAgentForm, existing: AgentConfig[]): CreateCheck {
  const id = normalizeId(form.id);
  if (id === '') return { ok: false, error: 'agents.create.idRequired' };
  if (existing.some((a) => a.id === id)) return { ok: false, error: 'agents.create.idExists' };
  const name = form.name.trim();
  if (name === '') return { ok: false, error: 'agents.create.nameRequired' };
  return {
    ok: true,
    agent: {
      id,
      name,
      emoji: form.emoji,
      theme: emptyToNull(form.description.trim()),
      workspace: `~/.ravlin/workspace-${id}`,
      agentDir: null,
      model: null,
      isDefault: false,
      sandboxMode: 'off',
      toolsProfile: null,
      toolsAllow: [],
      toolsDeny: [],
      bindings: [],
      mentionPatterns: [`@${id}`],
      subagentAllow: [],
    },
  };
}

// Model choices for the editor: the primary model first, then the available
// ones, each once. Without the AI configuration the field is free text only.
export async function modelChoices(invoke: Invoke, log: Console): Promise<{ choices: string[]; primary: string | null }> {
  let overview: AiConfigOverview;
  try {
    overview = await invoke('get_ai_config');
  } catch (error) {
    log.warn(logText('modelsLoadFailed'), error);
    return { choices: [], primary: null };
  }
  const choices: string[] = [];
  for (const id of [overview.primary_model, ...(overview.available_models ?? [])])
    if (id && !choices.includes(id)) choices.push(id);
  return { choices, primary: overview.primary_model };
}

export interface ResultBox {
  success: boolean;
  message: string;
}

// A failed load leaves an empty list; the page also shows why.
export async function loadAgents(invoke: Invoke, log: Console): Promise<{ agents: AgentConfig[]; error: string | null }> {
  try {
    return { agents: await invoke('get_agents_list'), error: null };
  } catch (error) {
    log.error(logText('agentsLoadFailed'), error);
    return { agents: [], error: errorText(error) };
  }
}

// What an action leaves behind for the page: the result box, and when the
// list was reloaded the new list and the editor copy.
export interface Outcome {
  box: ResultBox | null;
  reloaded?: { agents: AgentConfig[]; error: string | null };
  editor?: AgentConfig | null;
}

export async function saveAgent(invoke: Invoke, log: Console, t: Translate, editor: AgentConfig): Promise<Outcome> {
  try {
    await invoke('save_agent', { agent: editor });
  } catch (error) {
    return { box: { success: false, message: errorText(error) } };
  }
  const reloaded = await loadAgents(invoke, log);
  return {
    box: { success: true, message: t('agents.saved', { name: editor.name }) },
    reloaded,
    // The saved copy stays when the reload did not bring it back.
    editor: reloaded.agents.find((a) => a.id === editor.id) ?? editor,
  };
}

export async function deleteAgent(invoke: Invoke, log: Console, t: Translate, agent: AgentConfig): Promise<Outcome> {
  try {
    await invoke('delete_agent', { agentId: agent.id });
  } catch (error) {
    return { box: { success: false, message: errorText(error) } };
  }
  const reloaded = await loadAgents(invoke, log);
  return { box: { success: true, message: t('agents.deleted', { name: agent.name }) }, reloaded, editor: null };
}

// Unsaved edits go: the editor shows the agent as loaded before, now the default.
export async function setDefaultAgent(
  invoke: Invoke,
  log: Console,
  t: Translate,
  id: string,
  loaded: AgentConfig[],
): Promise<Outcome> {
  try {
    await invoke('set_default_agent', { agentId: id });
  } catch (error) {
    log.error(logText('defaultFailed'), error);
    return { box: { success: false, message: t('agents.setDefaultFailed', { error: errorText(error) }) } };
  }
  const before = loaded.find((a) => a.id === id);
  const reloaded = await loadAgents(invoke, log);
  return { box: null, reloaded, editor: before ? { ...before, isDefault: true } : null };
}

export async function createAgent(invoke: Invoke, log: Console, agent: AgentConfig): Promise<Outcome> {
  try {
    await invoke('save_agent', { agent });
  } catch (error) {
    return { box: { success: false, message: errorText(error) } };
  }
  const reloaded = await loadAgents(invoke, log);
  return { box: null, reloaded, editor: reloaded.agents.find((a) => a.id === agent.id) ?? agent };
}
