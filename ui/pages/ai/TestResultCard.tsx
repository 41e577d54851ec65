import { CheckCircle2, XCircle } from 'lucide-react';
import { m } from 'motion/react';
import { useTranslation } from 'react-i18next';
import { coreText } from '../../shell/bridge';
import type { TestOutcome } from './aiLogic';

export function TestResultCard({ result, onClose }: { result: TestOutcome; onClose: () => void }) {
  const { t } = useTranslation();
  const ok = result.success;
  return (
    <m.div
      initial={{ opacity: 0, y: -8 }}
      animate={{ opacity: 1, y: 0 }}
      exit={{ opacity: 0, y: -8 }}
      transition={{ duration: 0.2 }}
      className={`rounded-xl border p-4 ${ok ? 'border-green-500/30 bg-green-500/10' : 'border-red-500/30 bg-red-500/10'}`}
      data-testid="ai-test-result"
      data-success={ok}
    >
      <div className="flex items-center justify-between gap-4">
        <div className="flex items-center gap-2">
          {ok ? <CheckCircle2 size={20} className="text-green-500" /> : <XCircle size={20} className="text-red-500" />}
          <span className={`font-medium ${ok ? 'text-green-600 dark:text-green-400' : 'text-red-600 dark:text-red-400'}`}>
            {ok ? t('aiConfig.connectionSuccess') : t('aiConfig.connectionFailed')}
          </span>
          {!!result.latency_ms && (
            <span className="text-sm text-[var(--text-secondary)]" data-testid="ai-test-latency">
              {t('aiConfig.responseTime', { ms: result.latency_ms })}
            </span>
          )}
        </div>
        <button
          type="button"
          className="text-sm text-[var(--text-secondary)] hover:text-[var(--text-primary)]"
          data-testid="ai-test-close"
          onClick={onClose}
        >
          {t('aiConfig.close')}
        </button>
      </div>
      {result.response !== null && (
        <div className="mt-3 rounded-lg bg-[var(--bg-card)] p-3" data-testid="ai-test-response">
          <div className="mb-1 text-xs text-[var(--text-secondary)]">{t('aiConfig.aiResponse')}</div>
          <p className="text-sm break-words whitespace-pre-wrap text-[var(--text-primary)]">{result.response}</p>
        </div>
      )}
      {result.error !== null && (
        <div className="mt-3 rounded-lg bg-red-500/10 p-3" data-testid="ai-test-error">
          <div className="mb-1 text-xs text-red-500">{t('aiConfig.errorInfo')}</div>
          <pre className="font-mono text-xs break-words whitespace-pre-wrap text-red-600 dark:text-red-400">{coreText(result.error)}</pre>
        </div>
      )}
    </m.div>
  );
}
