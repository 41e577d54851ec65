import { AlertCircle, CheckCircle2, Download, Loader2, RotateCw, X } from 'lucide-react';
import { m } from 'motion/react';
import { useTranslation } from 'react-i18next';
import { coreText } from './bridge';
import type { InstallResult, UpdateStatus } from './commands';

interface Props {
  info: UpdateStatus;
  updating: boolean;
  result: InstallResult | null;
  onUpdate: () => void;
  onClose: () => void;
}

// Floats in the bottom corner over the page: it covers (until closed), never
// pushes, and keeps the header and the pages' toolbars free.
export function UpdateBanner({ info, updating, result, onUpdate, onClose }: Props) {
  const { t } = useTranslation();
  const failed = result !== null && !result.success;
  return (
    <m.div
      role="region"
      aria-label={t('app.updateAvailable', { version: info.latest_version ?? '' })}
      className="fixed right-6 bottom-6 z-50 flex w-[min(36rem,calc(100vw-3rem))] items-start justify-between gap-4 rounded-xl bg-gradient-to-r from-ravl-600 to-purple-600 px-5 py-3 text-white shadow-2xl"
      data-testid="update-banner"
      initial={{ opacity: 0, y: 12 }}
      animate={{ opacity: 1, y: 0 }}
      exit={{ opacity: 0, y: 12 }}
      transition={{ duration: 0.2 }}
    >
      <div className="flex min-w-0 items-start gap-3" aria-live="polite">
        {result ? (
          <div
            className="flex min-w-0 items-start gap-2 text-sm font-medium text-white"
            data-testid="update-message"
            data-success={result.success ? 'true' : 'false'}
          >
            {result.success ? (
              <CheckCircle2 size={18} className="shrink-0 text-green-200" aria-hidden />
            ) : (
              <AlertCircle size={18} className="shrink-0 text-red-200" aria-hidden />
            )}
            <div className="min-w-0">
              <div>{coreText(result.message)}</div>
              {failed && result.error && (
                <div
                  className="mt-1 line-clamp-3 font-mono text-xs font-normal break-all whitespace-pre-wrap text-white/85 select-text"
                  data-testid="update-error"
                  title={coreText(result.error)}
                >
                  {t('app.updateCause', { error: coreText(result.error) })}
                </div>
              )}
            </div>
          </div>
        ) : (
          <>
            <Download size={20} className="mt-0.5 shrink-0" aria-hidden />
            <div className="min-w-0">
              <div className="text-sm font-semibold">{t('app.updateAvailable', { version: info.latest_version ?? '' })}</div>
              <div className="text-xs text-white/80">{t('app.currentVersion', { version: info.current_version ?? '' })}</div>
            </div>
          </>
        )}
      </div>
      <div className="flex shrink-0 items-center gap-2">
        {(!result || failed) && (
          <button
            type="button"
            data-testid={failed ? 'update-retry' : 'update-now'}
            disabled={updating}
            onClick={onUpdate}
            className="inline-flex items-center gap-2 rounded-lg bg-white px-3 py-1.5 text-sm font-medium text-ravl-600 transition-colors hover:bg-white/90 disabled:cursor-not-allowed disabled:opacity-70"
          >
            {updating ? <Loader2 size={14} className="animate-spin" aria-hidden /> : failed && <RotateCw size={14} aria-hidden />}
            {updating ? t('app.updating') : failed ? t('app.retry') : t('app.updateNow')}
          </button>
        )}
        <button
          type="button"
          data-testid="update-close"
          aria-label={t('app.close')}
          title={t('app.close')}
          onClick={onClose}
          className="rounded-lg p-1.5 text-white/80 transition-colors hover:bg-white/10 hover:text-white"
        >
          <X size={18} aria-hidden />
        </button>
      </div>
    </m.div>
  );
}
