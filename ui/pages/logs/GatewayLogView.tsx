import { AlertCircle, ArrowDownToLine, Download, RefreshCw, Search, Terminal } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { callQuiet } from '../../shell/api';
import { errorText, fileSaver, isDesktopShell } from '../../shell/bridge';
import type { GatewayLogLevel, GatewayLogLine } from '../../shell/commands';
import { Card, Checkbox, IconButton } from '../../shell/controls';
import { useChanges } from '../../shell/serviceStatus';
import { isAtBottom } from '../dashboard/logPanelLogic';
import {
  DEFAULT_FILTERS,
  describeError,
  exportFileName,
  exportText,
  followWith,
  highlight,
  lineKey,
  queryFor,
  withOlder,
  type LevelChoice,
  type RunChoice,
  type ShownLog,
  type ViewFilters,
} from './gatewayLogLogic';
import { download } from './LogsPage';
import { ExportNotice, useExportNotice } from './ExportNotice';
import { exportLog } from './logsLogic';

const SEARCH_DELAY_MS = 300;

const SELECT_CLASS =
  'rounded-lg border border-[var(--border-primary)] bg-[var(--bg-input)] px-3 py-1.5 text-sm text-[var(--text-primary)]';

const LEVEL_BADGE: Record<GatewayLogLevel, string> = {
  trace: 'bg-gray-500/15 text-[var(--text-secondary)]',
  debug: 'bg-gray-500/15 text-[var(--text-secondary)]',
  info: 'bg-green-500/15 text-green-800 dark:text-green-400',
  warn: 'bg-yellow-500/15 text-yellow-800 dark:text-yellow-300',
  error: 'bg-red-500/15 text-red-700 dark:text-red-400',
  fatal: 'bg-red-600/25 text-red-700 dark:text-red-300',
};

function Line({ line, search, regex }: { line: GatewayLogLine; search: string; regex: boolean }) {
  const { t } = useTranslation();
  const err = line.file === 'gateway.err.log';
  return (
    <div
      className={`flex items-start gap-2 border-l-2 px-2 py-0.5 ${err ? 'border-red-500/60 bg-red-500/5' : 'border-transparent'}`}
      data-testid="gateway-view-line"
      data-file={line.file}
      data-level={line.level ?? ''}
    >
      <span className={`w-11 shrink-0 rounded px-1 text-center text-[10px] font-semibold uppercase ${line.level ? LEVEL_BADGE[line.level] : ''}`}>
        {line.level ?? ''}
      </span>
      {err && <span className="sr-only">{t('gatewayLog.stderr')}</span>}
      <span className="min-w-0 break-all whitespace-pre-wrap text-[var(--text-primary)]" data-testid="gateway-view-text">
        {highlight(line.text, search, regex).map((s, i) =>
          s.match ? (
            <mark key={i} className="rounded-sm bg-yellow-300/70 text-inherit dark:bg-yellow-500/40">
              {s.text}
            </mark>
          ) : (
            <span key={i}>{s.text}</span>
          ),
        )}
      </span>
    </div>
  );
}

