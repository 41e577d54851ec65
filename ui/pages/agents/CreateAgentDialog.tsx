import { m } from 'motion/react';
import { Plus, TriangleAlert } from 'lucide-react';
import { useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import type { AgentConfig } from '../../shell/commands';
import { Field, useModal } from '../../shell/controls';
import { checkNewAgent, DEFAULT_EMOJI, type NewAgentForm } from './agentsLogic';
import { EmojiPicker } from './parts';

// The field a fault of the new-agent form is about.
const faultyField = (fault: string): 'id' | 'name' => (fault === 'agents.create.nameRequired' ? 'name' : 'id');

interface DialogProps {
  agents: AgentConfig[];
  onCancel: () => void;
  onCreate: (agent: AgentConfig) => void;
}

export function CreateAgentDialog({ agents, onCancel, onCreate }: DialogProps) {
  const { t } = useTranslation();
  const [form, setForm] = useState<NewAgentForm>({ id: '', name: '', emoji: DEFAULT_EMOJI, description: '' });
  // The key of the dialog's message, while the form has a fault.
  const [fault, setFault] = useState<string | null>(null);

  const panel = useRef<HTMLDivElement>(null);
  useModal(panel, onCancel);

  // The dialog's own messages, not the browser's required-field bubble (the
  // form has noValidate); the field at fault takes the focus.
  const submit = () => {
    const check = checkNewAgent(form, agents);
    if (check.ok) {
      onCreate(check.agent);
      return;
    }
    setFault(check.error);
    panel.current?.querySelector<HTMLElement>(`[data-testid=create-${faultyField(check.error)}]`)?.focus();
  };
  const messageId = 'create-agent-message';
  const marked = (field: 'id' | 'name') =>
    fault && faultyField(fault) === field ? { 'aria-invalid': true, 'aria-errormessage': messageId } : {};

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
        ref={panel}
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
          noValidate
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
                {...marked('id')}
                placeholder={t('agents.create.idPlaceholder')}
                value={form.id}
                onChange={(e) => {
                  setForm({ ...form, id: e.target.value });
                  setFault(null);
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
                {...marked('name')}
                placeholder={t('agents.create.namePlaceholder')}
                value={form.name}
                onChange={(e) => {
                  setForm({ ...form, name: e.target.value });
                  setFault(null);
                }}
              />
            )}
          </Field>
          <div className="space-y-1.5">
            <span className="text-sm font-medium text-[var(--text-primary)]">{t('agents.create.emoji')}</span>
            <EmojiPicker value={form.emoji} onChange={(emoji) => setForm({ ...form, emoji })} testId="create-emoji" label={t('agents.create.emoji')} />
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
          {fault && (
            <p id={messageId} role="alert" className="flex items-center gap-1.5 text-sm text-red-500" data-testid="create-message">
              <TriangleAlert size={16} className="shrink-0" />
              {t(fault)}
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
