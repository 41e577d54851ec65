import { AlertCircle, CheckCircle2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { ExportOutcome } from './logsLogic';

const NOTICE_MS = 10000;

// The outcome of the last export, gone again after a while.
export function useExportNotice(): [ExportOutcome | null, (outcome: ExportOutcome | null) => void] {
  const [exported, setExported] = useState<ExportOutcome | null>(null);
  useEffect(() => {
    if (!exported) return;
    const timer = window.setTimeout(() => setExported(null), NOTICE_MS);
    return () => window.clearTimeout(timer);
  }, [exported]);
  return [exported, setExported];
}

// Where the exported log went, or why it did not; announced when it appears.
export function ExportNotice({ outcome, testId }: { outcome: ExportOutcome | null; testId: string }) {
  const { t } = useTranslation();
  return (
    <div className={outcome ? 'basis-full' : 'sr-only'} role="status" aria-live="polite">
      {outcome && (
        <p
          className={`flex items-start gap-2 text-sm break-all ${outcome.kind === 'failed' ? 'text-red-500' : 'text-green-600 dark:text-green-400'}`}
          data-testid={testId}
          data-kind={outcome.kind}
        >
          {outcome.kind === 'failed' ? (
            <AlertCircle size={16} className="mt-0.5 shrink-0" aria-hidden />
          ) : (
            <CheckCircle2 size={16} className="mt-0.5 shrink-0" aria-hidden />
          )}
          <span>
            {outcome.kind === 'saved'
              ? t('logs.exportedTo', { path: outcome.path })
              : outcome.kind === 'downloaded'
                ? t('logs.downloaded', { name: outcome.name })
                : t('logs.exportFailed', { error: outcome.error })}
          </span>
        </p>
      )}
    </div>
  );
}
