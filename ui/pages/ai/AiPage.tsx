import { AlertCircle, Loader2, Plus, Server, Sparkles, Star, Zap } from 'lucide-react';
import { AnimatePresence } from 'motion/react';
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { callQuiet } from '../../shell/api';
import type { AiConfigOverview, ConfiguredProvider, ProviderPreset } from '../../shell/commands';
import { Card } from '../../shell/controls';
import { aiLogger } from '../../shell/loggers';
import { loadAiData, setPrimaryModel, testConnection, type TestOutcome } from './aiLogic';
import { ProviderCard } from './ProviderCard';
import { ProviderDialog } from './ProviderDialog';
import { TestResultCard } from './TestResultCard';

// The dialog, when open: for adding (no provider) or for editing one.
type DialogTarget = { editing: ConfiguredProvider | null };

export function AiPage() {
  const { t } = useTranslation();
  const [presets, setPresets] = useState<ProviderPreset[]>([]);
  const [config, setConfig] = useState<AiConfigOverview | null>(null);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [dialog, setDialog] = useState<DialogTarget | null>(null);
  const [testing, setTesting] = useState(false);
  const [testResult, setTestResult] = useState<TestOutcome | null>(null);

  // Also the reload after every change; the spinner shows on the first load only.
  const load = useCallback(async () => {
    setLoadError(null);
    const outcome = await loadAiData(callQuiet, aiLogger);
    if (outcome.ok) {
      setPresets(outcome.presets);
      setConfig(outcome.config);
    } else {
      setLoadError(outcome.error);
    }
    setLoading(false);
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const setPrimary = async (fullId: string) => {
    const outcome = await setPrimaryModel(callQuiet, aiLogger, fullId);
    if (outcome.ok) await load();
    else window.alert(t('aiConfig.setPrimaryFailed', { error: outcome.error }));
  };

  const runTest = async () => {
    setTesting(true);
    setTestResult(null);
    setTestResult(await testConnection(callQuiet, aiLogger));
    setTesting(false);
  };

  if (loading) {
    return (
      <div className="flex h-64 items-center justify-center" data-testid="ai-loading">
        <Loader2 size={32} className="animate-spin text-ravl-500" />
      </div>
    );
  }

  const providers = config?.configured_providers ?? [];
  const available = config?.available_models ?? [];
  const primary = config?.primary_model ?? null;

  return (
    <div className="mx-auto max-w-4xl space-y-6" data-testid="ai-page">
      {loadError !== null && (
        <div className="rounded-xl border border-red-500/30 bg-red-500/10 p-4" data-testid="ai-load-error">
          <div className="flex items-start gap-3">
            <AlertCircle size={20} className="mt-0.5 shrink-0 text-red-500" />
            <div className="min-w-0 flex-1">
              <p className="font-medium text-red-500">{t('aiConfig.loadFailed')}</p>
              <p className="mt-1 text-sm break-words whitespace-pre-wrap text-[var(--text-secondary)]">{loadError}</p>
              <button
                type="button"
                className="mt-2 text-sm font-medium text-red-500 underline-offset-2 hover:underline"
                data-testid="ai-retry"
                onClick={() => void load()}
              >
                {t('aiConfig.retry')}
              </button>
            </div>
          </div>
        </div>
      )}

      <Card
        className="p-6"
        testId="ai-head"
        icon={<Sparkles size={20} />}
        title={t('aiConfig.title')}
        description={t('aiConfig.subtitle')}
        actions={
          <button type="button" className="btn-primary" data-testid="ai-add-provider" onClick={() => setDialog({ editing: null })}>
            <Plus size={16} />
            {t('aiConfig.addProvider')}
          </button>
        }
      >
        <div className="flex flex-wrap items-center gap-4 rounded-xl bg-[var(--bg-elevated)]/50 p-4">
          {/* Wide enough for a model id before the row wraps, rather than cutting it. */}
          <div className="flex min-w-[min(100%,18rem)] flex-1 items-center gap-3">
            <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-xl bg-ravl-500/15 text-ravl-500">
              <Star size={18} />
            </div>
            <div className="min-w-0">
              <div className="text-xs text-[var(--text-secondary)]">{t('aiConfig.currentPrimary')}</div>
              <div
                className={`font-mono text-sm font-medium break-all ${primary ? 'text-[var(--text-primary)]' : 'text-[var(--text-tertiary)]'}`}
                data-testid="ai-primary-model"
              >
                {primary ?? t('aiConfig.notSet')}
              </div>
            </div>
          </div>
          <div className="flex items-center gap-4 text-sm text-[var(--text-secondary)]">
            <span data-testid="ai-provider-count">{t('aiConfig.providerCount', { n: providers.length })}</span>
            <span data-testid="ai-available-count">{t('aiConfig.availableCount', { n: available.length })}</span>
          </div>
          <button
            type="button"
            className="btn-secondary"
            data-testid="ai-test-connection"
            disabled={testing || !primary}
            onClick={() => void runTest()}
          >
            {testing ? <Loader2 size={16} className="animate-spin" /> : <Zap size={16} />}
            {t('aiConfig.testConnection')}
          </button>
        </div>
      </Card>

      <AnimatePresence>
        {testResult && <TestResultCard key="result" result={testResult} onClose={() => setTestResult(null)} />}
      </AnimatePresence>

      <section className="space-y-3">
        <h3 className="flex items-center gap-2 text-base font-semibold text-[var(--text-primary)]">
          <Server size={18} className="text-[var(--text-secondary)]" />
          {t('aiConfig.configuredProviders')}
        </h3>
        {providers.length === 0 ? (
          <Card className="flex flex-col items-center gap-3 p-10 text-center" testId="ai-empty-providers">
            <div className="flex h-12 w-12 items-center justify-center rounded-full bg-[var(--bg-elevated)] text-[var(--text-tertiary)]">
              <Plus size={24} />
            </div>
            <p className="text-sm text-[var(--text-secondary)]">{t('aiConfig.noProviders')}</p>
            <button
              type="button"
              className="btn-primary"
              data-testid="ai-add-first-provider"
              onClick={() => setDialog({ editing: null })}
            >
              {t('aiConfig.addFirstProvider')}
            </button>
          </Card>
        ) : (
          providers.map((p) => (
            <ProviderCard
              key={p.name}
              provider={p}
              presets={presets}
              onEdit={() => setDialog({ editing: p })}
              onDeleted={load}
              onSetPrimary={(fullId) => void setPrimary(fullId)}
            />
          ))
        )}
      </section>

      {available.length > 0 && (
        <section className="space-y-3" data-testid="ai-available-models">
          <h3 className="text-base font-semibold text-[var(--text-primary)]">
            {t('aiConfig.availableModels')}{' '}
            <span className="text-sm font-normal text-[var(--text-secondary)]">
              {t('aiConfig.availableModelsCount', { n: available.length })}
            </span>
          </h3>
          <div className="flex flex-wrap gap-2">
            {available.map((id) => {
              const isPrimary = id === primary;
              return (
                <span
                  key={id}
                  data-testid="available-model-chip"
                  data-primary={isPrimary}
                  className={`inline-flex items-center gap-1.5 rounded-lg border px-3 py-1.5 font-mono text-xs ${
                    isPrimary
                      ? 'border-ravl-500/40 bg-ravl-500/10 text-ravl-500'
                      : 'border-[var(--border-primary)] bg-[var(--bg-card)] text-[var(--text-secondary)]'
                  }`}
                >
                  {isPrimary && <Star size={12} className="fill-current" />}
                  {id}
                </span>
              );
            })}
          </div>
        </section>
      )}

      <Card className="p-5" testId="ai-notes">
        <h3 className="mb-2 text-sm font-semibold text-[var(--text-primary)]">{t('aiConfig.notesTitle')}</h3>
        <ul className="space-y-1 text-sm text-[var(--text-secondary)]">
          <li>
            {t('aiConfig.noteFile')}
            <code className="rounded bg-[var(--bg-code)] px-1.5 py-0.5 font-mono text-xs text-[var(--text-primary)]">
              ~/.ravlin/ravlin.json
            </code>
          </li>
          <li>{t('aiConfig.noteProviders')}</li>
          <li>{t('aiConfig.notePrimary')}</li>
          <li>{t('aiConfig.noteRestart')}</li>
        </ul>
      </Card>

      <AnimatePresence>
        {dialog && (
          <ProviderDialog
            key="dialog"
            editing={dialog.editing}
            presets={presets}
            onClose={() => setDialog(null)}
            onSaved={load}
          />
        )}
      </AnimatePresence>
    </div>
  );
}
