import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { GatewayLogView } from './GatewayLogView';
import { LogsPage } from './LogsPage';
import { currentLogsView, requestLogsView, type LogsView } from './logsView';

const TAB_CLASS = 'rounded-lg px-4 py-1.5 text-sm font-medium transition-colors';

// The logs page: the manager's own log and the gateway's, one at a time.
export function LogsViews() {
  const { t } = useTranslation();
  const [view, setView] = useState<LogsView>(currentLogsView);
  const choose = (next: LogsView) => {
    requestLogsView(next);
    setView(next);
  };
  const tabs: { id: LogsView; label: string }[] = [
    { id: 'app', label: t('gatewayLog.tabApp') },
    { id: 'gateway', label: t('gatewayLog.tabGateway') },
  ];
  return (
    <div className="flex h-full flex-col gap-4">
      <div role="tablist" aria-label={t('gatewayLog.views')} className="flex gap-1 self-start rounded-xl bg-[var(--bg-elevated)]/60 p-1">
        {tabs.map((tab) => (
          <button
            key={tab.id}
            type="button"
            role="tab"
            id={`logs-tab-${tab.id}`}
            aria-selected={view === tab.id}
            aria-controls="logs-view"
            data-testid={`logs-tab-${tab.id}`}
            className={`${TAB_CLASS} ${view === tab.id ? 'bg-[var(--bg-card)] text-[var(--text-primary)] shadow-sm' : 'text-[var(--text-secondary)] hover:text-[var(--text-primary)]'}`}
            onClick={() => choose(tab.id)}
            onKeyDown={(e) => {
              // Arrow keys move between the tabs, as tab lists do.
              if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
              const next = tabs[(tabs.findIndex((x) => x.id === view) + 1) % tabs.length].id;
              choose(next);
              document.getElementById(`logs-tab-${next}`)?.focus();
            }}
          >
            {tab.label}
          </button>
        ))}
      </div>
      <div id="logs-view" role="tabpanel" aria-labelledby={`logs-tab-${view}`} className="min-h-0 flex-1">
        {view === 'gateway' ? <GatewayLogView /> : <LogsPage />}
      </div>
    </div>
  );
}
