import { useTranslation } from 'react-i18next';
import type { ServiceStatus } from '../../shell/commands';
import { Card } from '../../shell/controls';
import { formatMemory, formatUptime } from './format';

function Tile({ label, value, testId }: { label: string; value: string | number; testId: string }) {
  return (
    <div className="rounded-xl bg-[var(--bg-elevated)]/50 p-4">
      <div className="text-xs text-[var(--text-secondary)]">{label}</div>
      <div className="mt-1 text-xl font-semibold text-[var(--text-primary)]" data-testid={testId}>
        {value}
      </div>
    </div>
  );
}

export function StatusCard({ status, loading }: { status: ServiceStatus | null; loading: boolean }) {
  const { t } = useTranslation();
  const state = loading ? 'checking' : status?.running ? 'running' : 'stopped';
  const label = { checking: t('statusCard.checking'), running: t('statusCard.running'), stopped: t('statusCard.stopped') }[state];
  const color = { checking: 'text-yellow-500', running: 'text-green-500', stopped: 'text-red-500' }[state];
  return (
    <Card className="p-6" testId="status-card">
      <div className="mb-4 flex items-center justify-between">
        <h2 className="text-lg font-semibold text-[var(--text-primary)]">服务状态</h2>
        <div className="flex items-center gap-2">
          <span className={`status-dot ${state}`} data-testid="status-dot" data-state={state} />
          <span className={`text-sm font-medium ${color}`} data-testid="status-label">
            {label}
          </span>
        </div>
      </div>
      <div className="grid grid-cols-2 gap-4 lg:grid-cols-4">
        <Tile label="端口" value={status?.port || 18789} testId="status-port" />
        <Tile label="进程 ID" value={status?.pid ?? '--'} testId="status-pid" />
        <Tile label="内存" value={formatMemory(status?.memory_mb)} testId="status-memory" />
        <Tile label="运行时间" value={formatUptime(status?.uptime_seconds)} testId="status-uptime" />
      </div>
    </Card>
  );
}
