import { Lock } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import type { ConfigChange } from '../../shell/commands';
import { isMasked, pathText, valueText } from './historyLogic';

const KIND_STYLE: Record<ConfigChange['kind'], string> = {
  added: 'border-green-500/40 bg-green-500/5',
  removed: 'border-red-500/40 bg-red-500/5',
  changed: 'border-amber-500/40 bg-amber-500/5',
};

// Differences member by member: where, what kind, and both sides.
export function ChangeList({ changes, beforeLabel, afterLabel, kindLabels, testId }: {
  changes: ConfigChange[];
  beforeLabel: string;
  afterLabel: string;
  // The words for each kind, as seen from the side the list starts from.
  kindLabels: Record<ConfigChange['kind'], string>;
  testId: string;
}) {
  const { t } = useTranslation();
  const absent = t('history.absent');
  return (
    <ul className="space-y-2" data-testid={testId}>
      {changes.map((c, i) => (
        <li key={i} className={`rounded-lg border-l-4 p-2 text-xs ${KIND_STYLE[c.kind]}`} data-testid={`${testId}-item`}>
          <div className="mb-1 flex flex-wrap items-center gap-2">
            <code className="break-all font-mono font-medium text-[var(--text-primary)]">{pathText(c.path) || '/'}</code>
            <span className="rounded bg-[var(--bg-elevated)] px-1.5 py-0.5 text-[var(--text-secondary)]">{kindLabels[c.kind]}</span>
            {isMasked(c) && (
              <span className="flex items-center gap-1 text-[var(--text-tertiary)]">
                <Lock size={12} aria-hidden />
                {t('history.masked')}
              </span>
            )}
          </div>
          <dl className="grid grid-cols-[auto_1fr] gap-x-2 font-mono">
            <dt className="text-[var(--text-tertiary)]">{beforeLabel}</dt>
            <dd className="break-all text-[var(--text-secondary)]" data-testid={`${testId}-before`}>{valueText(c.before, absent)}</dd>
            <dt className="text-[var(--text-tertiary)]">{afterLabel}</dt>
            <dd className="break-all text-[var(--text-primary)]" data-testid={`${testId}-after`}>{valueText(c.after, absent)}</dd>
          </dl>
        </li>
      ))}
    </ul>
  );
}
