import { AlertCircle, Loader2, Play, RotateCw, Square, Stethoscope, X, type LucideIcon } from 'lucide-react';
import { useId } from 'react';
import { useTranslation } from 'react-i18next';
import { Card, IconButton } from '../../shell/controls';
import type { ActionState, ServiceAction, ServiceState } from '../../shell/serviceStatusLogic';

interface ActionProps {
  testId: string;
  icon: LucideIcon;
  label: string;
  tint: string;
  state: ActionState;
  title?: string;
  spin?: boolean;
  // Start and stop show their disabled state in the tertiary colour.
  mute?: boolean;
  onClick?: () => void;
}

function ActionButton({ testId, icon: Icon, label, tint, state, title, spin, mute, onClick }: ActionProps) {
  const { t } = useTranslation();
  const reasonId = useId();
  const muted = state.disabled && mute;
  const reason = state.disabled && state.reason ? t(state.reason) : undefined;
  const tooltip = reason ?? title;
  return (
    // A disabled button gets no pointer events in some engines: the wrapper shows the tooltip.
    <span title={tooltip} className="inline-flex">
      <button
        type="button"
        data-testid={testId}
        disabled={state.disabled}
        title={tooltip}
        aria-describedby={reason ? reasonId : undefined}
        onClick={onClick}
        className="flex h-28 w-28 flex-col items-center justify-center gap-2 rounded-xl border border-[var(--border-primary)] bg-[var(--bg-card)] transition-colors hover:bg-[var(--bg-card-hover)] disabled:cursor-not-allowed disabled:opacity-50 disabled:hover:bg-[var(--bg-card)]"
      >
        <span
          aria-hidden
          className={`flex h-12 w-12 items-center justify-center rounded-full ${muted ? 'bg-[var(--bg-elevated)] text-[var(--text-tertiary)]' : tint}`}
        >
          <Icon size={22} className={spin ? 'animate-spin' : ''} />
        </span>
        <span className={`text-sm font-medium ${muted ? 'text-[var(--text-tertiary)]' : 'text-[var(--text-primary)]'}`}>{label}</span>
      </button>
      {reason && (
        <span id={reasonId} className="sr-only">
          {reason}
        </span>
      )}
    </span>
  );
}

const PENDING_KEY: Record<ServiceAction, string> = {
  start: 'quickActions.starting',
  stop: 'quickActions.stopping',
  restart: 'quickActions.restarting',
};
const FAILED_KEY: Record<ServiceAction, string> = {
  start: 'quickActions.startFailed',
  stop: 'quickActions.stopFailed',
  restart: 'quickActions.restartFailed',
};

interface Props {
  states: Record<'start' | 'stop' | 'restart' | 'diagnose', ActionState>;
  pending: ServiceState['pending'];
  elapsed: number;
  failure: ServiceState['failure'];
  onRun: (action: ServiceAction) => void;
  onDiagnose: () => void;
  onViewLogs: () => void;
  onDismiss: () => void;
}

export function QuickActions({ states, pending, elapsed, failure, onRun, onDiagnose, onViewLogs, onDismiss }: Props) {
  const { t } = useTranslation();
  return (
    <Card className="p-6" testId="quick-actions">
      <div className="mb-4 flex flex-wrap items-center justify-between gap-2">
        <h2 className="text-lg font-semibold text-[var(--text-primary)]">{t('quickActions.title')}</h2>
        {pending && (
          <div className="flex items-center gap-2 text-sm font-medium text-amber-500" data-testid="action-pending" data-action={pending.action}>
            <Loader2 size={16} className="animate-spin" aria-hidden />
            <span>{t(PENDING_KEY[pending.action])}</span>
            <span className="tabular-nums" data-testid="action-elapsed">
              {t('quickActions.elapsed', { seconds: elapsed })}
            </span>
          </div>
        )}
      </div>
      <div className="flex flex-wrap gap-4">
        <ActionButton
          testId="action-start"
          icon={Play}
          label={t('quickActions.start')}
          tint="bg-green-500/15 text-green-500"
          state={states.start}
          mute
          onClick={() => onRun('start')}
        />
        <ActionButton
          testId="action-stop"
          icon={Square}
          label={t('quickActions.stop')}
          tint="bg-red-500/15 text-red-500"
          state={states.stop}
          mute
          onClick={() => onRun('stop')}
        />
        <ActionButton
          testId="action-restart"
          icon={RotateCw}
          label={t('quickActions.restart')}
          tint="bg-amber-500/15 text-amber-500"
          state={states.restart}
          spin={pending !== null}
          onClick={() => onRun('restart')}
        />
        <ActionButton
          testId="action-diagnose"
          icon={Stethoscope}
          label={t('quickActions.diagnose')}
          tint="bg-purple-500/15 text-purple-500"
          state={states.diagnose}
          title={t('quickActions.openTesting')}
          onClick={onDiagnose}
        />
      </div>
      {failure && (
        <div
          role="alert"
          className="mt-4 flex items-start gap-3 rounded-lg border border-red-500/30 bg-red-500/10 p-3 text-sm text-red-600 dark:text-red-300"
          data-testid="action-error"
          data-action={failure.action}
        >
          <AlertCircle size={18} className="mt-0.5 shrink-0" aria-hidden />
          <div className="min-w-0 flex-1">
            <p className="break-words" data-testid="action-error-text">
              {t(FAILED_KEY[failure.action], { error: failure.error })}
            </p>
            <button
              type="button"
              className="mt-1 text-sm font-medium text-ravl-500 underline-offset-2 hover:underline"
              data-testid="action-error-logs"
              onClick={onViewLogs}
            >
              {t('quickActions.viewLogs')}
            </button>
          </div>
          <IconButton className="-m-1 p-1" label={t('quickActions.dismiss')} testId="action-error-dismiss" onClick={onDismiss}>
            <X size={16} aria-hidden />
          </IconButton>
        </div>
      )}
    </Card>
  );
}