// Both gateway log files as one view, read from the end by the core.
export function GatewayLogView() {
  const { t } = useTranslation();
  const inShell = isDesktopShell();
  const [filters, setFilters] = useState<ViewFilters>(DEFAULT_FILTERS);
  const [typed, setTyped] = useState('');
  const [shown, setShown] = useState<ShownLog>({ lines: [], before: null });
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [follow, setFollow] = useState(true);
  const [atBottom, setAtBottom] = useState(true);
  const [exported, setExported] = useExportNotice();
  const body = useRef<HTMLDivElement>(null);
  // Answers to an older question (the filters changed since) are dropped.
  const generation = useRef(0);
  const keepOffset = useRef<number | null>(null);

  // The search is sent once typing pauses.
  useEffect(() => {
    const timer = window.setTimeout(() => setFilters((f) => (f.search === typed ? f : { ...f, search: typed })), SEARCH_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [typed]);

  const load = useCallback(async () => {
    if (!inShell) return;
    const mine = ++generation.current;
    setLoading(true);
    try {
      const page = await callQuiet('get_gateway_log', queryFor(filters));
      if (mine !== generation.current) return;
      setShown({ lines: page.lines, before: page.before });
      setError(null);
      setAtBottom(true);
    } catch (e) {
      if (mine === generation.current) {
        setShown({ lines: [], before: null });
        setError(errorText(e));
      }
    } finally {
      if (mine === generation.current) setLoading(false);
    }
  }, [filters, inShell]);

  useEffect(() => void load(), [load]);

  const poll = async () => {
    if (loading || error) return;
    const mine = generation.current;
    try {
      const page = await callQuiet('get_gateway_log', queryFor(filters));
      if (mine === generation.current) setShown((s) => followWith(s, page));
    } catch {
      // the next look tries again
    }
  };
  // Following: new lines as the core sees them written (or, without that
  // channel, every 2 s).
  useChanges('logs', () => void poll(), inShell && follow);

  const loadEarlier = async () => {
    if (!shown.before) return;
    const mine = generation.current;
    setLoading(true);
    try {
      const page = await callQuiet('get_gateway_log', queryFor(filters, shown.before));
      if (mine !== generation.current) return;
      // The lines in view stay in view.
      if (body.current) keepOffset.current = body.current.scrollHeight - body.current.scrollTop;
      setShown((s) => withOlder(s, page));
    } catch (e) {
      if (mine === generation.current) setError(errorText(e));
    } finally {
      if (mine === generation.current) setLoading(false);
    }
  };

  useLayoutEffect(() => {
    const el = body.current;
    if (!el) return;
    if (keepOffset.current !== null) {
      el.scrollTop = el.scrollHeight - keepOffset.current;
      keepOffset.current = null;
    } else if (atBottom) {
      el.scrollTop = el.scrollHeight;
    }
  }, [shown, atBottom]);

  const onExport = async () => {
    setExported(null);
    setExported(await exportLog(exportText(shown.lines), exportFileName(new Date()), fileSaver(), download));
  };

  const set = <K extends keyof ViewFilters>(key: K, value: ViewFilters[K]) => setFilters((f) => ({ ...f, [key]: value }));
  const failure = error ? describeError(error) : null;
  const filtered = filters.run !== 'all' || filters.level !== 'all' || (filters.onlyMatching && filters.search.trim() !== '');
  const emptyText =
    filters.run === 'previous' && !filters.search && filters.level === 'all'
      ? t('gatewayLog.noRunBefore')
      : filtered
        ? t('gatewayLog.emptyFiltered')
        : t('gatewayLog.empty');

  return (
    <div className="flex h-full flex-col gap-4" data-testid="gateway-view">
      <Card className="flex flex-wrap items-center gap-3 p-4">
        <select
          className={SELECT_CLASS}
          aria-label={t('gatewayLog.runFilter')}
          data-testid="gateway-view-run"
          value={filters.run}
          onChange={(e) => set('run', e.target.value as RunChoice)}
        >
          <option value="all">{t('gatewayLog.runAll')}</option>
          <option value="current">{t('gatewayLog.runCurrent')}</option>
          <option value="previous">{t('gatewayLog.runPrevious')}</option>
        </select>
        <select
          className={SELECT_CLASS}
          aria-label={t('gatewayLog.levelFilter')}
          data-testid="gateway-view-level"
          value={filters.level}
          onChange={(e) => set('level', e.target.value as LevelChoice)}
        >
          <option value="all">{t('gatewayLog.levelAll')}</option>
          <option value="error">Error</option>
          <option value="warn">Warn</option>
          <option value="info">Info</option>
          <option value="debug">Debug</option>
        </select>
        <label className="relative flex min-w-48 flex-1 items-center">
          <Search size={14} className="pointer-events-none absolute left-2.5 text-[var(--text-tertiary)]" aria-hidden />
          <input
            type="search"
            className="input w-full py-1.5 pl-8 font-mono text-sm"
            placeholder={t('gatewayLog.search')}
            aria-label={t('gatewayLog.search')}
            aria-invalid={failure?.key === 'gatewayLog.badRegex'}
            data-testid="gateway-view-search"
            value={typed}
            onChange={(e) => setTyped(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') set('search', typed);
            }}
          />
        </label>
        <Checkbox testId="gateway-view-regex" checked={filters.regex} onChange={(v) => set('regex', v)}>
          {t('gatewayLog.regex')}
        </Checkbox>
        <Checkbox testId="gateway-view-only-matching" checked={filters.onlyMatching} onChange={(v) => set('onlyMatching', v)}>
          {t('gatewayLog.onlyMatching')}
        </Checkbox>
        <div className="ml-auto flex items-center gap-2">
          <Checkbox testId="gateway-view-follow" checked={follow} onChange={setFollow}>
            {t('gatewayLog.follow')}
          </Checkbox>
          <IconButton label={t('gatewayLog.refresh')} testId="gateway-view-refresh" onClick={() => void load()}>
            <RefreshCw size={16} aria-hidden />
          </IconButton>
          <IconButton label={t('gatewayLog.export')} testId="gateway-view-export" onClick={() => void onExport()}>
            <Download size={16} aria-hidden />
          </IconButton>
        </div>
        {failure && (
          <p className="flex basis-full items-start gap-2 text-sm break-all text-red-600 dark:text-red-400" role="alert" data-testid="gateway-view-error">
            <AlertCircle size={16} className="mt-0.5 shrink-0" aria-hidden />
            {t(failure.key, failure.params)}
          </p>
        )}
        <ExportNotice outcome={exported} testId="gateway-view-export-result" />
      </Card>
      <Card className="relative flex min-h-0 flex-1 flex-col overflow-hidden">
        <div className="flex items-center gap-2 border-b border-[var(--border-primary)] px-4 py-3">
          <Terminal size={16} className="text-[var(--text-secondary)]" aria-hidden />
          <span className="text-sm font-semibold text-[var(--text-primary)]">{t('gatewayLog.tabGateway')}</span>
          <span className="text-xs text-[var(--text-secondary)]" data-testid="gateway-view-count" aria-live="polite">
            {loading ? t('gatewayLog.loading') : t('gatewayLog.count', { n: shown.lines.length })}
          </span>
        </div>
        <div
          ref={body}
          className="min-h-[320px] flex-1 overflow-y-auto p-2 font-mono text-xs"
          data-testid="gateway-view-list"
          onScroll={() => body.current && setAtBottom(isAtBottom(body.current))}
        >
          {shown.before && (
            <div className="mb-2 flex justify-center">
              <button type="button" className="btn-secondary text-xs" data-testid="gateway-view-earlier" disabled={loading} onClick={() => void loadEarlier()}>
                {filtered && shown.lines.length < 50 ? t('gatewayLog.searchEarlier') : t('gatewayLog.loadEarlier')}
              </button>
            </div>
          )}
          {shown.lines.length === 0 && !loading && !failure ? (
            <div className="flex h-full flex-col items-center justify-center gap-2 py-16 text-center text-[var(--text-secondary)]" data-testid="gateway-view-empty">
              <Terminal size={32} aria-hidden />
              <span>{emptyText}</span>
            </div>
          ) : (
            shown.lines.map((l) => <Line key={lineKey(l)} line={l} search={filters.search} regex={filters.regex} />)
          )}
        </div>
        {!atBottom && shown.lines.length > 0 && (
          <button
            type="button"
            className="btn-secondary absolute right-4 bottom-4 flex items-center gap-1.5 text-xs shadow-lg"
            data-testid="gateway-view-jump"
            onClick={() => setAtBottom(true)}
          >
            <ArrowDownToLine size={14} aria-hidden />
            {t('gatewayLog.jumpToLatest')}
          </button>
        )}
      </Card>
    </div>
  );
}
