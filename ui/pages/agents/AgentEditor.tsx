import { Bot, Check, Cpu, Crown, Link, Loader2, Save, Shield, ShieldCheck, Star, Trash2, Wrench } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import type { AgentConfig } from '../../shell/commands';
import { Card, Field, rovingChoice } from '../../shell/controls';
import { CHANNELS, emptyToNull, isBound, MAIN_AGENT_ID, SANDBOX_MODES, toggleBinding, type ResultBox } from './agentsLogic';
import { EmojiPicker, ListInput, ResultMessage, Select } from './parts';

const PROFILES = ['coding', 'full'];

interface EditorProps {
  agent: AgentConfig;
  onChange: (agent: AgentConfig) => void;
  models: string[];
  primaryModel: string | null;
  saving: boolean;
  deleting: boolean;
  settingDefault: boolean;
  box: ResultBox | null;
  onSave: () => void;
  onDelete: () => void;
  onSetDefault: () => void;
}

export function AgentEditor(props: EditorProps) {
  const { agent, onChange, models, primaryModel, saving, deleting, settingDefault, box } = props;
  const { t } = useTranslation();
  const set = <K extends keyof AgentConfig>(key: K, value: AgentConfig[K]) => onChange({ ...agent, [key]: value });
  const sandboxOn = agent.sandboxMode !== 'off';
  // A profile the page does not offer (set by hand) stays choosable.
  const profiles = agent.toolsProfile && !PROFILES.includes(agent.toolsProfile) ? [...PROFILES, agent.toolsProfile] : PROFILES;

  return (
    <div className="space-y-4" data-testid="agent-editor" data-agent-id={agent.id}>
      <Card className="p-5" title={t('agents.identity.title')} icon={<Bot size={20} />}>
        <div className="space-y-4">
          <div className="grid gap-4 sm:grid-cols-2">
            <Field label={t('agents.identity.name')}>
              {(input) => (
                <input {...input} className="input" data-testid="agent-name" value={agent.name} onChange={(e) => set('name', e.target.value)} />
              )}
            </Field>
            <Field label={t('agents.identity.id')}>
              {(input) => <input {...input} className="input font-mono" data-testid="agent-id" value={agent.id} disabled />}
            </Field>
          </div>
          <div className="space-y-1.5">
            <span className="text-sm font-medium text-[var(--text-primary)]">{t('agents.identity.emoji')}</span>
            <EmojiPicker value={agent.emoji} onChange={(emoji) => set('emoji', emoji)} testId="agent-emoji" label={t('agents.identity.emoji')} />
          </div>
          <Field label={t('agents.identity.theme')}>
            {(input) => (
              <textarea
                {...input}
                className="input min-h-20 resize-y"
                rows={3}
                data-testid="agent-theme"
                placeholder={t('agents.identity.themePlaceholder')}
                value={agent.theme ?? ''}
                onChange={(e) => set('theme', emptyToNull(e.target.value))}
              />
            )}
          </Field>
          <div className="flex items-center justify-between gap-4 border-t border-[var(--border-secondary)] pt-4">
            <div className="min-w-0">
              <p className="text-sm font-medium text-[var(--text-primary)]">{t('agents.identity.main')}</p>
              <p className="text-xs text-[var(--text-secondary)]">{t('agents.identity.mainHint')}</p>
            </div>
            {agent.isDefault ? (
              <span
                data-testid="agent-default-badge"
                className="inline-flex shrink-0 items-center gap-1.5 rounded-full bg-yellow-500/15 px-3 py-1 text-xs font-medium text-yellow-600 dark:text-yellow-400"
              >
                <Crown size={14} />
                {t('agents.identity.currentMain')}
              </span>
            ) : (
              <button type="button" className="btn-secondary shrink-0" data-testid="agent-set-default" disabled={settingDefault} onClick={props.onSetDefault}>
                {settingDefault ? <Loader2 size={16} className="animate-spin" /> : <Star size={16} />}
                {t('agents.identity.setMain')}
              </button>
            )}
          </div>
        </div>
      </Card>

      <Card className="p-5" title={t('agents.model.title')} icon={<Cpu size={20} />}>
        <Field label={t('agents.model.override')} hint={t('agents.model.hint')}>
          {(input) => (
            <div className="flex flex-col gap-2 sm:flex-row">
              <input
                {...input}
                className="input font-mono"
                spellCheck={false}
                data-testid="agent-model"
                placeholder={t('agents.model.placeholder')}
                value={agent.model ?? ''}
                onChange={(e) => set('model', emptyToNull(e.target.value))}
              />
              {models.length > 0 && (
                <Select
                  wrapperClassName="shrink-0 sm:w-56"
                  data-testid="agent-model-choices"
                  aria-label={t('agents.model.choose')}
                  value=""
                  onChange={(e) => e.target.value && set('model', e.target.value)}
                >
                  <option value="">{t('agents.model.choose')}</option>
                  {models.map((m) => (
                    <option key={m} value={m}>
                      {m === primaryModel ? `${m} (${t('agents.model.primary')})` : m}
                    </option>
                  ))}
                </Select>
              )}
            </div>
          )}
        </Field>
      </Card>

      <Card className="p-5" title={t('agents.bindings.title')} description={t('agents.bindings.description')} icon={<Link size={20} />}>
        {/* As many columns as fit with whole names. */}
        <div className="grid grid-cols-[repeat(auto-fill,minmax(8.5rem,1fr))] gap-2">
          {CHANNELS.map((channel) => {
            const bound = isBound(agent.bindings, channel.id);
            return (
              <button
                key={channel.id}
                type="button"
                aria-pressed={bound}
                data-testid={`agent-channel-${channel.id}`}
                data-bound={bound}
                onClick={() => set('bindings', toggleBinding(agent.bindings, channel.id))}
                className={`relative flex items-center gap-2 rounded-lg border px-3 py-2 text-left text-sm transition-colors focus:outline-none focus-visible:ring-2 focus-visible:ring-ravl-500 ${
                  bound
                    ? 'border-ravl-500 bg-ravl-500/10 text-[var(--text-primary)]'
                    : 'border-[var(--border-primary)] bg-[var(--bg-input)] text-[var(--text-secondary)] hover:bg-[var(--bg-card-hover)]'
                }`}
              >
                <span className="text-base">{channel.emoji}</span>
                <span className="min-w-0 flex-1 break-words">{t(`agents.channel.${channel.id}`)}</span>
                {bound && <Check size={14} className="shrink-0 text-ravl-500" />}
              </button>
            );
          })}
        </div>
      </Card>

      <Card className="p-5" title={t('agents.tools.title')} icon={<Wrench size={20} />}>
        <div className="space-y-4">
          <Field label={t('agents.tools.profile')}>
            {(input) => (
              <Select
                {...input}
                data-testid="agent-tools-profile"
                value={agent.toolsProfile ?? ''}
                onChange={(e) => set('toolsProfile', emptyToNull(e.target.value))}
              >
                <option value="">{t('agents.tools.profileDefault')}</option>
                {profiles.map((p) => (
                  <option key={p} value={p}>
                    {p}
                  </option>
                ))}
              </Select>
            )}
          </Field>
          <Field label={t('agents.tools.allow')}>
            {(input) => (
              <ListInput
                {...input}
                data-testid="agent-tools-allow"
                placeholder={t('agents.tools.allowPlaceholder')}
                value={agent.toolsAllow}
                onChange={(list) => set('toolsAllow', list)}
              />
            )}
          </Field>
          <Field label={t('agents.tools.deny')}>
            {(input) => (
              <ListInput
                {...input}
                data-testid="agent-tools-deny"
                placeholder={t('agents.tools.denyPlaceholder')}
                value={agent.toolsDeny}
                onChange={(list) => set('toolsDeny', list)}
              />
            )}
          </Field>
        </div>
      </Card>

      <Card
        className="p-5"
        title={t('agents.advanced.title')}
        icon={sandboxOn ? <ShieldCheck size={20} /> : <Shield size={20} />}
        iconClassName={sandboxOn ? 'bg-green-500/10 text-green-500' : 'bg-[var(--bg-elevated)] text-[var(--text-secondary)]'}
      >
        <div className="space-y-4">
          <div className="space-y-1.5">
            <span className="text-sm font-medium text-[var(--text-primary)]">{t('agents.advanced.sandbox')}</span>
            <div className="grid grid-cols-3 gap-2" role="radiogroup" aria-label={t('agents.advanced.sandbox')}>
              {SANDBOX_MODES.map((mode, i) => {
                const current = agent.sandboxMode === mode;
                return (
                  <button
                    key={mode}
                    type="button"
                    role="radio"
                    aria-checked={current}
                    {...rovingChoice(i, SANDBOX_MODES.length, SANDBOX_MODES.indexOf(agent.sandboxMode as (typeof SANDBOX_MODES)[number]), (n) =>
                      set('sandboxMode', SANDBOX_MODES[n]),
                    )}
                    data-testid={`agent-sandbox-${mode}`}
                    onClick={() => set('sandboxMode', mode)}
                    className={`rounded-lg border px-3 py-2 text-center transition-colors focus:outline-none focus-visible:ring-2 focus-visible:ring-ravl-500 ${
                      current ? 'border-ravl-500 bg-ravl-500/10' : 'border-[var(--border-primary)] bg-[var(--bg-input)] hover:bg-[var(--bg-card-hover)]'
                    }`}
                  >
                    <span className={`block text-sm font-medium ${current ? 'text-ravl-500' : 'text-[var(--text-primary)]'}`}>
                      {t(`agents.sandbox.${mode}.label`)}
                    </span>
                    <span className="block text-xs text-[var(--text-secondary)]">{t(`agents.sandbox.${mode}.description`)}</span>
                  </button>
                );
              })}
            </div>
          </div>
          <Field label={t('agents.advanced.workspace')} hint={t('agents.advanced.workspaceHint')}>
            {(input) => (
              <input
                {...input}
                className="input font-mono"
                spellCheck={false}
                data-testid="agent-workspace"
                value={agent.workspace}
                onChange={(e) => set('workspace', e.target.value)}
              />
            )}
          </Field>
          <Field label={t('agents.advanced.mentions')}>
            {(input) => (
              <ListInput
                {...input}
                data-testid="agent-mentions"
                placeholder={t('agents.advanced.mentionsPlaceholder')}
                value={agent.mentionPatterns}
                onChange={(list) => set('mentionPatterns', list)}
              />
            )}
          </Field>
          <Field label={t('agents.advanced.subagents')}>
            {(input) => (
              <ListInput
                {...input}
                data-testid="agent-subagents"
                placeholder={t('agents.advanced.subagentsPlaceholder')}
                value={agent.subagentAllow}
                onChange={(list) => set('subagentAllow', list)}
              />
            )}
          </Field>
        </div>
      </Card>

      {/* The actions and their outcome stay in view at the bottom of the page
          however far the form is scrolled. */}
      <div
        className="sticky bottom-0 z-10 -mx-1 space-y-3 rounded-xl border border-[var(--border-primary)] bg-[var(--bg-card)] p-3 shadow-[var(--shadow-card-hover)]"
        data-testid="agent-actions"
      >
        <div className="flex flex-wrap items-center gap-3">
          <button type="button" className="btn-primary" data-testid="agent-save" disabled={saving} onClick={props.onSave}>
            {saving ? <Loader2 size={16} className="animate-spin" /> : <Save size={16} />}
            {saving ? t('agents.saving') : t('agents.save')}
          </button>
          {agent.id !== MAIN_AGENT_ID && (
            <button
              type="button"
              data-testid="agent-delete"
              disabled={deleting}
              onClick={props.onDelete}
              className="inline-flex items-center gap-2 rounded-lg bg-red-500/10 px-4 py-2 text-sm font-medium text-red-500 transition-colors hover:bg-red-500/20 focus:outline-none focus-visible:ring-2 focus-visible:ring-red-500 disabled:cursor-not-allowed disabled:opacity-50"
            >
              {deleting ? <Loader2 size={16} className="animate-spin" /> : <Trash2 size={16} />}
              {deleting ? t('agents.deleting') : t('agents.delete')}
            </button>
          )}
        </div>
        {box && <ResultMessage box={box} />}
      </div>
    </div>
  );
}
