import { CheckCircle2, XCircle } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { coreText } from '../../shell/bridge';
import type { ResultBox as Result } from './channelsLogic';

export function ResultBox({ result }: { result: Result }) {
  const { t } = useTranslation();
  const tone = result.success
    ? 'border-green-500/30 bg-green-500/10 text-green-600 dark:text-green-400'
    : 'border-red-500/30 bg-red-500/10 text-red-600 dark:text-red-400';
  return (
    <div data-testid="channel-result" data-success={result.success} role="status" className={`flex gap-3 rounded-xl border p-4 ${tone}`}>
      {result.success ? <CheckCircle2 size={20} className="mt-0.5 shrink-0" /> : <XCircle size={20} className="mt-0.5 shrink-0" />}
      <div className="min-w-0 space-y-1">
        <p className="font-medium">{result.success ? t('channels.testSuccess') : t('channels.testFailed')}</p>
        <p className="text-sm text-[var(--text-primary)]" data-testid="channel-result-message">
          {coreText(result.message)}
        </p>
        {result.error && (
          <p className="whitespace-pre-wrap break-words text-xs text-red-500" data-testid="channel-result-error">
            {coreText(result.error)}
          </p>
        )}
      </div>
    </div>
  );
}
