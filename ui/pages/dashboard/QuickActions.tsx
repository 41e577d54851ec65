import { Play, RotateCw, Square, Stethoscope, type LucideIcon } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { Card } from '../../shell/controls';

interface ActionProps {
  testId: string;
  icon: LucideIcon;
  label: string;
  tint: string;
  disabled: boolean;
  spin?: boolean;
  // Start and stop show their disabled state in the tertiary colour.
  mute?: boolean;
  onClick?: () => void;
}

function ActionButton({ testId, icon: Icon, label, tint, disabled, spin, mute, onClick }: ActionProps) {
  const muted = disabled && mute;
  return (
    <button
      type="button"
      data-testid={testId}
      disabled={disabled}
      onClick={onClick}
      className="flex h-28 w-28 flex-col items-center justify-center gap-2 rounded-xl border border-[var(--border-primary)] bg-[var(--bg-card)] transition-colors hover:bg-[var(--bg-card-hover)] disabled:cursor-not-allowed disabled:opacity-50 disabled:hover:bg-[var(--bg-card)]"
    >
      <span className={`flex h-12 w-12 items-center justify-center rounded-full ${muted ? 'bg-[var(--bg-elevated)] text-[var(--text-tertiary)]' : tint}`}>
        <Icon size={22} className={spin ? 'animate-spin' : ''} />
      </span>
      <span className={`text-sm font-medium ${muted ? 'text-[var(--text-tertiary)]' : 'text-[var(--text-primary)]'}`}>{label}</span>
    </button>
  );
}

interface Props {
  running: boolean;
  busy: boolean;
  onStart: () => void;
  onStop: () => void;
  onRestart: () => void;
}

export function QuickActions({ running, busy, onStart, onStop, onRestart }: Props) {
  const { t } = useTranslation();
  return (
    <Card className="p-6" testId="quick-actions">
      <h2 className="mb-4 text-lg font-semibold text-[var(--text-primary)]">快捷操作</h2>
      <div className="flex flex-wrap gap-4">
        <ActionButton
          testId="action-start"
          icon={Play}
          label={t('quickActions.start')}
          tint="bg-green-500/15 text-green-500"
          disabled={busy || running}
          mute
          onClick={onStart}
        />
        <ActionButton
          testId="action-stop"
          icon={Square}
          label={t('quickActions.stop')}
          tint="bg-red-500/15 text-red-500"
          disabled={busy || !running}
          mute
          onClick={onStop}
        />
        <ActionButton
          testId="action-restart"
          icon={RotateCw}
          label="重启"
          tint="bg-amber-500/15 text-amber-500"
          disabled={busy}
          spin={busy}
          onClick={onRestart}
        />
        <ActionButton testId="action-diagnose" icon={Stethoscope} label="诊断" tint="bg-purple-500/15 text-purple-500" disabled={busy} />
      </div>
    </Card>
  );
}
