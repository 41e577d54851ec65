import { Check, CheckCircle2, Download, ExternalLink, Loader2, Power, PowerOff, Puzzle, Trash2, XCircle } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import type { SkillConfigField, SkillInfo } from '../../shell/commands';
import { Card, Field, SecretInput, Toggle, type FieldInputProps } from '../../shell/controls';
import { openOrExplain } from '../../shell/opener';
import { SourceBadge } from './SkillList';
import { detailActions, toggleOn, type ActionResult, type FormValues } from './skillsLogic';

interface Props {
  skill: SkillInfo;
  values: FormValues;
  onValue: (key: string, value: string) => void;
  installing: boolean;
  uninstalling: boolean;
  saving: boolean;
  result: ActionResult | null;
  onInstall: () => void;
  onUninstall: () => void;
  onToggle: () => void;
  onSave: () => void;
}

// The core's catalogue texts are Chinese; the text table has them per skill
// for other languages, and anything it lacks is shown as the core sent it.
export function useCatalogueText() {
  const { t } = useTranslation();
  return {
    description: (s: SkillInfo) => t(`skills.catalogue.${s.id}.description`, { defaultValue: s.description }),
    category: (c: string) => t(`skills.categories.${c}`, { defaultValue: c }),
    label: (s: SkillInfo, f: SkillConfigField) => t(`skills.catalogue.${s.id}.fields.${f.key}.label`, { defaultValue: f.label }),
    help: (s: SkillInfo, f: SkillConfigField) =>
      f.help_text === null ? null : t(`skills.catalogue.${s.id}.fields.${f.key}.help`, { defaultValue: f.help_text }),
  };
}

