import { Eye, EyeOff } from 'lucide-react';
import { useState, type InputHTMLAttributes } from 'react';
import { useTranslation } from 'react-i18next';

interface SecretInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'type' | 'value' | 'onChange'> {
  value: string;
  onChange: (value: string) => void;
  // On the input; the eye button gets the same id with "-visibility".
  testId?: string;
}

// A key, token or password: hidden until the user asks to see it.
export function SecretInput({ value, onChange, testId, className, ...input }: SecretInputProps) {
  const { t } = useTranslation();
  const [shown, setShown] = useState(false);
  const action = shown ? t('app.hide', { defaultValue: '隐藏' }) : t('app.show', { defaultValue: '显示' });
  return (
    <div className="relative">
      <input
        autoComplete="off"
        spellCheck={false}
        {...input}
        type={shown ? 'text' : 'password'}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        data-testid={testId}
        className={`input pr-10 font-mono${className ? ` ${className}` : ''}`}
      />
      <button
        type="button"
        className="absolute inset-y-0 right-0 flex items-center rounded-r-lg px-3 text-[var(--text-tertiary)] transition-colors hover:text-[var(--text-primary)] focus-visible:text-[var(--text-primary)]"
        aria-label={action}
        title={action}
        data-testid={testId && `${testId}-visibility`}
        disabled={input.disabled}
        onClick={() => setShown((s) => !s)}
      >
        {shown ? <EyeOff size={16} /> : <Eye size={16} />}
      </button>
    </div>
  );
}
