import { CheckCircle2, Loader2, Play, Stethoscope, XCircle } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { callQuiet } from '../../shell/api';
import { coreText } from '../../shell/bridge';
import type { DoctorCheck } from '../../shell/commands';
import { Card } from '../../shell/controls';
import { testingLogger } from '../../shell/loggers';
import { countChecks, runDiagnostics } from './testingLogic';

function CheckRow({ check }: { check: DoctorCheck }) {
  return (
    <div
      className={`flex gap-3 rounded-xl border p-4 ${
        check.passed ? 'border-green-500/20 bg-green-500/5' : 'border-red-500/20 bg-red-500/5'
      }`}
      data-testid="doctor-check"
      data-passed={check.passed ? 'true' : 'false'}
    >
      {check.passed ? (
        <CheckCircle2 size={20} className="mt-0.5 shrink-0 text-green-500" />
      ) : (
        <XCircle size={20} className="mt-0.5 shrink-0 text-red-500" />
      )}
      <div className="min-w-0 flex-1">
        <div className={`text-sm font-medium ${check.passed ? 'text-green-600 dark:text-green-400' : 'text-red-600 dark:text-red-400'}`}>
          {coreText(check.name)}
        </div>
        <div className="mt-1 text-sm break-words whitespace-pre-wrap text-[var(--text-secondary)]">{coreText(check.message)}</div>
        {check.suggestion && (
          <div className="mt-2 text-sm text-amber-600 dark:text-amber-400" data-testid="doctor-suggestion">
            💡 {coreText(check.suggestion)}
          </div>
        )}
      </div>
    </div>
  );
}

export function TestingPage() {
  const { t } = useTranslation();
  const [running, setRunning] = useState(false);
  const [checks, setChecks] = useState<DoctorCheck[]>([]);

  const run = async () => {
    setRunning(true);
    setChecks([]);
    try {
      setChecks(await runDiagnostics(callQuiet, testingLogger, t));
    } finally {
      setRunning(false);
    }
  };

  const counts = countChecks(checks);

  return (
    <div className="mx-auto max-w-4xl space-y-6">
      <Card
        className="p-6"
        testId="testing-card"
        title={t('testing.title')}
        description={t('testing.subtitle')}
        icon={<Stethoscope size={20} />}
        actions={
          <button type="button" className="btn-primary" data-testid="run-diagnostics" disabled={running} onClick={run}>
            {running ? <Loader2 size={16} className="animate-spin" /> : <Play size={16} />}
            {t('testing.runDiagnostics')}
          </button>
        }
      >
        {checks.length > 0 && (
          <div className="space-y-3">
            <div className="flex items-center gap-4 rounded-lg bg-[var(--bg-elevated)] px-4 py-2 text-sm" data-testid="doctor-counters">
              <span className="flex items-center gap-1.5 text-green-600 dark:text-green-400" data-testid="doctor-passed">
                <CheckCircle2 size={16} />
                {t('testing.passed', { count: counts.passed })}
              </span>
              {counts.failed > 0 && (
                <span className="flex items-center gap-1.5 text-red-600 dark:text-red-400" data-testid="doctor-failed">
                  <XCircle size={16} />
                  {t('testing.failed', { count: counts.failed })}
                </span>
              )}
            </div>
            {checks.map((check, i) => (
              <CheckRow key={i} check={check} />
            ))}
          </div>
        )}
        {checks.length === 0 && !running && (
          <div className="flex flex-col items-center gap-3 py-10 text-center" data-testid="testing-empty">
            <Stethoscope size={40} className="text-[var(--text-tertiary)] opacity-50" />
            <p className="text-sm text-[var(--text-secondary)]">{t('testing.emptyState')}</p>
          </div>
        )}
      </Card>

      <Card className="p-6" testId="testing-notes">
        <h3 className="mb-3 text-sm font-semibold text-[var(--text-primary)]">{t('testing.notesTitle')}</h3>
        <ul className="space-y-1.5 text-sm text-[var(--text-secondary)]">
          <li>{t('testing.noteDoctor')}</li>
          <li>
            {t('testing.noteAiLead')}
            <span className="text-ravl-500">{t('testing.noteAiPage')}</span>
            {t('testing.noteAiTail')}
          </li>
          <li>
            {t('testing.noteChannelsLead')}
            <span className="text-ravl-500">{t('testing.noteChannelsPage')}</span>
            {t('testing.noteChannelsTail')}
          </li>
        </ul>
      </Card>
    </div>
  );
}
