import { Download, RefreshCw, Terminal, Trash2 } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { coreText, fileSaver } from '../../shell/bridge';
import { Card, Checkbox, IconButton } from '../../shell/controls';
import { formatClock } from '../../shell/logger';
import { logStore, type LogEntry, type LogLevel } from '../../shell/logStore';
import {
  countByLevel,
  exportFileName,
  exportLog,
  exportText,
  filterEntries,
  formatArgs,
  modulesOf,
  type LevelFilter,
} from './logsLogic';
import { ExportNotice, useExportNotice } from './ExportNotice';

const SELECT_CLASS =
  'rounded-lg border border-[var(--border-primary)] bg-[var(--bg-input)] px-3 py-1.5 text-sm text-[var(--text-primary)]';

function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

const ROW_TINT: Record<LogLevel, string> = {
  debug: 'bg-gray-500/5',
  info: 'bg-green-500/5',
  warn: 'bg-yellow-500/5',
  error: 'bg-red-500/5',
};

const BADGE: Record<LogLevel, string> = {
  debug: 'bg-gray-500/15 text-[var(--text-secondary)]',
  info: 'bg-green-500/15 text-green-500',
  warn: 'bg-yellow-500/15 text-yellow-500',
  error: 'bg-red-500/15 text-red-500',
};

const MODULE_COLOR: Record<string, string> = {
  App: 'text-purple-400',
  AI: 'text-pink-400',
  Setup: 'text-cyan-400',
  Testing: 'text-fuchsia-400',
  API: 'text-amber-400',
};

export function download(text: string, name: string) {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain;charset=utf-8' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  window.setTimeout(() => URL.revokeObjectURL(url), 1000);
}

function Entry({ entry }: { entry: LogEntry }) {
  const { t } = useTranslation();
  // The core's messages among the values, in the page's language.
  const values = entry.args.map((a) => (typeof a === 'string' ? coreText(a) : a));
  const args = values.length > 0 ? formatArgs(values) ?? t('logs.cannotSerialize') : null;
  return (
    <div className={`rounded px-3 py-1.5 ${ROW_TINT[entry.level]}`} data-testid="logs-entry" data-level={entry.level} data-module={entry.module}>
      <div className="flex items-start gap-2">
        <span className="shrink-0 text-[var(--text-tertiary)]">{formatClock(entry.timestamp)}</span>
        <span className={`shrink-0 rounded px-1.5 py-px text-[10px] font-semibold uppercase ${BADGE[entry.level]}`}>{entry.level}</span>
        <span className={`shrink-0 ${MODULE_COLOR[entry.module] ?? 'text-[var(--text-secondary)]'}`}>[{entry.module}]</span>
        <span className="break-all whitespace-pre-wrap text-[var(--text-primary)]" data-testid="logs-entry-message">
          {entry.message}
        </span>
      </div>
      {args !== null && <pre className="mt-1 ml-8 break-all whitespace-pre-wrap text-[var(--text-secondary)]">{args}</pre>}
    </div>
  );
}

export function LogsPage() {
  const { t } = useTranslation();
  const [entries, setEntries] = useState<LogEntry[]>(() => logStore.getAll());
  const [level, setLevel] = useState<LevelFilter>('all');
  const [module, setModule] = useState('all');
  const [autoScroll, setAutoScroll] = useState(true);
  const [exported, setExported] = useExportNotice();
  const end = useRef<HTMLDivElement>(null);

  const onExport = async () => {
    setExported(null);
    setExported(await exportLog(exportText(shown), exportFileName(new Date()), fileSaver(), download));
  };

  useEffect(() => {
    setEntries(logStore.getAll());
    return logStore.subscribe(() => setEntries(logStore.getAll()));
  }, []);

  useEffect(() => {
    if (autoScroll) end.current?.scrollIntoView?.({ behavior: prefersReducedMotion() ? 'auto' : 'smooth', block: 'end' });
  }, [entries, autoScroll]);

  const shown = useMemo(() => filterEntries(entries, { level, module }), [entries, level, module]);
  const modules = useMemo(() => modulesOf(entries), [entries]);
  const { errors, warnings } = useMemo(() => countByLevel(entries), [entries]);

  return (
    <div className="flex h-full flex-col gap-4">
      <Card className="flex flex-wrap items-center gap-3 p-4">
        <select
          className={SELECT_CLASS}
          aria-label={t('logs.levelFilter')}
          data-testid="logs-level-filter"
          value={level}
          onChange={(e) => setLevel(e.target.value as LevelFilter)}
        >
          <option value="all">{t('logs.allLevels')}</option>
          <option value="debug">Debug</option>
          <option value="info">Info</option>
          <option value="warn">Warn</option>
          <option value="error">Error</option>
        </select>
        <select
          className={SELECT_CLASS}
          aria-label={t('logs.moduleFilter')}
          data-testid="logs-module-filter"
          value={module}
          onChange={(e) => setModule(e.target.value)}
        >
          <option value="all">{t('logs.allModules')}</option>
          {modules.map((m) => (
            <option key={m} value={m}>
              {m}
            </option>
          ))}
        </select>
        <div className="flex items-center gap-3 text-sm">
          <span className="text-[var(--text-secondary)]" data-testid="logs-count-shown">
            {t('logs.shownCount', { shown: shown.length, total: entries.length })}
          </span>
          <span className="text-red-500" data-testid="logs-count-errors">
            {t('logs.errorCount', { n: errors })}
          </span>
          <span className="text-yellow-500" data-testid="logs-count-warnings">
            {t('logs.warningCount', { n: warnings })}
          </span>
        </div>
        <div className="ml-auto flex items-center gap-2">
          <Checkbox testId="logs-auto-scroll" checked={autoScroll} onChange={setAutoScroll}>
            {t('logs.autoScroll')}
          </Checkbox>
          <IconButton label={t('logs.refresh')} testId="logs-refresh" onClick={() => setEntries(logStore.getAll())}>
            <RefreshCw size={16} aria-hidden />
          </IconButton>
          <IconButton label={t('logs.export')} testId="logs-export" onClick={() => void onExport()}>
            <Download size={16} aria-hidden />
          </IconButton>
          <IconButton label={t('logs.clear')} testId="logs-clear" onClick={() => logStore.clear()}>
            <Trash2 size={16} aria-hidden />
          </IconButton>
        </div>
        <ExportNotice outcome={exported} testId="logs-export-result" />
      </Card>
      <Card className="flex min-h-0 flex-1 flex-col overflow-hidden">
        <div className="flex items-center gap-2 border-b border-[var(--border-primary)] px-4 py-3">
          <Terminal size={16} className="text-[var(--text-secondary)]" aria-hidden />
          <span className="text-sm font-semibold text-[var(--text-primary)]">{t('logs.title')}</span>
        </div>
        {/* Reachable by Tab and scrolled by the arrow and page keys once focused. */}
        <div
          role="log"
          aria-label={t('logs.title')}
          tabIndex={0}
          className="min-h-[320px] flex-1 space-y-1 overflow-y-auto p-3 font-mono text-xs"
          data-testid="logs-list"
        >
          {shown.length === 0 ? (
            <div className="flex h-full flex-col items-center justify-center gap-2 py-16 text-[var(--text-tertiary)]" data-testid="logs-empty">
              <Terminal size={32} />
              <span>{t('logs.noLogs')}</span>
            </div>
          ) : (
            shown.map((e) => <Entry key={e.id} entry={e} />)
          )}
          <div ref={end} />
        </div>
      </Card>
    </div>
  );
}
