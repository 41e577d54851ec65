import { useTranslation } from 'react-i18next';
import { Field, SecretInput } from '../../shell/controls';
import { textOf, type FieldDef } from './channelTypes';

interface Props {
  channelId: string;
  fields: FieldDef[];
  values: Record<string, string>;
  onChange: (key: string, value: string) => void;
}

function FieldInput({ field, value, onChange, input }: { field: FieldDef; value: string; onChange: (v: string) => void; input: object }) {
  const { t } = useTranslation();
  const placeholder = field.placeholder ? textOf(t, field.placeholder) : undefined;
  const testId = `channel-field-${field.key}`;
  if (field.kind === 'password')
    return <SecretInput {...input} value={value} onChange={onChange} placeholder={placeholder} testId={testId} />;
  if (field.kind === 'select') {
    const choices = field.choices ?? [];
    // A stored value the list does not offer is shown as it is, not lost.
    const unknown = value !== '' && !choices.some((c) => c.value === value);
    return (
      <select {...input} className="input" value={value} data-testid={testId} onChange={(e) => onChange(e.target.value)}>
        <option value="">{t('channels.pleaseSelect')}</option>
        {choices.map((c) => (
          <option key={c.value} value={c.value}>
            {t(c.labelKey)}
          </option>
        ))}
        {unknown && <option value={value}>{value}</option>}
      </select>
    );
  }
  return (
    <input
      {...input}
      type="text"
      className="input"
      value={value}
      placeholder={placeholder}
      spellCheck={false}
      autoComplete="off"
      data-testid={testId}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}

export function ChannelForm({ channelId, fields, values, onChange }: Props) {
  const { t } = useTranslation();
  return (
    <div className="space-y-4">
      {fields.map((field) => {
        const value = values[field.key] ?? '';
        return (
          <Field
            key={`${channelId}-${field.key}`}
            label={textOf(t, field.label)}
            required={field.required}
            valid={value !== ''}
            testId={`channel-row-${field.key}`}
          >
            {(input) => <FieldInput field={field} value={value} onChange={(v) => onChange(field.key, v)} input={input} />}
          </Field>
        );
      })}
    </div>
  );
}
