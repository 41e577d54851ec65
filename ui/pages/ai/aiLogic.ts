// The AI configuration page's decisions, kept free of React so every path can
// be tested: which preset a provider belongs to, what the dialog selects and
// sends, and the page's calls with their log lines.
import { logText } from '../../i18n';
import { coreText, errorText } from '../../shell/bridge';
import type {
  AiConfigOverview,
  AiTestResult,
  Call,
  CommandArgs,
  ConfiguredProvider,
  ModelConfig,
  ProviderPreset,
} from '../../shell/commands';
import type { Logger } from '../../shell/logger';

// The page's bridge: callQuiet in the page (it logs through its own module), a fake in the tests.
export type Invoke = Call;

export type ApiType = 'openai-completions' | 'anthropic-messages';
export const API_TYPES: ApiType[] = ['openai-completions', 'anthropic-messages'];
export const DEFAULT_API_TYPE: ApiType = 'openai-completions';
// Limits sent for a model the presets and the stored provider know nothing about.
export const FALLBACK_CONTEXT_WINDOW = 200000;
export const FALLBACK_MAX_TOKENS = 8192;

export type SaveProviderArgs = CommandArgs<'save_provider'>[0];

// ---- Presets and configured providers ----

// The first preset whose id occurs in the provider's name: `my-openai` is OpenAI's.
export function officialMatch(name: string, presets: ProviderPreset[]): ProviderPreset | undefined {
  return presets.find((p) => name.includes(p.id));
}

export function hasCustomAddress(provider: ConfiguredProvider, presets: ProviderPreset[]): boolean {
  const match = officialMatch(provider.name, presets);
  return !!match?.default_base_url && match.default_base_url !== provider.base_url;
}

// The recommended suggestions, else the first one, else none.
export function presetSelection(preset: ProviderPreset): string[] {
  const recommended = preset.suggested_models.filter((m) => m.recommended).map((m) => m.id);
  if (recommended.length) return recommended;
  return preset.suggested_models.length ? [preset.suggested_models[0].id] : [];
}

// An official name with another address: the tool's built-in settings for
// that name may win over what is saved.
export function addressConflict(name: string, baseUrl: string, presets: ProviderPreset[]): boolean {
  return presets.some((p) => p.id === name && !!p.default_base_url && baseUrl !== p.default_base_url);
}

// ---- The provider dialog ----

export type DialogError = { key: 'aiConfig.formError' } | { key: 'aiConfig.saveFailed'; error: string };

export interface DialogState {
  step: 'select' | 'configure';
  preset: ProviderPreset | null;
  name: string;
  baseUrl: string;
  apiKey: string;
  apiType: string;
  selected: string[];
  customModel: string;
  error: DialogError | null;
  conflictOpen: boolean;
  saving: boolean;
}

export function initialDialogState(editing: ConfiguredProvider | null, presets: ProviderPreset[]): DialogState {
  const blank: DialogState = {
    step: 'select',
    preset: null,
    name: '',
    baseUrl: '',
    apiKey: '',
    apiType: DEFAULT_API_TYPE,
    selected: [],
    customModel: '',
    error: null,
    conflictOpen: false,
    saving: false,
  };
  if (!editing) return blank;
  return {
    ...blank,
    step: 'configure',
    preset: officialMatch(editing.name, presets) ?? null,
    name: editing.name,
    baseUrl: editing.base_url,
    apiType: editing.models[0]?.api_type ?? DEFAULT_API_TYPE,
    selected: editing.models.map((m) => m.id),
  };
}

export type DialogAction =
  | { type: 'choosePreset'; preset: ProviderPreset }
  | { type: 'chooseCustom' }
  | { type: 'back' }
  | { type: 'setName'; value: string }
  | { type: 'setBaseUrl'; value: string }
  | { type: 'setApiKey'; value: string }
  | { type: 'setApiType'; value: string }
  | { type: 'toggleModel'; id: string }
  | { type: 'setCustomModel'; value: string }
  | { type: 'addCustomModel' }
  | { type: 'useSuggestedName'; name: string }
  | { type: 'openConflict' }
  | { type: 'closeConflict' }
  | { type: 'fail'; error: DialogError }
  | { type: 'saving'; on: boolean };

export function dialogReducer(state: DialogState, action: DialogAction): DialogState {
  switch (action.type) {
    case 'choosePreset':
      return {
        ...state,
        step: 'configure',
        preset: action.preset,
        name: action.preset.id,
        baseUrl: action.preset.default_base_url ?? '',
        apiType: action.preset.api_type,
        selected: presetSelection(action.preset),
        error: null,
        conflictOpen: false,
      };
    case 'chooseCustom':
      return {
        ...state,
        step: 'configure',
        preset: null,
        name: '',
        baseUrl: '',
        selected: [],
        apiType: DEFAULT_API_TYPE,
        error: null,
        conflictOpen: false,
      };
    case 'back':
      return { ...state, step: 'select' };
    case 'setName':
      return { ...state, name: action.value, error: null };
    case 'setBaseUrl':
      return { ...state, baseUrl: action.value, error: null };
    case 'setApiKey':
      return { ...state, apiKey: action.value };
    case 'setApiType':
      return { ...state, apiType: action.value };
    case 'toggleModel': {
      const selected = state.selected.includes(action.id)
        ? state.selected.filter((id) => id !== action.id)
        : [...state.selected, action.id];
      return { ...state, selected, error: null };
    }
    case 'setCustomModel':
      return { ...state, customModel: action.value };
    case 'addCustomModel': {
      // Added as typed, blanks around it included, but never a blank id: the tool could not use it.
      const id = state.customModel;
      if (id.trim() === '') return state;
      const selected = state.selected.includes(id) ? state.selected : [...state.selected, id];
      return { ...state, selected, customModel: '', error: null };
    }
    case 'useSuggestedName':
      return { ...state, name: action.name, error: null };
    case 'openConflict':
      return { ...state, conflictOpen: true };
    case 'closeConflict':
      return { ...state, conflictOpen: false };
    case 'fail':
      return { ...state, error: action.error };
    case 'saving':
      // Saving starts with a clean slate: no old error, the conflict box closed.
      if (action.on) return { ...state, saving: true, error: null, conflictOpen: false };
      return { ...state, saving: false };
  }
}

