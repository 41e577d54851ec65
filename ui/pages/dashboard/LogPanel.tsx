import { ChevronDown, RefreshCw, Terminal } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { Card, Checkbox } from '../../shell/controls';
import { LOG_LINE_CLASSES, logLineTone } from './format';

interface Props {
  lines: string[];
  open: boolean;
  autoRefresh: boolean;
  onToggleOpen: () => void;
  onAutoRefreshChange: (value: boolean) => void;
  onRefresh: () => void;
}

export function LogPanel({ lines, open, autoRefresh, onToggleOpen, onAutoRefreshChange, onRefresh }: Props) {
  const { t } = useTranslation();
  const body = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (open && body.current) body.current.scrollTop = body.current.scrollHeight;
  }, [lines, open]);

  return (
    <Card className="overflow-hidden" testId="gateway-log-panel">
      <div
        className="flex cursor-pointer items-center justify-between px-6 py-4 select-none"
        data-testid="gateway-log-toggle"
        data-open={open ? 'true' : 'false'}
        onClick={onToggleOpen}
      >
        <div className="flex items-center gap-2">
          <Terminal size={18} className="text-[var(--text-secondary)]" />
          <h2 className="text-lg font-semibold text-[var(--text-primary)]">实时日志</h2>
          <span className="text-sm text-[var(--text-tertiary)]" data-testid="gateway-log-count">
            ({lines.length} 行)
          </span>
        </div>
        <div className="flex items-center gap-3">
          {open && (
            <>
              <Checkbox
                testId="gateway-log-auto-refresh"
                checked={autoRefresh}
                onChange={onAutoRefreshChange}
                onClick={(e) => e.stopPropagation()}
              >
                {t('dashboard.autoRefresh')}
              </Checkbox>
              <button
                type="button"
                className="icon-btn"
                title="刷新日志"
                data-testid="gateway-log-refresh"
                onClick={(e) => {
                  e.stopPropagation();
                  onRefresh();
                }}
              >
                <RefreshCw size={16} />
              </button>
            </>
          )}
          <ChevronDown size={18} className={`text-[var(--text-secondary)] transition-transform ${open ? 'rotate-180' : ''}`} />
        </div>
      </div>
      {open && (
        <div
          ref={body}
          className="h-64 overflow-y-auto border-t border-[var(--border-primary)] bg-[var(--bg-sidebar)] px-6 py-3 font-mono text-xs leading-relaxed"
          data-testid="gateway-log"
        >
          {lines.length === 0 ? (
            <div className="text-[var(--text-tertiary)]" data-testid="gateway-log-empty">
              暂无日志，请先启动服务
            </div>
          ) : (
            lines.map((line, i) => (
              <div key={i} className={`break-all whitespace-pre-wrap ${LOG_LINE_CLASSES[logLineTone(line)]}`} data-testid="gateway-log-line">
                {line}
              </div>
            ))
          )}
        </div>
      )}
    </Card>
  );
}
