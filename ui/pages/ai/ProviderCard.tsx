import { ChevronDown, ChevronRight, Cpu, Loader2, Pencil, Star, Trash2 } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { callQuiet } from '../../shell/api';
import type { ConfiguredProvider, ProviderPreset } from '../../shell/commands';
import { aiLogger } from '../../shell/loggers';
import { deleteProvider, hasCustomAddress, officialMatch } from './aiLogic';

interface Props {
  provider: ConfiguredProvider;
  presets: ProviderPreset[];
  onEdit: () => void;
  // Reloads the page data; the card goes away with it.
  onDeleted: () => Promise<void>;
  onSetPrimary: (fullId: string) => void;
}

export function ProviderCard({ provider, presets, onEdit, onDeleted, onSetPrimary }: Props) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(true);
  const [confirming, setConfirming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [deleteError, setDeleteError] = useState<string | null>(null);
  const match = officialMatch(provider.name, presets);
  const custom = hasCustomAddress(provider, presets);

  const confirmDelete = async () => {
    setDeleting(true);
    setDeleteError(null);
    const outcome = await deleteProvider(callQuiet, aiLogger, provider.name);
    setDeleting(false);
    if (outcome.ok) {
      setConfirming(false);
      await onDeleted();
    } else {
      setDeleteError(outcome.error);
    }
  };

  const cancelDelete = () => {
    setConfirming(false);
    setDeleteError(null);
  };

  return (
    <div className="card overflow-hidden" data-testid="provider-card" data-name={provider.name}>
      <button
        type="button"
        className="flex w-full items-center gap-3 p-4 text-left transition-colors hover:bg-[var(--bg-card-hover)]"
        aria-expanded={open}
        data-testid="provider-card-head"
        onClick={() => setOpen((o) => !o)}
      >
        <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-xl bg-[var(--bg-elevated)] text-xl">
          {match?.icon ?? '🔌'}
        </span>
        <span className="min-w-0 flex-1">
          <span className="flex flex-wrap items-center gap-2">
            <span className="font-semibold text-[var(--text-primary)]">{provider.name}</span>
            {provider.has_api_key && (
              <span
                className="rounded-full bg-green-500/15 px-2 py-0.5 text-xs font-medium text-green-600 dark:text-green-400"
                data-testid="provider-badge-configured"
              >
                {t('aiConfig.configured')}
              </span>
            )}
            {custom && (
              <span
                className="rounded-full bg-yellow-500/15 px-2 py-0.5 text-xs font-medium text-yellow-600 dark:text-yellow-400"
                data-testid="provider-badge-custom"
              >
                {t('aiConfig.customAddress')}
              </span>
            )}
          </span>
          <span className="block truncate text-xs text-[var(--text-secondary)]" data-testid="provider-base-url">
            {provider.base_url}
          </span>
        </span>
        <span className="shrink-0 text-sm text-[var(--text-secondary)]">{t('aiConfig.modelCount', { n: provider.models.length })}</span>
        {open ? (
          <ChevronDown size={18} className="shrink-0 text-[var(--text-tertiary)]" />
        ) : (
          <ChevronRight size={18} className="shrink-0 text-[var(--text-tertiary)]" />
        )}
      </button>

      {open && (
        <div className="space-y-3 border-t border-[var(--border-secondary)] p-4">
          {provider.api_key_masked !== null && (
            <div className="flex items-center gap-2 text-sm">
              <span className="text-[var(--text-secondary)]">{t('aiConfig.apiKeyShown')}</span>
              <code
                className="rounded bg-[var(--bg-code)] px-2 py-0.5 font-mono text-xs text-[var(--text-primary)]"
                data-testid="provider-masked-key"
              >
                {provider.api_key_masked}
              </code>
            </div>
          )}
          <div className="space-y-2">
            {provider.models.map((model) => (
              <div
                key={model.full_id}
                data-testid="model-row"
                data-full-id={model.full_id}
                data-primary={model.is_primary}
                className={`flex items-center gap-3 rounded-lg border px-3 py-2 ${
                  model.is_primary ? 'border-ravl-500/40 bg-ravl-500/10' : 'border-[var(--border-secondary)] bg-[var(--bg-elevated)]/30'
                }`}
              >
                <Cpu size={16} className={model.is_primary ? 'text-ravl-500' : 'text-[var(--text-tertiary)]'} />
                <div className="min-w-0 flex-1">
                  <div className="flex items-center gap-1.5 text-sm font-medium text-[var(--text-primary)]">
                    <span className="truncate">{model.name}</span>
                    {model.is_primary && (
                      <span className="inline-flex shrink-0 items-center gap-1 text-xs text-ravl-500" data-testid="model-primary-badge">
                        <Star size={12} className="fill-current" />
                        {t('aiConfig.primaryModel')}
                      </span>
                    )}
                  </div>
                  <div className="truncate font-mono text-xs text-[var(--text-tertiary)]">{model.full_id}</div>
                </div>
                {!model.is_primary && (
                  <button
                    type="button"
                    className="shrink-0 text-xs font-medium text-ravl-500 hover:underline"
                    data-testid="model-set-primary"
                    onClick={() => onSetPrimary(model.full_id)}
                  >
                    {t('aiConfig.setPrimary')}
                  </button>
                )}
              </div>
            ))}
          </div>

          {confirming ? (
            <div className="rounded-lg border border-red-500/30 bg-red-500/10 p-3" data-testid="provider-delete-box">
              <p className="text-sm text-red-600 dark:text-red-400">{t('aiConfig.deleteConfirm', { name: provider.name })}</p>
              {deleteError !== null && (
                <p className="mt-2 text-sm break-words text-red-600 dark:text-red-400" data-testid="provider-delete-error">
                  {t('aiConfig.deleteFailed', { error: deleteError })}
                </p>
              )}
              <div className="mt-3 flex gap-2">
                <button
                  type="button"
                  className="inline-flex items-center gap-2 rounded-lg bg-red-500 px-3 py-1.5 text-sm font-medium text-white transition-colors hover:bg-red-600 disabled:cursor-not-allowed disabled:opacity-50"
                  data-testid="provider-delete-confirm"
                  disabled={deleting}
                  onClick={() => void confirmDelete()}
                >
                  {deleting && <Loader2 size={14} className="animate-spin" />}
                  {t('aiConfig.confirmDelete')}
                </button>
                <button
                  type="button"
                  className="btn-secondary py-1.5"
                  data-testid="provider-delete-cancel"
                  disabled={deleting}
                  onClick={cancelDelete}
                >
                  {t('aiConfig.cancel')}
                </button>
              </div>
            </div>
          ) : (
            <div className="flex gap-2 border-t border-[var(--border-secondary)] pt-3">
              <button type="button" className="btn-secondary py-1.5" data-testid="provider-edit" onClick={onEdit}>
                <Pencil size={14} />
                {t('aiConfig.editProviderBtn')}
              </button>
              <button
                type="button"
                className="inline-flex items-center gap-2 rounded-lg px-3 py-1.5 text-sm font-medium text-red-500 transition-colors hover:bg-red-500/10"
                data-testid="provider-delete"
                onClick={() => setConfirming(true)}
              >
                <Trash2 size={14} />
                {t('aiConfig.deleteProvider')}
              </button>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
