import { Info, Loader2, Search, ShieldAlert, ShieldCheck, Wrench } from 'lucide-react';
import { m } from 'motion/react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { callQuiet } from '../../shell/api';
import type { SecurityIssue } from '../../shell/commands';
import { Card } from '../../shell/controls';
import { IssueRow } from './IssueRow';
import {
  bySeverity,
  EMPTY_SCAN,
  manualAdvice,
  repair,
  scan,
  severityCounts,
  showsManualCard,
  toggle,
  type ScanState,
} from './securityLogic';
import { SEVERITY_LOOK } from './severity';
import { coreText } from '../../shell/bridge';

// The bar only shows that something happens; the answer replaces it whenever it comes.
const PROGRESS_MS = 3000;

function WarningCard() {
  const { t } = useTranslation();
  return (
    <div className="rounded-2xl border border-red-500/30 bg-red-500/5 p-6" data-testid="security-warning">
      <div className="flex gap-4">
        <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-xl bg-red-500/15 text-red-500">
          <ShieldAlert size={20} />
        </div>
        <div className="min-w-0 space-y-3">
          <h2 className="text-lg font-semibold text-[var(--text-primary)]">{t('security.warningTitle')}</h2>
          <p className="text-sm text-[var(--text-secondary)]">
            {t('security.warningLead')}
            <span className="font-medium text-red-600 dark:text-red-400">{t('security.warningPowers')}</span>
            {t('security.warningTail')}
          </p>
          <div className="flex flex-wrap gap-2">
            {['riskFiles', 'riskMessages', 'riskLeak'].map((k) => (
              <span key={k} className="rounded-full bg-red-500/10 px-3 py-1 text-xs text-red-600 dark:text-red-400">
                {t(`security.${k}`)}
              </span>
            ))}
          </div>
          <p className="text-sm text-[var(--text-secondary)]">{t('security.warningAdvice')}</p>
        </div>
      </div>
    </div>
  );
}

function IssueList({
  heading,
  className,
  issues,
  selected,
  onToggle,
}: {
  heading: string;
  className: string;
  issues: SecurityIssue[];
  selected: string[];
  onToggle: (issue: SecurityIssue) => void;
}) {
  if (issues.length === 0) return null;
  return (
    <div className="space-y-2">
      <h3 className={`text-sm font-semibold ${className}`}>{heading}</h3>
      {issues.map((issue) => (
        <IssueRow key={issue.id} issue={issue} selected={selected.includes(issue.id)} onToggle={() => onToggle(issue)} />
      ))}
    </div>
  );
}

