import { AlertTriangle } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { Card } from '../../shell/controls';
import type { ServiceState } from '../../shell/serviceStatusLogic';
import { failureText } from '../settings/backgroundLogic';
import { formatMemory, formatUptime } from './format';

function Tile({ label, value, testId }: { label: string; value: string | number; testId: string }) {
  return (
    <div className="rounded-xl bg-[var(--bg-elevated)]/50 p-4">
      <div className="text-xs text-[var(--text-secondary)]">{label}</div>
      <div className="mt-1 text-xl font-semibold text-[var(--text-primary)] tabular-nums" data-testid={testId}>
        {value}
      </div>
    </div>
  );
}

const PENDING_KEY = { start: 'quickActions.starting', stop: 'quickActions.stopping', restart: 'quickActions.restarting' } as const;

// Reads the shared status: it says the same as the sidebar at every moment.
export function StatusCard({ state }: { state: ServiceState }) {
  const { t } = useTranslation();
  const { status, loading, pending } = state;
  const dot = loading || pending ? 'checking' : status?.running ? 'running' : 'stopped';
  const label = pending
    ? t(PENDING_KEY[pending.action])
    : { checking: t('statusCard.checking'), running: t('statusCard.running'), stopped: t('statusCard.stopped') }[dot];
  const color = { checking: 'text-yellow-500', running: 'text-green-500', stopped: 'text-red-500' }[dot];
  const running = status?.running === true;
  return (
    <Card className="p-6" testId="status-card">
      <div className="mb-4 flex items-center justify-between">
        <h2 className="text-lg font-semibold text-[var(--text-primary)]">{t('statusCard.title')}</h2>
        <div className="flex items-center gap-2">
          <span className={`status-dot ${dot}`} data-testid="status-dot" data-state={dot} aria-hidden />
          <span className={`text-sm font-medium ${color}`} data-testid="status-label">
            {label}
          </span>
        </div>
      </div>
      <div className="grid grid-cols-2 gap-4 lg:grid-cols-4">
        <Tile label={t('statusCard.port')} value={status?.port || 18789} testId="status-port" />
        <Tile label={t('statusCard.pid')} value={status?.pid ?? '--'} testId="status-pid" />
        <Tile label={t('statusCard.memory')} value={running ? formatMemory(status?.memory_mb) : '--'} testId="status-memory" />
        <Tile label={t('statusCard.uptime')} value={running ? formatUptime(status?.uptime_seconds) : '--'} testId="status-uptime" />
      </div>
      {status?.failure && !running && (
        <p className="mt-4 flex items-start gap-2 text-sm text-amber-700 dark:text-amber-300" data-testid="status-failure">
          <AlertTriangle size={16} className="mt-0.5 shrink-0" />
          <span>{failureText(status.failure, t)}</span>
        </p>
      )}
    </Card>
  );
}