function FieldInput({
  skillId,
  field,
  value,
  onChange,
  input,
}: {
  skillId: string;
  field: SkillConfigField;
  value: string;
  onChange: (value: string) => void;
  input: FieldInputProps;
}) {
  const { t } = useTranslation();
  const testId = `skill-field-${field.key}`;
  const placeholder = field.placeholder ?? undefined;
  switch (field.field_type) {
    case 'select':
      return (
        <select {...input} className="input" data-testid={testId} value={value} onChange={(e) => onChange(e.target.value)}>
          <option value="">{t('skills.selectPlaceholder')}</option>
          {(field.options ?? []).map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
      );
    case 'password':
      // Keyed by skill, so a shown secret is hidden again for the next skill.
      return <SecretInput key={skillId} {...input} testId={testId} placeholder={placeholder} value={value} onChange={onChange} />;
    case 'toggle':
      return (
        <div>
          <Toggle
            testId={testId}
            label={field.label}
            checked={toggleOn(value)}
            onChange={(on) => onChange(on ? 'true' : 'false')}
          />
        </div>
      );
    case 'number':
      return (
        <input {...input} type="number" className="input" data-testid={testId} placeholder={placeholder} value={value} onChange={(e) => onChange(e.target.value)} />
      );
    default:
      return (
        <input {...input} type="text" className="input" data-testid={testId} placeholder={placeholder} value={value} onChange={(e) => onChange(e.target.value)} />
      );
  }
}

export function SkillDetail({ skill, values, onValue, installing, uninstalling, saving, result, onInstall, onUninstall, onToggle, onSave }: Props) {
  const { t } = useTranslation();
  const text = useCatalogueText();
  const actions = detailActions(skill);

  return (
    <Card className="space-y-6 p-6" testId="skill-detail">
      <div className="flex items-start gap-4" data-skill={skill.id}>
        <span className="flex h-16 w-16 shrink-0 items-center justify-center rounded-2xl bg-[var(--bg-elevated)] text-4xl" aria-hidden>
          {skill.icon}
        </span>
        <div className="min-w-0 flex-1 space-y-1.5">
          <div className="flex flex-wrap items-center gap-2">
            <h2 className="text-xl font-semibold text-[var(--text-primary)]" data-testid="skill-name">
              {skill.name}
            </h2>
            <SourceBadge source={skill.source} />
            {skill.category && (
              <span className="rounded-md bg-[var(--bg-elevated)] px-1.5 py-0.5 text-[11px] text-[var(--text-secondary)]" data-testid="skill-category">
                {text.category(skill.category)}
              </span>
            )}
          </div>
          <p className="text-sm text-[var(--text-secondary)]" data-testid="skill-description">
            {text.description(skill)}
          </p>
          <div className="flex flex-wrap items-center gap-4 text-xs text-[var(--text-tertiary)]">
            {skill.author && (
              <span>
                {t('skills.author')}
                {skill.author}
              </span>
            )}
            {skill.docs_url && (
              <a
                href={skill.docs_url}
                target="_blank"
                rel="noreferrer"
                data-testid="skill-docs"
                onClick={(e) => {
                  e.preventDefault();
                  void openOrExplain(skill.docs_url!, 'link');
                }}
                className="inline-flex items-center gap-1 text-ravl-500 hover:text-ravl-600"
              >
                <ExternalLink size={12} />
                {t('skills.docs')}
              </a>
            )}
          </div>
        </div>
      </div>

      <div className="flex flex-wrap items-center gap-3 border-y border-[var(--border-secondary)] py-4">
        {actions.button === 'uninstall' && (
          <button
            type="button"
            className="inline-flex items-center gap-2 rounded-lg bg-red-500/10 px-4 py-2 text-sm font-medium text-red-500 transition-colors hover:bg-red-500/20 focus:outline-none focus-visible:ring-2 focus-visible:ring-red-500 disabled:cursor-not-allowed disabled:opacity-50"
            data-testid="skill-uninstall"
            disabled={uninstalling}
            onClick={onUninstall}
          >
            {uninstalling ? <Loader2 size={16} className="animate-spin" /> : <Trash2 size={16} />}
            {uninstalling ? t('skills.uninstalling') : t('skills.uninstall')}
          </button>
        )}
        {actions.button === 'install' && (
          <button type="button" className="btn-primary" data-testid="skill-install" disabled={installing} onClick={onInstall}>
            {installing ? <Loader2 size={16} className="animate-spin" /> : <Download size={16} />}
            {installing ? t('skills.installing') : t('skills.install')}
          </button>
        )}
        {actions.showSwitch && (
          <button
            type="button"
            data-testid="skill-switch"
            data-enabled={skill.enabled}
            aria-pressed={skill.enabled}
            onClick={onToggle}
            className={`inline-flex items-center gap-2 rounded-lg px-4 py-2 text-sm font-medium transition-colors focus:outline-none focus-visible:ring-2 focus-visible:ring-ravl-500 ${
              skill.enabled
                ? 'bg-green-500/15 text-green-600 hover:bg-green-500/25 dark:text-green-400'
                : 'bg-[var(--bg-elevated)] text-[var(--text-secondary)] hover:text-[var(--text-primary)]'
            }`}
          >
            {skill.enabled ? <Power size={16} /> : <PowerOff size={16} />}
            {skill.enabled ? t('skills.switchOn') : t('skills.switchOff')}
          </button>
        )}
        <div className="ml-auto flex flex-col items-end gap-0.5 font-mono text-xs text-[var(--text-tertiary)]">
          {skill.package_name && <span data-testid="skill-package">📦 {skill.package_name}</span>}
          {skill.ravhub_slug && <span data-testid="skill-slug">🔗 ravhub/{skill.ravhub_slug}</span>}
        </div>
      </div>

      {skill.config_fields.length > 0 ? (
        <div className="space-y-4" data-testid="skill-settings">
          <h3 className="flex items-center gap-2 text-sm font-semibold text-[var(--text-primary)]">
            <Puzzle size={16} className="text-ravl-500" />
            {t('skills.settingsTitle')}
          </h3>
          {skill.config_fields.map((field) => {
            const value = values[field.key] ?? '';
            const help = text.help(skill, field);
            return (
              <Field
                key={field.key}
                label={text.label(skill, field)}
                required={field.required}
                valid={value !== ''}
                hint={help ?? undefined}
                testId={`skill-field-row-${field.key}`}
              >
                {(input) => <FieldInput skillId={skill.id} field={field} value={value} onChange={(v) => onValue(field.key, v)} input={input} />}
              </Field>
            );
          })}
          <button type="button" className="btn-primary" data-testid="skill-save" disabled={saving} onClick={onSave}>
            {saving ? <Loader2 size={16} className="animate-spin" /> : <Check size={16} />}
            {t('skills.save')}
          </button>
        </div>
      ) : (
        <p className="text-sm text-[var(--text-tertiary)]" data-testid="skill-no-settings">
          {t('skills.noSettings')}
        </p>
      )}

      {result && (
        <div
          className={`flex items-start gap-2 rounded-lg px-4 py-3 text-sm ${
            result.success ? 'bg-green-500/10 text-green-600 dark:text-green-400' : 'bg-red-500/10 text-red-600 dark:text-red-400'
          }`}
          data-testid="skill-result"
          data-success={result.success}
        >
          {result.success ? <CheckCircle2 size={16} className="mt-0.5 shrink-0" /> : <XCircle size={16} className="mt-0.5 shrink-0" />}
          <span className="break-words whitespace-pre-wrap">{result.success ? t(`skills.${result.kind}`, { name: result.name }) : result.message}</span>
        </div>
      )}
    </Card>
  );
}