export function conflictHolds(state: DialogState, presets: ProviderPreset[]): boolean {
  return addressConflict(state.name, state.baseUrl, presets);
}

// While the conflict holds and a preset is chosen: "<preset id>-custom".
export function suggestedName(state: DialogState, presets: ProviderPreset[]): string | null {
  return state.preset && conflictHolds(state, presets) ? `${state.preset.id}-custom` : null;
}

// Name, address and at least one model; a blank name is as good as none.
export function formComplete(state: DialogState): boolean {
  return state.name.trim() !== '' && state.baseUrl.trim() !== '' && state.selected.length > 0;
}

// The selected suggestions' limits, else the edited provider's, else the fallbacks.
export function modelEntries(
  selected: string[],
  preset: ProviderPreset | null,
  editing: ConfiguredProvider | null,
  apiType: string,
): ModelConfig[] {
  return selected.map((id) => {
    const suggested = preset?.suggested_models.find((m) => m.id === id);
    const stored = editing?.models.find((m) => m.id === id);
    return {
      id,
      name: suggested?.name ?? stored?.name ?? id,
      api: apiType,
      input: ['text', 'image'],
      contextWindow: suggested?.context_window ?? stored?.context_window ?? FALLBACK_CONTEXT_WINDOW,
      maxTokens: suggested?.max_tokens ?? stored?.max_tokens ?? FALLBACK_MAX_TOKENS,
      reasoning: false,
      cost: null,
    };
  });
}

export type SaveDecision =
  | { kind: 'incomplete' }
  | { kind: 'conflict' }
  | { kind: 'save'; args: SaveProviderArgs };

// "Save Anyway" skips only the conflict test.
export function saveDecision(
  state: DialogState,
  presets: ProviderPreset[],
  editing: ConfiguredProvider | null,
  anyway: boolean,
): SaveDecision {
  if (!formComplete(state)) return { kind: 'incomplete' };
  if (!anyway && conflictHolds(state, presets)) return { kind: 'conflict' };
  return {
    kind: 'save',
    args: {
      providerName: state.name,
      baseUrl: state.baseUrl,
      apiKey: state.apiKey === '' ? null : state.apiKey,
      apiType: state.apiType,
      models: modelEntries(state.selected, state.preset, editing, state.apiType),
    },
  };
}

// ---- The page's calls ----

export type Outcome = { ok: true } | { ok: false; error: string };
// What the test card shows: the core's answer, or a failure made here when the call itself failed.
export type TestOutcome = Omit<AiTestResult, 'latency_ms'> & { latency_ms: number | null };
export type LoadOutcome = { ok: true; presets: ProviderPreset[]; config: AiConfigOverview } | { ok: false; error: string };

export async function loadAiData(invoke: Invoke, log: Logger): Promise<LoadOutcome> {
  log.info(logText('aiLoading'));
  try {
    const [presets, config] = await Promise.all([invoke('get_official_providers'), invoke('get_ai_config')]);
    log.info(logText('aiLoaded', { presets: presets.length, configured: config.configured_providers.length }));
    return { ok: true, presets, config };
  } catch (error) {
    log.error(logText('aiLoadFailed'), error);
    return { ok: false, error: errorText(error) };
  }
}

export async function setPrimaryModel(invoke: Invoke, log: Logger, fullId: string): Promise<Outcome> {
  try {
    await invoke('set_primary_model', { modelId: fullId });
    log.info(logText('primarySet', { model: fullId }));
    return { ok: true };
  } catch (error) {
    log.error(logText('primaryFailed'), error);
    return { ok: false, error: errorText(error) };
  }
}

export async function testConnection(invoke: Invoke, log: Logger): Promise<TestOutcome> {
  log.action(logText('aiTest'));
  try {
    const result = await invoke('test_ai_connection');
    if (result.success) log.info(logText('aiTestPassed', { ms: result.latency_ms }));
    else log.warn(logText('aiTestFailedWith', { error: coreText(result.error ?? '') }));
    return result;
  } catch (error) {
    log.error(logText('aiTestFailed'), error);
    return { success: false, provider: 'unknown', model: 'unknown', response: null, error: errorText(error), latency_ms: null };
  }
}

export async function saveProvider(invoke: Invoke, log: Logger, args: SaveProviderArgs, editing: boolean): Promise<Outcome> {
  try {
    await invoke('save_provider', args);
    log.info(logText(editing ? 'providerUpdated' : 'providerSaved', { name: args.providerName }));
    return { ok: true };
  } catch (error) {
    log.error(logText('providerSaveFailed'), error);
    return { ok: false, error: errorText(error) };
  }
}

export async function deleteProvider(invoke: Invoke, log: Logger, name: string): Promise<Outcome> {
  try {
    await invoke('delete_provider', { providerName: name });
    log.info(logText('providerDeleted', { name }));
    return { ok: true };
  } catch (error) {
    log.error(logText('providerDeleteFailed'), error);
    return { ok: false, error: errorText(error) };
  }
}
