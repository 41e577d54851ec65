import { AlertTriangle, Loader2, X } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { coreText } from '../../shell/bridge';
import type { InstallResult } from '../../shell/commands';
import { IconButton, useModal } from '../../shell/controls';

interface UninstallDialogProps {
  running: boolean;
  outcome: InstallResult | null;
  onConfirm: () => void;
  onClose: () => void;
}

export function UninstallDialog({ running, outcome, onConfirm, onClose }: UninstallDialogProps) {
  const { t } = useTranslation();

  const panel = useRef<HTMLDivElement>(null);
  const close = useRef<HTMLButtonElement>(null);
  useModal(panel, running ? undefined : onClose);
  // The outcome replaces the buttons: the close button takes the focus.
  useEffect(() => {
    if (outcome) close.current?.focus();
  }, [outcome]);

  // On the body: the page's sliding container would otherwise hold a fixed box.
  return createPortal(
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4" data-testid="uninstall-dialog">
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby="uninstall-title"
        className="w-full max-w-md rounded-2xl border border-[var(--border-primary)] bg-[var(--bg-card)] p-6 shadow-xl"
      >
        <div className="mb-4 flex items-center justify-between">
          <div className="flex items-center gap-3">
            <div className="flex h-10 w-10 items-center justify-center rounded-xl bg-red-500/15 text-red-500">
              <AlertTriangle size={20} />
            </div>
            <h2 id="uninstall-title" className="text-lg font-semibold text-[var(--text-primary)]">
              {t('settings.confirmTitle')}
            </h2>
          </div>
          <IconButton ref={close} label={t('settings.close')} testId="uninstall-close" disabled={running} onClick={onClose}>
            <X size={18} aria-hidden />
          </IconButton>
        </div>

        {outcome ? (
          <div
            className={`rounded-xl border p-4 text-sm ${
              outcome.success
                ? 'border-green-500/30 bg-green-500/10 text-green-700 dark:text-green-300'
                : 'border-red-500/30 bg-red-500/10 text-red-700 dark:text-red-300'
            }`}
            role="status"
            data-testid="uninstall-outcome"
            data-success={outcome.success ? 'true' : 'false'}
          >
            <div className="font-medium whitespace-pre-wrap">{coreText(outcome.message)}</div>
            {outcome.error && <pre className="mt-2 font-mono text-xs break-words whitespace-pre-wrap opacity-80">{coreText(outcome.error)}</pre>}
            {outcome.success && <div className="mt-2 text-xs opacity-80">{t('settings.autoClose')}</div>}
          </div>
        ) : (
          <>
            <p className="text-sm text-[var(--text-primary)]">{t('settings.confirmQuestion')}</p>
            <ul className="mt-3 space-y-2 text-sm text-[var(--text-secondary)]">
              <li className="flex items-center gap-2">
                <span className="h-1.5 w-1.5 rounded-full bg-red-500" />
                {t('settings.uninstallAction1')}
              </li>
              <li className="flex items-center gap-2">
                <span className="h-1.5 w-1.5 rounded-full bg-red-500" />
                {t('settings.uninstallAction2')}
              </li>
              <li className="flex items-center gap-2">
                <span className="h-1.5 w-1.5 rounded-full bg-yellow-500" />
                {t('settings.uninstallAction3')}
              </li>
            </ul>
            <div className="mt-6 flex justify-end gap-3">
              <button type="button" className="btn-secondary" data-testid="uninstall-cancel" data-autofocus disabled={running} onClick={onClose}>
                {t('settings.cancel')}
              </button>
              <button
                type="button"
                className="btn-primary bg-red-500 hover:bg-red-600 active:bg-red-700 dark:bg-red-700 dark:hover:bg-red-800 dark:active:bg-red-900"
                data-testid="uninstall-confirm"
                disabled={running}
                onClick={onConfirm}
              >
                {running && <Loader2 size={16} className="animate-spin" />}
                {running ? t('settings.uninstalling') : t('settings.confirmUninstallBtn')}
              </button>
            </div>
          </>
        )}
      </div>
    </div>,
    document.body,
  );
}
