import { ArrowDownToLine, ChevronDown, RefreshCw, Search, Terminal } from 'lucide-react';
import { useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Card, Checkbox, IconButton } from '../../shell/controls';
import { LOG_LINE_CLASSES, logLineTone } from './format';
import { isAtBottom, matchLines, splitMatches } from './logPanelLogic';

interface Props {
  lines: string[];
  open: boolean;
  autoRefresh: boolean;
  onToggleOpen: () => void;
  onAutoRefreshChange: (value: boolean) => void;
  onRefresh: () => void;
}

const stop = (e: MouseEvent) => e.stopPropagation();

export function LogPanel({ lines, open, autoRefresh, onToggleOpen, onAutoRefreshChange, onRefresh }: Props) {
  const { t } = useTranslation();
  const body = useRef<HTMLDivElement>(null);
  const [query, setQuery] = useState('');
  // Follows the newest line until the user scrolls up; back at the bottom it follows again.
  const [following, setFollowing] = useState(true);
  const shown = useMemo(() => matchLines(lines, query), [lines, query]);

  useLayoutEffect(() => {
    if (open && following && body.current) body.current.scrollTop = body.current.scrollHeight;
  }, [shown, open, following]);

  const onScroll = () => {
    if (body.current) setFollowing(isAtBottom(body.current));
  };

  return (
    <Card className="overflow-hidden" testId="gateway-log-panel">
      <div
        className="flex cursor-pointer flex-wrap items-center justify-between gap-x-3 gap-y-2 px-6 py-4 select-none"
        data-testid="gateway-log-toggle"
        data-open={open ? 'true' : 'false'}
        onClick={onToggleOpen}
      >
        <button type="button" className="-m-1 flex items-center gap-2 rounded-lg p-1" aria-expanded={open} aria-controls="gateway-log">
          <Terminal size={18} className="text-[var(--text-secondary)]" aria-hidden />
          <h2 className="text-lg font-semibold text-[var(--text-primary)]">{t('dashboard.liveLog')}</h2>
          <span className="text-sm text-[var(--text-tertiary)]" data-testid="gateway-log-count">
            {t('dashboard.lineCount', { n: lines.length })}
          </span>
        </button>
        <div className="flex flex-wrap items-center gap-3">
          {open && (
            <>
              <label className="relative flex items-center" onClick={stop}>
                <Search size={14} className="pointer-events-none absolute left-2.5 text-[var(--text-tertiary)]" aria-hidden />
                <input
                  type="search"
                  className="input w-44 py-1 pl-8 text-xs"
                  placeholder={t('dashboard.searchLog')}
                  aria-label={t('dashboard.searchLog')}
                  data-testid="gateway-log-search"
                  value={query}
                  onChange={(e) => setQuery(e.target.value)}
                />
              </label>
              {query.trim() && (
                <span className="text-xs text-[var(--text-tertiary)]" data-testid="gateway-log-matches" aria-live="polite">
                  {t('dashboard.matchCount', { shown: shown.length, total: lines.length })}
                </span>
              )}
              <Checkbox testId="gateway-log-auto-refresh" checked={autoRefresh} onChange={onAutoRefreshChange} onClick={stop}>
                {t('dashboard.autoRefresh')}
              </Checkbox>
              <IconButton
                label={t('dashboard.refreshLog')}
                testId="gateway-log-refresh"
                onClick={(e) => {
                  e.stopPropagation();
                  onRefresh();
                }}
              >
                <RefreshCw size={16} aria-hidden />
              </IconButton>
            </>
          )}
          <ChevronDown size={18} aria-hidden className={`text-[var(--text-secondary)] transition-transform ${open ? 'rotate-180' : ''}`} />
        </div>
      </div>
      {open && (
        <div className="relative">
          <div
            ref={body}
            id="gateway-log"
            role="log"
            aria-label={t('dashboard.liveLog')}
            tabIndex={0}
            onScroll={onScroll}
            className="h-64 overflow-y-auto border-t border-[var(--border-primary)] bg-[var(--bg-sidebar)] px-6 py-3 font-mono text-xs leading-relaxed"
            data-testid="gateway-log"
            data-following={following ? 'true' : 'false'}
          >
            {lines.length === 0 ? (
              <div className="text-[var(--text-tertiary)]" data-testid="gateway-log-empty">
                {t('dashboard.noLogs')}
              </div>
            ) : shown.length === 0 ? (
              <div className="text-[var(--text-tertiary)]" data-testid="gateway-log-no-match">
                {t('dashboard.noMatches')}
              </div>
            ) : (
              shown.map((line, i) => (
                <div key={i} className={`break-all whitespace-pre-wrap ${LOG_LINE_CLASSES[logLineTone(line)]}`} data-testid="gateway-log-line">
                  {splitMatches(line, query).map((part, j) =>
                    part.match ? (
                      <mark key={j} className="rounded-sm bg-yellow-300/60 text-inherit dark:bg-yellow-500/40">
                        {part.text}
                      </mark>
                    ) : (
                      part.text
                    ),
                  )}
                </div>
              ))
            )}
          </div>
          {!following && shown.length > 0 && (
            <button
              type="button"
              className="btn-secondary absolute right-4 bottom-3 py-1 text-xs shadow-md"
              data-testid="gateway-log-jump"
              onClick={() => setFollowing(true)}
            >
              <ArrowDownToLine size={14} aria-hidden />
              {t('dashboard.jumpToLatest')}
            </button>
          )}
        </div>
      )}
    </Card>
  );
}
