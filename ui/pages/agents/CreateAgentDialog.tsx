import { m } from 'motion/react';
import { Plus, TriangleAlert } from 'lucide-react';
import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import type { AgentConfig } from '../../shell/commands';
import { Field } from '../../shell/controls';
import { checkNewAgent, DEFAULT_EMOJI, type NewAgentForm } from './agentsLogic';
import { EmojiPicker } from './parts';

interface DialogProps {
  agents: AgentConfig[];
  onCancel: () => void;
  onCreate: (agent: AgentConfig) => void;
}

export function CreateAgentDialog({ agents, onCancel, onCreate }: DialogProps) {
  const { t } = useTranslation();
  const [form, setForm] = useState<NewAgentForm>({ id: '', name: '', emoji: DEFAULT_EMOJI, description: '' });
  const [message, setMessage] = useState<string | null>(null);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && onCancel();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onCancel]);

  const submit = () => {
    const check = checkNewAgent(form, agents);
    if (!check.ok) setMessage(t(check.error));
    else onCreate(check.agent);
  };

  // On the body: the page's sliding container would otherwise be what `fixed` is relative to.
  return createPortal(
    <m.div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4"
      data-testid="create-backdrop"
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      onClick={onCancel}
    >
      <m.div
        role="dialog"
        aria-modal="true"
        aria-labelledby="create-agent-title"
        data-testid="create-dialog"
        className="card w-full max-w-md space-y-4 p-6"
        initial={{ scale: 0.96 }}
        animate={{ scale: 1 }}
        onClick={(e) => e.stopPropagation()}
      >
        <h2 id="create-agent-title" className="flex items-center gap-2 text-lg font-semibold text-[var(--text-primary)]">
          <Plus size={20} className="text-ravl-500" />
          {t('agents.create.title')}
        </h2>
        <form
          className="space-y-4"
          onSubmit={(e) => {
            e.preventDefault();
            submit();
          }}
        >
          <Field label={t('agents.create.id')} required hint={t('agents.create.idHint')}>
            {(input) => (
              <input
                {...input}
                autoFocus
                className="input font-mono"
                spellCheck={false}
                data-testid="create-id"
                placeholder={t('agents.create.idPlaceholder')}
                value={form.id}
                onChange={(e) => {
                  setForm({ ...form, id: e.target.value });
                  setMessage(null);
                }}
              />
            )}
          </Field>
          <Field label={t('agents.create.name')} required>
            {(input) => (
              <input
                {...input}
                className="input"
                data-testid="create-name"
                placeholder={t('agents.create.namePlaceholder')}
                value={form.name}
                onChange={(e) => {
                  setForm({ ...form, name: e.target.value });
                  setMessage(null);
                }}
              />
            )}
          </Field>
          <div className="space-y-1.5">
            <span className="text-sm font-medium text-[var(--text-primary)]">{t('agents.create.emoji')}</span>
            <EmojiPicker value={form.emoji} onChange={(emoji) => setForm({ ...form, emoji })} testId="create-emoji" />
          </div>
          <Field label={t('agents.create.description')}>
            {(input) => (
              <textarea
                {...input}
                className="input min-h-16 resize-y"
                rows={2}
                data-testid="create-description"
                placeholder={t('agents.create.descriptionPlaceholder')}
                value={form.description}
                onChange={(e) => setForm({ ...form, description: e.target.value })}
              />
            )}
          </Field>
          {message && (
            <p role="alert" className="flex items-center gap-1.5 text-sm text-red-500" data-testid="create-message">
              <TriangleAlert size={16} className="shrink-0" />
              {message}
            </p>
          )}
          <div className="flex justify-end gap-2">
            <button type="button" className="btn-secondary" data-testid="create-cancel" onClick={onCancel}>
              {t('agents.create.cancel')}
            </button>
            <button type="submit" className="btn-primary" data-testid="create-submit">
              <Plus size={16} />
              {t('agents.create.submit')}
            </button>
          </div>
        </form>
      </m.div>
    </m.div>,
    document.body,
  );
}
