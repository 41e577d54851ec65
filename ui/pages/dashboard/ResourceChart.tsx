import { useTranslation } from 'react-i18next';
import type { GatewaySample } from '../../shell/commands';
import { chartLines, latestSample } from './healthLogic';

const WIDTH = 600;
const HEIGHT = 120;

// Unbroken stretches as lines; a stretch of one sample as a dot.
function Stretches({ stretches, className }: { stretches: string[]; className: string }) {
  return (
    <>
      {stretches.map((points, i) => {
        if (!points.includes(' ')) {
          const [cx, cy] = points.split(',');
          return <circle key={i} cx={cx} cy={cy} r={2.5} className={`fill-current ${className}`} />;
        }
        return (
          <polyline
            key={i}
            points={points}
            fill="none"
            strokeWidth={2}
            strokeLinejoin="round"
            vectorEffect="non-scaling-stroke"
            className={`stroke-current ${className}`}
          />
        );
      })}
    </>
  );
}

// The gateway's memory (left scale) and CPU (right scale) over the last hour.
export function ResourceChart({ samples, now }: { samples: GatewaySample[]; now: number }) {
  const { t } = useTranslation();
  const lines = chartLines(samples, now, WIDTH, HEIGHT);
  const latest = latestSample(samples);
  const memory = latest?.memory_mb != null ? `${latest.memory_mb.toFixed(1)} MB` : '--';
  const cpu = latest?.cpu_percent != null ? `${latest.cpu_percent.toFixed(1)}%` : '--';
  const empty = lines.memory.length === 0 && lines.cpu.length === 0;
  return (
    <div data-testid="health-chart" data-samples={samples.length}>
      <div className="mb-2 flex flex-wrap items-center justify-between gap-2 text-xs">
        <span className="font-medium text-[var(--text-secondary)]">{t('health.chartTitle')}</span>
        <span className="flex items-center gap-4">
          <span className="flex items-center gap-1.5 text-[var(--text-secondary)]">
            <span className="h-2 w-3 rounded-sm bg-sky-500" aria-hidden />
            {t('health.memory')} <span className="tabular-nums text-[var(--text-primary)]" data-testid="health-memory-now">{memory}</span>
          </span>
          <span className="flex items-center gap-1.5 text-[var(--text-secondary)]">
            <span className="h-2 w-3 rounded-sm bg-amber-500" aria-hidden />
            {t('health.cpu')} <span className="tabular-nums text-[var(--text-primary)]" data-testid="health-cpu-now">{cpu}</span>
          </span>
        </span>
      </div>
      {empty ? (
        <p className="rounded-lg bg-[var(--bg-elevated)]/40 px-3 py-6 text-center text-xs text-[var(--text-secondary)]" data-testid="health-chart-empty">
          {t('health.noSamples')}
        </p>
      ) : (
        <div className="flex gap-2">
          <div className="flex flex-col justify-between text-right text-[10px] text-sky-700 tabular-nums dark:text-sky-400" aria-hidden>
            <span>{lines.memoryMax} MB</span>
            <span>0</span>
          </div>
          <svg
            viewBox={`0 0 ${WIDTH} ${HEIGHT}`}
            preserveAspectRatio="none"
            className="h-28 min-w-0 flex-1 rounded-lg bg-[var(--bg-elevated)]/40"
            role="img"
            aria-label={t('health.chartLabel', { memory, cpu })}
          >
            <line x1={0} y1={HEIGHT / 2} x2={WIDTH} y2={HEIGHT / 2} className="stroke-[var(--border-primary)]" strokeDasharray="4 4" vectorEffect="non-scaling-stroke" />
            <Stretches stretches={lines.memory} className="text-sky-500" />
            <Stretches stretches={lines.cpu} className="text-amber-500" />
          </svg>
          <div className="flex flex-col justify-between text-[10px] text-amber-700 tabular-nums dark:text-amber-400" aria-hidden>
            <span>{lines.cpuMax}%</span>
            <span>0</span>
          </div>
        </div>
      )}
      <div className="mt-1 flex justify-between px-12 text-[10px] text-[var(--text-secondary)]" aria-hidden>
        <span>{t('health.hourAgo')}</span>
        <span>{t('health.now')}</span>
      </div>
    </div>
  );
}
