import { m } from 'motion/react';
import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { callQuiet } from '../../shell/api';
import { isDesktopShell } from '../../shell/bridge';
import type { PageInputs } from '../../shell/pages';
import { firstFrame } from '../../shell/firstFrame';
import { useChanges, useNow, useService } from '../../shell/serviceStatus';
import { actionStates, elapsedSeconds, type ServiceAction } from '../../shell/serviceStatusLogic';
import { requestLogsView } from '../logs/logsView';
import { HealthCard } from './HealthCard';
import { LogPanel } from './LogPanel';
import { sameLines } from './logPanelLogic';
import { QuickActions } from './QuickActions';
import { Setup } from './Setup';
import { StatusCard } from './StatusCard';
import { SystemInfoCard } from './SystemInfoCard';

const LOG_LINES = 50;
// Stamped on the first animation frame with the dashboard in it; the
// start-up benchmark reads it (performance.getEntriesByName).
const FIRST_FRAME_MARK = 'ravlin-first-dashboard-frame';

// `belowFold`: left out of the frame drawn in advance (a window of the
// default size does not show it), so it comes in like any other card.
function Section({ index, belowFold = false, children }: { index: number; belowFold?: boolean; children: ReactNode }) {
  if (belowFold && firstFrame.drawing) return null;
  const drawn = firstFrame.drawn && !belowFold;
  return (
    <m.div
      initial={drawn ? false : { opacity: 0, y: 16 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ duration: 0.3, delay: firstFrame.drawn ? 0 : index * 0.1 }}
    >
      {children}
    </m.div>
  );
}

type Props = Pick<PageInputs, 'envStatus' | 'onSetupComplete' | 'navigate'>;

export function DashboardPage({ envStatus, onSetupComplete, navigate }: Props) {
  const { t } = useTranslation();
  const service = useService();
  const { state } = service;
  const now = useNow(state.pending !== null);
  const [lines, setLines] = useState<string[]>([]);
  const [logOpen, setLogOpen] = useState(true);
  const [autoRefresh, setAutoRefresh] = useState(true);

  useEffect(() => {
    if (performance.getEntriesByName(FIRST_FRAME_MARK).length === 0)
      requestAnimationFrame(() => performance.mark(FIRST_FRAME_MARK));
  }, []);

  // While the dashboard is shown the shared status calls are logged under API.
  useEffect(() => service.logCalls(), [service.logCalls]);

  const fetchLogs = useCallback(async () => {
    if (!isDesktopShell()) return;
    try {
      // As the gateway wrote them, not sorted.
      const next = await callQuiet('get_logs', { lines: LOG_LINES, order: 'written' });
      // An unchanged log keeps its array, so nothing renders again.
      setLines((shown) => (sameLines(shown, next) ? shown : next));
    } catch {
      // keep the old lines
    }
  }, []);

  const { refresh } = service;
  // Runs at mount and again whenever auto-refresh is switched.
  useEffect(() => {
    void refresh();
    void fetchLogs();
  }, [autoRefresh, refresh, fetchLogs]);
  // New lines as the core sees them written; nothing while the window is hidden.
  useChanges('logs', () => void fetchLogs(), isDesktopShell() && autoRefresh);

  const run = async (action: ServiceAction) => {
    await service.run(action);
    await fetchLogs();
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
              <div className="flex h-10 w-10 items-center justify-center rounded-xl bg-yellow-500/20 text-xl" aria-hidden>
                ⚠️
              </div>
              <div>
                <h2 className="text-lg font-semibold text-[var(--text-primary)]">{t('setup.title')}</h2>
                <p className="text-sm text-[var(--text-secondary)]">{t('setup.missing')}</p>
              </div>
            </div>
            <Setup onComplete={onSetupComplete} />
          </div>
        </Section>
      )}
      <Section index={index++}>
        <StatusCard state={state} />
      </Section>
      <Section index={index++}>
        <QuickActions
          states={actionStates(state.status, state.pending !== null, envStatus)}
          pending={state.pending}
          elapsed={state.pending ? elapsedSeconds(state.pending.since, now) : 0}
          failure={state.failure}
          onRun={(action) => void run(action)}
          onDiagnose={() => navigate('testing')}
          onViewLogs={() => navigate('logs')}
          onDismiss={service.dismissFailure}
        />
      </Section>
      <Section index={index++}>
        <HealthCard
          pid={state.status?.pid ?? null}
          onViewLog={() => {
            requestLogsView('gateway');
            navigate('logs');
          }}
        />
      </Section>
      <Section index={index++} belowFold>
        <LogPanel
          lines={lines}
          open={logOpen}
          autoRefresh={autoRefresh}
          onToggleOpen={() => setLogOpen((o) => !o)}
          onAutoRefreshChange={setAutoRefresh}
          onRefresh={() => void fetchLogs()}
        />
      </Section>
      <Section index={index++} belowFold>
        <SystemInfoCard envStatus={envStatus} />
      </Section>
    </div>
  );
}
