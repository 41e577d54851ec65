import { AlertTriangle, Check, ChevronDown, ChevronRight, ExternalLink, Loader2, Plus, Settings, X } from 'lucide-react';
import { m } from 'motion/react';
import { useEffect, useReducer, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { callQuiet } from '../../shell/api';
import { coreText } from '../../shell/bridge';
import type { ConfiguredProvider, ProviderPreset } from '../../shell/commands';
import { Field, focusFirst, IconButton, SecretInput, useModal } from '../../shell/controls';
import { aiLogger } from '../../shell/loggers';
import { openOrExplain } from '../../shell/opener';
import {
  API_TYPES,
  conflictHolds,
  dialogReducer,
  formComplete,
  initialDialogState,
  saveDecision,
  saveProvider,
  suggestedName,
} from './aiLogic';

interface Props {
  editing: ConfiguredProvider | null;
  presets: ProviderPreset[];
  onClose: () => void;
  // Reloads the page data.
  onSaved: () => Promise<void>;
}

const API_TYPE_LABELS: Record<string, string> = {
  'openai-completions': 'aiConfig.openaiCompat',
  'anthropic-messages': 'aiConfig.anthropicCompat',
};


export function ProviderDialog({ editing, presets, onClose, onSaved }: Props) {
  const { t } = useTranslation();
  const [state, dispatch] = useReducer(dialogReducer, undefined, () => initialDialogState(editing, presets));
  const isEditing = editing !== null;
  const conflict = conflictHolds(state, presets);
  const suggestion = suggestedName(state, presets);
  const preset = state.preset;
  const errorRef = useRef<HTMLDivElement>(null);
  const conflictRef = useRef<HTMLDivElement>(null);

  // Both boxes sit at the end of a body that may scroll: bring them into view
  // when they appear, or the save button would seem to do nothing.
  useEffect(() => {
    if (state.error) errorRef.current?.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
  }, [state.error]);
  useEffect(() => {
    if (state.conflictOpen) conflictRef.current?.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
  }, [state.conflictOpen]);

  const panel = useRef<HTMLDivElement>(null);
  useModal(panel, onClose);
  // The next step replaces what had the focus: its first field takes it.
  const shownStep = useRef(state.step);
  useEffect(() => {
    if (shownStep.current === state.step) return;
    shownStep.current = state.step;
    focusFirst(panel.current);
  }, [state.step]);

  const save = async (anyway: boolean) => {
    const decision = saveDecision(state, presets, editing, anyway);
    if (decision.kind === 'incomplete') {
      dispatch({ type: 'fail', error: { key: 'aiConfig.formError' } });
      return;
    }
    if (decision.kind === 'conflict') {
      dispatch({ type: 'openConflict' });
      return;
    }
    dispatch({ type: 'saving', on: true });
    const outcome = await saveProvider(callQuiet, aiLogger, decision.args, isEditing);
    if (outcome.ok) {
      await onSaved();
      onClose();
      return;
    }
    dispatch({ type: 'fail', error: { key: 'aiConfig.saveFailed', error: outcome.error } });
    dispatch({ type: 'saving', on: false });
  };

  const title = isEditing
    ? t('aiConfig.editProvider', { name: editing.name })
    : state.step === 'select'
      ? t('aiConfig.addAIProvider')
      : t('aiConfig.configure', { name: preset?.name ?? t('aiConfig.customProvider') });
  const errorText =
    state.error === null
      ? null
      : state.error.key === 'aiConfig.saveFailed'
        ? t('aiConfig.saveFailed', { error: state.error.error })
        : t('aiConfig.formError');
  // A stored type the list does not know stays selectable as it is.
  const apiTypeOptions: string[] = (API_TYPES as string[]).includes(state.apiType) ? API_TYPES : [...API_TYPES, state.apiType];
  // Selected ids that are not among the chosen preset's suggestions.
  const extraSelected = state.selected.filter((id) => !preset?.suggested_models.some((m) => m.id === id));

  // On the body, outside the page, which is inert while the dialog is open.
  return createPortal(
    <m.div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4 backdrop-blur-sm"
      data-testid="dialog-backdrop"
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      exit={{ opacity: 0 }}
      transition={{ duration: 0.15 }}
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <m.div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        data-testid="provider-dialog"
        data-step={state.step}
        className="card flex max-h-[85vh] w-full max-w-2xl flex-col overflow-hidden"
        initial={{ opacity: 0, scale: 0.96, y: 8 }}
        animate={{ opacity: 1, scale: 1, y: 0 }}
        exit={{ opacity: 0, scale: 0.96, y: 8 }}
        transition={{ duration: 0.15 }}
      >
        <div className="flex items-center justify-between gap-4 border-b border-[var(--border-primary)] px-6 py-4">
          <h2 className="flex min-w-0 items-center gap-2 text-lg font-semibold text-[var(--text-primary)]" data-testid="dialog-title">
            {isEditing ? <Settings size={20} className="shrink-0 text-ravl-500" /> : <Plus size={20} className="shrink-0 text-ravl-500" />}
            <span className="truncate">{title}</span>
          </h2>
          <IconButton label={t('aiConfig.close')} testId="dialog-close" onClick={onClose}>
            <X size={18} aria-hidden />
          </IconButton>
        </div>

        <div className="min-h-0 flex-1 space-y-5 overflow-y-auto px-6 py-5">
          {state.step === 'select' ? (
            <>
              <h3 className="text-sm font-medium text-[var(--text-secondary)]">{t('aiConfig.officialProviders')}</h3>
              <div className="grid grid-cols-2 gap-3">
                {presets.map((p, i) => (
                  <button
                    key={p.id}
                    type="button"
                    data-testid={`preset-${p.id}`}
                    data-autofocus={i === 0 || undefined}
                    className="flex items-center gap-3 rounded-xl border border-[var(--border-primary)] bg-[var(--bg-card)] p-3 text-left transition-colors hover:border-ravl-500/50 hover:bg-[var(--bg-card-hover)]"
                    onClick={() => dispatch({ type: 'choosePreset', preset: p })}
                  >
                    <span className="text-2xl">{p.icon}</span>
                    <span className="min-w-0 flex-1">
                      <span className="block truncate text-sm font-medium text-[var(--text-primary)]">{coreText(p.name)}</span>
                      <span className="block text-xs text-[var(--text-secondary)]">
                        {t('aiConfig.presetModelCount', { n: p.suggested_models.length })}
                      </span>
                    </span>
                    <ChevronRight size={16} className="shrink-0 text-[var(--text-tertiary)]" />
                  </button>
                ))}
              </div>
              <button
                type="button"
                data-testid="preset-custom"
                className="flex w-full items-center justify-center gap-2 rounded-xl border-2 border-dashed border-[var(--border-primary)] p-4 text-sm font-medium text-[var(--text-secondary)] transition-colors hover:border-ravl-500/50 hover:text-[var(--text-primary)]"
                onClick={() => dispatch({ type: 'chooseCustom' })}
              >
                <Settings size={16} />
                {t('aiConfig.customProvider')}
              </button>
            </>
          ) : (
            <>
              <Field
                label={
                  <>
                    {t('aiConfig.providerName')}
                    <span className="text-xs font-normal text-[var(--text-tertiary)]">{t('aiConfig.providerNameHint')}</span>
                  </>
                }
                hint={isEditing ? t('aiConfig.nameLocked') : undefined}
              >
                {(input) => (
                  <input
                    {...input}
                    type="text"
                    className={`input ${conflict ? 'border-yellow-500! focus:ring-yellow-500!' : ''}`}
                    data-testid="dialog-name"
                    data-conflict={conflict}
                    placeholder={t('aiConfig.providerNamePlaceholder')}
                    value={state.name}
                    disabled={isEditing}
                    onChange={(e) => dispatch({ type: 'setName', value: e.target.value })}
                  />
                )}
              </Field>
              {!isEditing && conflict && (
                <div
                  className="-mt-3 rounded-lg border border-yellow-500/30 bg-yellow-500/10 p-3 text-sm text-yellow-700 dark:text-yellow-300"
                  data-testid="dialog-url-warning"
                >
                  <p className="flex items-start gap-2">
                    <AlertTriangle size={16} className="mt-0.5 shrink-0" />
                    {t('aiConfig.customUrlWarning')}
                  </p>
                  {suggestion && (
                    <button
                      type="button"
                      className="mt-1 ml-6 font-medium underline-offset-2 hover:underline"
                      data-testid="dialog-use-suggested-name"
                      onClick={() => dispatch({ type: 'useSuggestedName', name: suggestion })}
                    >
                      {t('aiConfig.useSuggestedName', { name: suggestion })}
                    </button>
                  )}
                </div>
              )}

              <Field label={t('aiConfig.apiUrl')}>
                {(input) => (
                  <input
                    {...input}
                    type="text"
                    className="input font-mono"
                    data-testid="dialog-url"
                    placeholder="https://api.example.com/v1"
                    value={state.baseUrl}
                    onChange={(e) => dispatch({ type: 'setBaseUrl', value: e.target.value })}
                  />
                )}
              </Field>

              <Field
                label={
                  <>
                    {t('aiConfig.apiKey')}
                    {!preset?.requires_api_key && (
                      <span className="text-xs font-normal text-[var(--text-tertiary)]">({t('aiConfig.optional')})</span>
                    )}
                  </>
                }
                hint={editing?.has_api_key ? t('aiConfig.keepKeyHint') : undefined}
              >
                {(input) => (
                  <div className="space-y-2">
                    {editing?.has_api_key && (
                      <div className="flex flex-wrap items-center gap-2 text-sm" data-testid="dialog-current-key">
                        <span className="text-[var(--text-secondary)]">{t('aiConfig.currentKey')}</span>
                        <code className="rounded bg-[var(--bg-code)] px-2 py-0.5 font-mono text-xs text-[var(--text-primary)]">
                          {editing.api_key_masked}
                        </code>
                        <span className="text-xs text-green-600 dark:text-green-400">✓ {t('aiConfig.configured')}</span>
                      </div>
                    )}
                    <SecretInput
                      {...input}
                      testId="dialog-key"
                      value={state.apiKey}
                      placeholder={editing?.has_api_key ? t('aiConfig.keepApiKey') : 'sk-...'}
                      onChange={(value) => dispatch({ type: 'setApiKey', value })}
                    />
                  </div>
                )}
              </Field>

              <Field label={t('aiConfig.apiType')}>
                {(input) => (
                  <div className="relative">
                    <select
                      {...input}
                      className="input appearance-none pr-9"
                      data-testid="dialog-api-type"
                      value={state.apiType}
                      onChange={(e) => dispatch({ type: 'setApiType', value: e.target.value })}
                    >
                      {apiTypeOptions.map((type) => (
                        <option key={type} value={type}>
                          {API_TYPE_LABELS[type] ? t(API_TYPE_LABELS[type]) : type}
                        </option>
                      ))}
                    </select>
                    <ChevronDown
                      size={16}
                      aria-hidden
                      className="pointer-events-none absolute top-1/2 right-3 -translate-y-1/2 text-[var(--text-tertiary)]"
                    />
                  </div>
                )}
              </Field>

              <div className="space-y-2">
                <div className="flex items-center justify-between text-sm">
                  <span className="font-medium text-[var(--text-primary)]">{t('aiConfig.selectModels')}</span>
                  <span className="text-xs text-[var(--text-secondary)]" data-testid="dialog-selected-count">
                    {t('aiConfig.selectedCount', { count: state.selected.length })}
                  </span>
                </div>
                {preset?.suggested_models.map((model) => {
                  const on = state.selected.includes(model.id);
                  return (
                    <button
                      key={model.id}
                      type="button"
                      data-testid="suggested-model"
                      data-id={model.id}
                      aria-pressed={on}
                      className={`flex w-full items-center gap-3 rounded-lg border px-3 py-2 text-left transition-colors ${
                        on
                          ? 'border-ravl-500/50 bg-ravl-500/10'
                          : 'border-[var(--border-primary)] hover:bg-[var(--bg-card-hover)]'
                      }`}
                      onClick={() => dispatch({ type: 'toggleModel', id: model.id })}
                    >
                      <span className="min-w-0 flex-1">
                        <span className="flex items-center gap-2 text-sm font-medium text-[var(--text-primary)]">
                          {model.name}
                          {model.recommended && (
                            <span className="rounded bg-ravl-500/15 px-1.5 py-0.5 text-xs font-medium text-ravl-500 dark:text-ravl-400">
                              {t('aiConfig.recommended')}
                            </span>
                          )}
                        </span>
                        {model.description && (
                          <span className="block text-xs text-[var(--text-secondary)]">{coreText(model.description)}</span>
                        )}
                      </span>
                      <span
                        className={`flex h-5 w-5 shrink-0 items-center justify-center rounded-full border ${
                          on ? 'border-ravl-500 bg-ravl-500 text-white' : 'border-[var(--border-primary)]'
                        }`}
                      >
                        {on && <Check size={12} />}
                      </span>
                    </button>
                  );
                })}
                <div className="flex gap-2">
                  <input
                    type="text"
                    className="input font-mono"
                    data-testid="dialog-custom-model"
                    placeholder={t('aiConfig.customModelPlaceholder')}
                    value={state.customModel}
                    onChange={(e) => dispatch({ type: 'setCustomModel', value: e.target.value })}
                    onKeyDown={(e) => {
                      if (e.key === 'Enter') {
                        e.preventDefault();
                        dispatch({ type: 'addCustomModel' });
                      }
                    }}
                  />
                  <button
                    type="button"
                    className="btn-secondary shrink-0 px-3"
                    aria-label={t('aiConfig.addCustomModel')}
                    title={t('aiConfig.addCustomModel')}
                    data-testid="dialog-add-custom-model"
                    disabled={state.customModel.trim() === ''}
                    onClick={() => dispatch({ type: 'addCustomModel' })}
                  >
                    <Plus size={16} />
                  </button>
                </div>
                {extraSelected.length > 0 && (
                  <div className="flex flex-wrap gap-2">
                    {extraSelected.map((id) => (
                      <span
                        key={id}
                        data-testid="selected-chip"
                        data-id={id}
                        className="inline-flex items-center gap-1.5 rounded-lg border border-ravl-500/40 bg-ravl-500/10 py-1 pr-1 pl-2.5 font-mono text-xs whitespace-pre text-ravl-500"
                      >
                        {id}
                        <button
                          type="button"
                          className="rounded px-1 hover:bg-ravl-500/20"
                          aria-label={t('aiConfig.removeModel', { id })}
                          data-testid="selected-chip-remove"
                          onClick={() => dispatch({ type: 'toggleModel', id })}
                        >
                          ✕
                        </button>
                      </span>
                    ))}
                  </div>
                )}
              </div>

              {preset?.docs_url && (
                <a
                  href={preset.docs_url}
                  target="_blank"
                  rel="noreferrer"
                  data-testid="dialog-docs"
                  className="inline-flex items-center gap-1.5 text-sm font-medium text-ravl-500 hover:underline"
                  onClick={(e) => {
                    e.preventDefault();
                    void openOrExplain(preset.docs_url!, 'link');
                  }}
                >
                  <ExternalLink size={14} />
                  {t('aiConfig.viewDocs')}
                </a>
              )}

              {errorText !== null && (
                <div
                  ref={errorRef}
                  className="rounded-lg border border-red-500/30 bg-red-500/10 p-3 text-sm break-words whitespace-pre-wrap text-red-600 dark:text-red-400"
                  data-testid="dialog-error"
                >
                  {errorText}
                </div>
              )}

              {state.conflictOpen && (
                <div ref={conflictRef} className="rounded-lg border border-yellow-500/40 bg-yellow-500/10 p-4" data-testid="conflict-box">
                  <div className="flex items-start gap-2 text-sm text-yellow-700 dark:text-yellow-300">
                    <AlertTriangle size={18} className="mt-0.5 shrink-0" />
                    <div className="space-y-1">
                      <p>{t('aiConfig.customUrlConflict', { name: state.name })}</p>
                      {suggestion && <p>{t('aiConfig.suggestedNameHint', { name: suggestion })}</p>}
                    </div>
                  </div>
                  <div className="mt-3 flex flex-wrap gap-2">
                    {suggestion && (
                      <ConflictButton testId="conflict-use-suggested" onClick={() => dispatch({ type: 'useSuggestedName', name: suggestion })}>
                        {t('aiConfig.useSuggested')}
                      </ConflictButton>
                    )}
                    <ConflictButton testId="conflict-save-anyway" disabled={state.saving} onClick={() => void save(true)}>
                      {t('aiConfig.saveAnyway')}
                    </ConflictButton>
                    <button
                      type="button"
                      className="btn-secondary py-1.5"
                      data-testid="conflict-cancel"
                      onClick={() => dispatch({ type: 'closeConflict' })}
                    >
                      {t('aiConfig.cancel')}
                    </button>
                  </div>
                </div>
              )}
            </>
          )}
        </div>

        <div className="flex items-center justify-between gap-3 border-t border-[var(--border-primary)] px-6 py-4">
          <div>
            {state.step === 'configure' && !isEditing && (
              <button type="button" className="btn-secondary" data-testid="dialog-back" onClick={() => dispatch({ type: 'back' })}>
                {t('aiConfig.back')}
              </button>
            )}
          </div>
          <div className="flex gap-2">
            <button type="button" className="btn-secondary" data-testid="dialog-cancel" onClick={onClose}>
              {t('aiConfig.cancel')}
            </button>
            {state.step === 'configure' && !state.conflictOpen && (
              <button
                type="button"
                className="btn-primary"
                data-testid="dialog-save"
                disabled={state.saving || !formComplete(state)}
                onClick={() => void save(false)}
              >
                {state.saving ? <Loader2 size={16} className="animate-spin" /> : <Check size={16} />}
                {isEditing ? t('aiConfig.update') : t('aiConfig.save')}
              </button>
            )}
          </div>
        </div>
      </m.div>
    </m.div>,
    document.body,
  );
}

function ConflictButton({
  testId,
  disabled,
  onClick,
  children,
}: {
  testId: string;
  disabled?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      data-testid={testId}
      disabled={disabled}
      onClick={onClick}
      className="rounded-lg bg-yellow-500/20 px-3 py-1.5 text-sm font-medium text-yellow-800 transition-colors hover:bg-yellow-500/30 disabled:opacity-50 dark:text-yellow-200"
    >
      {children}
    </button>
  );
}