export function SecurityPage() {
  const { t } = useTranslation();
  const [scanning, setScanning] = useState(false);
  const [fixing, setFixing] = useState(false);
  const [done, setDone] = useState(false);
  const [state, setState] = useState<ScanState>(EMPTY_SCAN);

  const runScan = async () => {
    setScanning(true);
    setDone(false);
    setState(EMPTY_SCAN);
    try {
      const next = await scan(callQuiet);
      if (next) {
        setState(next);
        setDone(true);
      }
    } finally {
      setScanning(false);
    }
  };

  const runFix = async () => {
    if (state.selected.length === 0) return;
    setFixing(true);
    setState((s) => ({ ...s, outcome: null }));
    try {
      setState(await repair(callQuiet, state, t));
    } finally {
      setFixing(false);
    }
  };

  const { high, others } = bySeverity(state.issues);
  const outcome = state.outcome;

  return (
    <div className="mx-auto max-w-3xl space-y-6">
      <WarningCard />

      <Card
        className="p-6"
        testId="security-scan-card"
        title={t('security.scanTitle')}
        description={t('security.scanDesc')}
        icon={<Search size={20} />}
        actions={
          <button type="button" className="btn-primary" data-testid="security-scan" disabled={scanning} onClick={runScan}>
            {scanning ? <Loader2 size={16} className="animate-spin" /> : <Search size={16} />}
            {scanning ? t('security.scanning') : t('security.startScan')}
          </button>
        }
      >
        {scanning && (
          <div className="space-y-3 rounded-xl bg-[var(--bg-elevated)] p-4" data-testid="security-scanning">
            <div className="flex items-center gap-2 text-sm text-[var(--text-primary)]">
              <Loader2 size={16} className="animate-spin text-ravl-500" />
              {t('security.scanningPanel')}
            </div>
            <div className="h-1.5 overflow-hidden rounded-full bg-[var(--bg-card)]">
              <m.div
                className="h-full rounded-full bg-ravl-500"
                initial={{ width: '0%' }}
                animate={{ width: '100%' }}
                transition={{ duration: PROGRESS_MS / 1000, ease: 'linear' }}
              />
            </div>
            <div className="space-y-1 text-xs text-[var(--text-secondary)]">
              <div>{t('security.stepIp')}</div>
              <div>{t('security.stepPorts')}</div>
              <div>{t('security.stepSkills')}</div>
            </div>
          </div>
        )}

        {done && !scanning && state.issues.length === 0 && (
          <div className="flex items-center gap-3 rounded-xl border border-green-500/30 bg-green-500/10 p-4" data-testid="security-passed">
            <ShieldCheck size={28} className="shrink-0 text-green-500" />
            <div>
              <div className="text-sm font-medium text-green-600 dark:text-green-400">{t('security.passedTitle')}</div>
              <div className="text-sm text-[var(--text-secondary)]">{t('security.passedDesc')}</div>
            </div>
          </div>
        )}

        {done && !scanning && state.issues.length > 0 && (
          <div className="space-y-5" data-testid="security-results">
            <div className="flex flex-wrap items-center justify-between gap-2 rounded-lg bg-[var(--bg-elevated)] px-4 py-2">
              <span className="text-sm text-[var(--text-primary)]" data-testid="security-found">
                {t('security.foundLead')}
                <span className="font-semibold">{state.issues.length}</span>
                {t('security.foundTail')}
              </span>
              <div className="flex gap-2">
                {severityCounts(state.issues).map(([severity, n]) => {
                  const Icon = SEVERITY_LOOK[severity].icon;
                  return (
                    <span
                      key={severity}
                      className={`flex items-center gap-1 rounded-full px-2 py-0.5 text-xs font-medium ${SEVERITY_LOOK[severity].badge}`}
                      data-testid={`security-count-${severity}`}
                    >
                      <Icon size={12} />
                      {t(`security.count${severity[0].toUpperCase()}${severity.slice(1)}`, { count: n })}
                    </span>
                  );
                })}
              </div>
            </div>

            <IssueList
              heading={t('security.highHeading')}
              className="text-red-600 dark:text-red-400"
              issues={high}
              selected={state.selected}
              onToggle={(i) => setState((s) => toggle(s, i))}
            />
            <IssueList
              heading={t('security.otherHeading')}
              className="text-[var(--text-primary)]"
              issues={others}
              selected={state.selected}
              onToggle={(i) => setState((s) => toggle(s, i))}
            />

            <div className="flex flex-wrap gap-3">
              <button
                type="button"
                className="btn-primary"
                data-testid="security-fix"
                disabled={fixing || state.selected.length === 0}
                onClick={runFix}
              >
                {fixing ? <Loader2 size={16} className="animate-spin" /> : <Wrench size={16} />}
                {fixing
                  ? t('security.fixing')
                  : t('security.fix') + (state.selected.length > 0 ? t('security.fixCount', { count: state.selected.length }) : '')}
              </button>
              <button type="button" className="btn-secondary" data-testid="security-rescan" disabled={scanning} onClick={runScan}>
                <Search size={16} />
                {t('security.rescan')}
              </button>
            </div>

            {outcome && (
              <div
                className={`rounded-xl border p-4 text-sm ${
                  outcome.success
                    ? 'border-green-500/30 bg-green-500/10 text-green-700 dark:text-green-300'
                    : 'border-red-500/30 bg-red-500/10 text-red-700 dark:text-red-300'
                }`}
                data-testid="security-fix-outcome"
                data-success={outcome.success ? 'true' : 'false'}
              >
                <div className="font-medium">{coreText(outcome.message)}</div>
                {outcome.fixed_ids.length > 0 && <div className="mt-1">{t('security.fixedCount', { count: outcome.fixed_ids.length })}</div>}
                {outcome.failed_ids.length > 0 && (
                  <div className="mt-1">{t('security.failedCount', { count: outcome.failed_ids.length })}</div>
                )}
              </div>
            )}
          </div>
        )}
      </Card>

      {done && !scanning && showsManualCard(state) && (
        <Card className="p-6" testId="security-manual" title={t('security.manualTitle')} icon={<Info size={20} />} iconClassName="bg-blue-500/15 text-blue-500">
          <pre className="overflow-x-auto rounded-lg bg-[var(--bg-code)] p-4 font-mono text-xs leading-relaxed whitespace-pre-wrap text-[var(--text-secondary)]" data-testid="security-manual-text">
            {manualAdvice(state, t, coreText)}
          </pre>
        </Card>
      )}
    </div>
  );
}
