import { m } from 'motion/react';
import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { callQuiet, serviceApi } from '../../shell/api';
import { isDesktopShell } from '../../shell/bridge';
import type { EnvironmentStatus, ServiceStatus } from '../../shell/commands';
import { LogPanel } from './LogPanel';
import { QuickActions } from './QuickActions';
import { Setup } from './Setup';
import { StatusCard } from './StatusCard';
import { SystemInfoCard } from './SystemInfoCard';

const STATUS_POLL_MS = 3000;
const LOG_POLL_MS = 2000;
const LOG_LINES = 50;

function Section({ index, children }: { index: number; children: ReactNode }) {
  return (
    <m.div initial={{ opacity: 0, y: 16 }} animate={{ opacity: 1, y: 0 }} transition={{ duration: 0.3, delay: index * 0.1 }}>
      {children}
    </m.div>
  );
}

interface Props {
  envStatus: EnvironmentStatus | null;
  onSetupComplete: () => void;
}

export function DashboardPage({ envStatus, onSetupComplete }: Props) {
  const [status, setStatus] = useState<ServiceStatus | null>(null);
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState(false);
  const [lines, setLines] = useState<string[]>([]);
  const [logOpen, setLogOpen] = useState(true);
  const [autoRefresh, setAutoRefresh] = useState(true);

  const fetchStatus = useCallback(async () => {
    if (isDesktopShell()) {
      try {
        setStatus(await serviceApi.getServiceStatus());
      } catch {
        // keep the last status
      }
    }
    setLoading(false);
  }, []);

  const fetchLogs = useCallback(async () => {
    if (!isDesktopShell()) return;
    try {
      setLines(await callQuiet('get_logs', { lines: LOG_LINES }));
    } catch {
      // keep the old lines
    }
  }, []);

  // Runs at mount and again whenever auto-refresh is switched.
  useEffect(() => {
    void fetchStatus();
    void fetchLogs();
    if (!isDesktopShell()) return;
    const statusTimer = window.setInterval(() => void fetchStatus(), STATUS_POLL_MS);
    const logTimer = autoRefresh ? window.setInterval(() => void fetchLogs(), LOG_POLL_MS) : undefined;
    return () => {
      window.clearInterval(statusTimer);
      window.clearInterval(logTimer);
    };
  }, [autoRefresh, fetchStatus, fetchLogs]);

  const act = (call: () => Promise<unknown>, failure: string) => async () => {
    if (!isDesktopShell()) return;
    setBusy(true);
    try {
      await call();
    } catch (error) {
      console.error(failure, error);
    }
    await fetchStatus();
    await fetchLogs();
    setBusy(false);
  };

  const showWizard = envStatus !== null && !envStatus.ready;
  let index = 0;
  return (
    <div className="space-y-6">
      {showWizard && (
        <Section index={index++}>
          <div
            className="rounded-2xl border border-yellow-500/30 bg-gradient-to-br from-yellow-500/10 to-orange-500/10 p-6"
            data-testid="setup-wizard"
          >
            <div className="mb-4 flex items-center gap-3">
              <div className="flex h-10 w-10 items-center justify-center rounded-xl bg-yellow-500/20 text-xl">⚠️</div>
              <div>
                <h2 className="text-lg font-semibold text-[var(--text-primary)]">环境配置</h2>
                <p className="text-sm text-[var(--text-secondary)]">检测到缺少必要的依赖，请完成以下安装</p>
              </div>
            </div>
            <Setup onComplete={onSetupComplete} />
          </div>
        </Section>
      )}
      <Section index={index++}>
        <StatusCard status={status} loading={loading} />
      </Section>
      <Section index={index++}>
        <QuickActions
          running={status?.running === true}
          busy={busy}
          onStart={act(serviceApi.startService, '启动失败:')}
          onStop={act(serviceApi.stopService, '停止失败:')}
          onRestart={act(serviceApi.restartService, '重启失败:')}
        />
      </Section>
      <Section index={index++}>
        <LogPanel
          lines={lines}
          open={logOpen}
          autoRefresh={autoRefresh}
          onToggleOpen={() => setLogOpen((o) => !o)}
          onAutoRefreshChange={setAutoRefresh}
          onRefresh={() => void fetchLogs()}
        />
      </Section>
      <Section index={index++}>
        <SystemInfoCard />
      </Section>
    </div>
  );
}
