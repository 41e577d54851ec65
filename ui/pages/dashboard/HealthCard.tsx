import { Activity, ScrollText } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { callQuiet } from '../../shell/api';
import { isDesktopShell } from '../../shell/bridge';
import type { GatewayHistory, GatewaySample } from '../../shell/commands';
import { Card } from '../../shell/controls';
import { usePoll } from '../../shell/poll';
import { ago, clockKey, formatUptimePercent, lastStop, type Words } from './healthLogic';
import { ResourceChart } from './ResourceChart';

// The history changes with starts and stops, which the status sees: besides
// those, while the gateway runs a slow refresh keeps the figures current;
// while it is stopped only "2 h ago" moves, and the clock alone renews it.
const HISTORY_POLL_MS = 30000;
// The crash watch looks every 3 s and records a change one look later.
const WATCH_SETTLE_MS = 8000;
// The core samples about every ten seconds while the gateway runs.
const SAMPLES_POLL_MS = 15000;

function Figure({ label, value, testId, tone }: { label: string; value: string; testId: string; tone?: string }) {
  return (
    <div className="rounded-xl bg-[var(--bg-elevated)]/50 p-4">
      <div className="text-xs text-[var(--text-secondary)]">{label}</div>
      <div className={`mt-1 text-xl font-semibold tabular-nums ${tone ?? 'text-[var(--text-primary)]'}`} data-testid={testId}>
        {value}
      </div>
    </div>
  );
}

interface Props {
  // Changes when the gateway starts, stops or is replaced.
  pid: number | null;
  onViewLog: () => void;
}

export function HealthCard({ pid, onViewLog }: Props) {
  const { t } = useTranslation();
  const [history, setHistory] = useState<GatewayHistory | null>(null);
  const [samples, setSamples] = useState<GatewaySample[]>([]);
  const [now, setNow] = useState(() => Date.now());

  const fetchHistory = useCallback(async () => {
    if (!isDesktopShell()) return;
    try {
      setHistory(await callQuiet('get_gateway_history', { limit: 50 }));
      setNow(Date.now());
    } catch {
      // keep what is shown
    }
  }, []);
  const fetchSamples = useCallback(async () => {
    if (!isDesktopShell()) return;
    try {
      setSamples(await callQuiet('get_gateway_samples'));
      setNow(Date.now());
    } catch {
      // keep what is shown
    }
  }, []);

  // A start or stop is recorded as it happens; an end seen by the crash
  // watch a few seconds later, hence the second look.
  useEffect(() => {
    void fetchHistory();
    const again = window.setTimeout(() => void fetchHistory(), WATCH_SETTLE_MS);
    return () => window.clearTimeout(again);
  }, [pid, fetchHistory]);
  useEffect(() => {
    void fetchSamples();
  }, [pid, fetchSamples]);
  const running = pid !== null;
  const stop = history ? lastStop(history.events) : null;
  usePoll(() => void fetchHistory(), HISTORY_POLL_MS, isDesktopShell() && running);
  usePoll(() => void fetchSamples(), SAMPLES_POLL_MS, isDesktopShell() && running);
  usePoll(
    () => setNow((shown) => (clockKey(stop, samples, Date.now()) === clockKey(stop, samples, shown) ? shown : Date.now())),
    HISTORY_POLL_MS,
    !running && clockKey(stop, samples, now) !== '',
  );

  // Values that are themselves texts of this section are worded first.
  const say = (w: Words) =>
    t(w.key, Object.fromEntries(Object.entries(w.params ?? {}).map(([k, v]) => [k, typeof v === 'string' && v.startsWith('health.') ? t(v) : v])));
  const stopText = stop
    ? t('health.lastStopText', { ago: say(ago(stop.at, now)), what: say(stop.what), then: stop.then ? say(stop.then) : '' })
    : history && history.events.length > 0
      ? t('health.noStops')
      : t('health.noHistory');
  const uptime = history?.uptime_24h_percent;
  const crashes = history?.crashes_24h ?? 0;

  return (
    <Card
      className="p-6"
      testId="health-card"
      title={t('health.title')}
      description={t('health.description')}
      icon={<Activity size={20} aria-hidden />}
      actions={
        <button type="button" className="btn-secondary flex items-center gap-1.5 text-sm" data-testid="health-view-log" onClick={onViewLog}>
          <ScrollText size={14} aria-hidden />
          {t('health.viewLog')}
        </button>
      }
    >
      <div className="grid grid-cols-1 gap-4 sm:grid-cols-3">
        <Figure label={t('health.uptime24h')} value={formatUptimePercent(uptime)} testId="health-uptime" />
        <Figure label={t('health.restarts24h')} value={history ? String(history.restarts_24h) : '--'} testId="health-restarts" />
        <Figure
          label={t('health.crashes24h')}
          value={history ? String(crashes) : '--'}
          testId="health-crashes"
          tone={crashes > 0 ? 'text-red-600 dark:text-red-400' : undefined}
        />
      </div>
      <p className="mt-4 text-sm text-[var(--text-secondary)]">
        <span className="font-medium text-[var(--text-primary)]">{t('health.lastStop')}: </span>
        <span data-testid="health-last-stop">{stopText}</span>
      </p>
      <div className="mt-4">
        <ResourceChart samples={samples} now={now} />
      </div>
    </Card>
  );
}
