import { CheckCircle2 } from 'lucide-react';
import { useId, type ReactNode } from 'react';

// Spread onto the wrapped input, so the label and hint belong to it.
export interface FieldInputProps {
  id: string;
  required?: boolean;
  'aria-describedby'?: string;
}

interface FieldProps {
  label: ReactNode;
  required?: boolean;
  // A green check beside the label, for a value known to be good (a stored key, say).
  valid?: boolean;
  hint?: ReactNode;
  testId?: string;
  children: (input: FieldInputProps) => ReactNode;
}

export function Field({ label, required, valid, hint, testId, children }: FieldProps) {
  const id = useId();
  const hintId = `${id}-hint`;
  return (
    <div className="space-y-1.5" data-testid={testId}>
      <label htmlFor={id} className="flex items-center gap-1.5 text-sm font-medium text-[var(--text-primary)]">
        {label}
        {required && (
          <span aria-hidden className="text-red-500">
            *
          </span>
        )}
        {valid && <CheckCircle2 aria-hidden size={14} className="text-green-500" data-testid={testId && `${testId}-valid`} />}
      </label>
      {children({ id, required: required || undefined, 'aria-describedby': hint === undefined ? undefined : hintId })}
      {hint !== undefined && (
        <p id={hintId} className="text-xs text-[var(--text-tertiary)]">
          {hint}
        </p>
      )}
    </div>
  );
}
