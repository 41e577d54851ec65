import { AlertTriangle, History, Loader2, RefreshCw, RotateCcw } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { callQuiet } from '../../shell/api';
import type { ConfigDiff, ConfigHistory } from '../../shell/commands';
import { Card, IconButton } from '../../shell/controls';
import { ChangeList } from './ChangeList';
import { authorText, loadDiff, loadHistory, restoreVersion, sizeText, timeText, type Outcome } from './historyLogic';

// The kept versions of ravlin.json and env: the list, one version's
// differences from the current file, and restoring it.
export function HistoryCard() {
  const { t, i18n } = useTranslation();
  const [history, setHistory] = useState<Outcome<ConfigHistory> | null>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const [diff, setDiff] = useState<Outcome<ConfigDiff> | null>(null);
  const [restoring, setRestoring] = useState(false);
  const [notice, setNotice] = useState<Outcome<string> | null>(null);

  const refresh = useCallback(async () => {
    setHistory(await loadHistory(callQuiet));
  }, []);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const select = async (id: number) => {
    setSelected(id);
    setDiff(null);
    setNotice(null);
    setDiff(await loadDiff(callQuiet, id));
  };

  const restore = async () => {
    if (selected === null || !diff?.ok) return;
    if (!window.confirm(t('history.restoreConfirm', { file: diff.value.version.file, id: selected }))) return;
    setRestoring(true);
    const done = await restoreVersion(callQuiet, selected);
    setRestoring(false);
    setNotice(done.ok ? { ok: true, value: t('history.restored') } : { ok: false, error: t('history.restoreFailed', { error: done.error }) });
    if (done.ok) {
      await refresh();
      setDiff(await loadDiff(callQuiet, selected));
    }
  };

  const versions = history?.ok ? history.value.versions : [];
  return (
    <Card
      className="p-6"
      testId="settings-history"
      title={t('history.title')}
      description={t('history.description')}
      icon={<History size={20} />}
      actions={
        <IconButton label={t('history.refresh')} onClick={() => void refresh()} testId="history-refresh">
          <RefreshCw size={16} />
        </IconButton>
      }
    >
      <div className="space-y-4">
        {history === null && <p className="text-sm text-[var(--text-secondary)]">{t('history.loading')}</p>}
        {history && !history.ok && <Problem text={t('history.loadFailed', { error: history.error })} testId="history-error" />}
        {history?.ok && history.value.warning && <Problem text={t('history.warning', { error: history.value.warning })} testId="history-warning" />}
        {history?.ok && versions.length === 0 && (
          <p className="text-sm text-[var(--text-secondary)]" data-testid="history-empty">{t('history.empty')}</p>
        )}
        {versions.length > 0 && (
          <ul className="max-h-72 space-y-1 overflow-y-auto pr-1" aria-label={t('history.listLabel')} data-testid="history-list">
            {versions.map((v) => (
              <li key={v.id}>
                <button
                  type="button"
                  aria-pressed={selected === v.id}
                  className={`flex w-full items-center gap-3 rounded-lg px-3 py-2 text-left text-sm transition-colors ${
                    selected === v.id ? 'bg-ravl-500/15 ring-1 ring-ravl-500/40' : 'hover:bg-[var(--bg-elevated)]'
                  }`}
                  data-testid="history-version"
                  data-version-id={v.id}
                  data-by={v.by}
                  title={v.by === 'outside' ? t('history.outsideHint') : v.by}
                  onClick={() => void select(v.id)}
                >
                  <span className="w-12 shrink-0 font-mono text-xs text-[var(--text-tertiary)]">#{v.id}</span>
                  <span className="w-40 shrink-0 text-[var(--text-secondary)]">{timeText(v.time, i18n.language)}</span>
                  <span className="w-24 shrink-0 font-mono text-xs text-[var(--text-primary)]">{v.file}</span>
                  <span className={`min-w-0 flex-1 truncate ${v.by === 'outside' ? 'text-amber-600 dark:text-amber-400' : 'text-[var(--text-primary)]'}`}>
                    {authorText(v.by, t)}
                  </span>
                  <span className="shrink-0 text-xs text-[var(--text-tertiary)]">{sizeText(v.size)}</span>
                </button>
              </li>
            ))}
          </ul>
        )}

        {selected !== null && (
          <div className="space-y-3 rounded-xl border border-[var(--border-primary)] p-4" data-testid="history-diff">
            <h3 className="text-sm font-semibold text-[var(--text-primary)]">{t('history.diffTitle', { id: selected })}</h3>
            {diff === null && <p className="text-sm text-[var(--text-secondary)]">{t('history.diffLoading')}</p>}
            {diff && !diff.ok && <Problem text={t('history.diffFailed', { error: diff.error })} testId="history-diff-error" />}
            {diff?.ok && diff.value.identical && <p className="text-sm text-[var(--text-secondary)]" data-testid="history-identical">{t('history.identical')}</p>}
            {diff?.ok && !diff.value.identical && diff.value.changes.length === 0 && (
              <p className="text-sm text-[var(--text-secondary)]">{t('history.sameVariables')}</p>
            )}
            {diff?.ok && diff.value.changes.length > 0 && (
              <ChangeList
                changes={diff.value.changes}
                beforeLabel={t('history.thisVersion')}
                afterLabel={t('history.current')}
                kindLabels={{ added: t('history.added'), removed: t('history.removed'), changed: t('history.changed') }}
                testId="history-change"
              />
            )}
            {notice && (notice.ok ? <p className="text-sm text-green-700 dark:text-green-400" role="status" data-testid="history-notice">{notice.value}</p> : <Problem text={notice.error} testId="history-notice" />)}
            <div className="flex justify-end">
              <button
                type="button"
                className="btn-secondary"
                data-testid="history-restore"
                disabled={restoring || !diff?.ok || diff.value.identical}
                onClick={() => void restore()}
              >
                {restoring ? <Loader2 size={16} className="animate-spin" /> : <RotateCcw size={16} />}
                {restoring ? t('history.restoring') : t('history.restore')}
              </button>
            </div>
          </div>
        )}
      </div>
    </Card>
  );
}

export function Problem({ text, testId }: { text: string; testId: string }) {
  return (
    <p className="flex items-start gap-2 rounded-lg border border-red-500/30 bg-red-500/10 p-3 text-sm text-red-700 dark:text-red-300" role="alert" data-testid={testId}>
      <AlertTriangle size={16} className="mt-0.5 shrink-0" />
      <span>{text}</span>
    </p>
  );
}
