import { Download, FolderOpen, Loader2, Package, Plus, X } from 'lucide-react';
import { m } from 'motion/react';
import { useId, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { callQuiet } from '../../shell/api';
import { IconButton, useModal } from '../../shell/controls';
import { installCustom, type CustomSourceType } from './skillsLogic';

interface Props {
  onClose: () => void;
  // After a successful install of `source`: the page reloads its list and says so.
  onInstalled: (source: string) => Promise<void> | void;
}

export function InstallSkillDialog({ onClose, onInstalled }: Props) {
  const { t } = useTranslation();
  const inputId = useId();
  const [type, setType] = useState<CustomSourceType>('npm');
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [installing, setInstalling] = useState(false);

  // Escape closes, like the backdrop, unless an install is running.
  const panel = useRef<HTMLDivElement>(null);
  useModal(panel, installing ? undefined : onClose);

  const choose = (next: CustomSourceType) => {
    setType(next);
    setText('');
    setError(null);
  };

  const install = async () => {
    if (installing || !text.trim()) return;
    setInstalling(true);
    setError(null);
    const outcome = await installCustom(callQuiet, text, type);
    if (outcome?.ok) {
      await onInstalled(outcome.source);
      onClose();
      return;
    }
    if (outcome) setError(outcome.error);
    setInstalling(false);
  };

  const choice = (value: CustomSourceType, Icon: typeof Package, label: string) => (
    <button
      type="button"
      data-testid={`custom-type-${value}`}
      aria-pressed={type === value}
      onClick={() => choose(value)}
      className={`flex flex-1 items-center justify-center gap-2 rounded-lg border px-3 py-2 text-sm font-medium transition-colors focus:outline-none focus-visible:ring-2 focus-visible:ring-ravl-500 ${
        type === value
          ? 'border-ravl-500 bg-ravl-500/10 text-ravl-500'
          : 'border-[var(--border-primary)] text-[var(--text-secondary)] hover:bg-[var(--bg-card-hover)]'
      }`}
    >
      <Icon size={16} />
      {label}
    </button>
  );

  // On the document's body: the page's sliding container would otherwise be
  // the frame a fixed panel is placed in.
  return createPortal(
    <div className="fixed inset-0 z-50 flex items-center justify-center p-4">
      <m.div
        className="absolute inset-0 bg-black/50"
        data-testid="custom-backdrop"
        initial={{ opacity: 0 }}
        animate={{ opacity: 1 }}
        onClick={() => !installing && onClose()}
      />
      <m.div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${inputId}-title`}
        data-testid="custom-dialog"
        className="card relative w-full max-w-lg space-y-5 p-6"
        initial={{ opacity: 0, scale: 0.96 }}
        animate={{ opacity: 1, scale: 1 }}
        transition={{ duration: 0.15 }}
      >
        <div className="flex items-center justify-between">
          <h2 id={`${inputId}-title`} className="flex items-center gap-2 text-lg font-semibold text-[var(--text-primary)]">
            <Plus size={18} className="text-ravl-500" />
            {t('skills.dialog.title')}
          </h2>
          <IconButton label={t('skills.dialog.close')} testId="custom-close" onClick={onClose} disabled={installing}>
            <X size={18} aria-hidden />
          </IconButton>
        </div>

        <div className="flex gap-2">
          {choice('npm', Package, t('skills.dialog.npm'))}
          {choice('local', FolderOpen, t('skills.dialog.local'))}
        </div>

        <div className="space-y-1.5">
          <label htmlFor={inputId} className="text-sm font-medium text-[var(--text-primary)]">
            {type === 'npm' ? t('skills.dialog.npmLabel') : t('skills.dialog.localLabel')}
          </label>
          <div className="flex gap-2">
            <input
              id={inputId}
              className="input font-mono"
              data-testid="custom-source"
              autoFocus
              spellCheck={false}
              autoComplete="off"
              value={text}
              placeholder={type === 'npm' ? t('skills.dialog.npmPlaceholder') : t('skills.dialog.localPlaceholder')}
              aria-describedby={`${inputId}-hint`}
              onChange={(e) => setText(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void install();
              }}
            />
            {type === 'local' && (
              // The path is typed by hand: a page cannot open the system's file chooser for a path.
              <button type="button" className="btn-secondary px-3" title={t('skills.dialog.browse')} aria-label={t('skills.dialog.browse')} data-testid="custom-browse">
                <FolderOpen size={16} />
              </button>
            )}
          </div>
          <p id={`${inputId}-hint`} className="text-xs text-[var(--text-tertiary)]">
            {type === 'npm' ? t('skills.dialog.npmHint') : t('skills.dialog.localHint')}
          </p>
        </div>

        {error && (
          <div className="rounded-lg bg-red-500/10 px-4 py-3 text-sm break-words whitespace-pre-wrap text-red-600 dark:text-red-400" data-testid="custom-error">
            {error}
          </div>
        )}

        <div className="flex justify-end gap-2">
          <button type="button" className="btn-secondary" data-testid="custom-cancel" onClick={onClose} disabled={installing}>
            {t('skills.dialog.cancel')}
          </button>
          <button type="button" className="btn-primary" data-testid="custom-install" disabled={installing || !text.trim()} onClick={() => void install()}>
            {installing ? <Loader2 size={16} className="animate-spin" /> : <Download size={16} />}
            {installing ? t('skills.dialog.installing') : t('skills.dialog.install')}
          </button>
        </div>
      </m.div>
    </div>,
    document.body,
  );
}
