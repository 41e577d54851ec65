interface ToggleProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  // The switch's accessible name; the visible title usually sits beside it.
  label: string;
  disabled?: boolean;
  testId?: string;
}

// An on/off switch: a button with the switch role, so it is announced and
// operated (Space, Enter) as one.
export function Toggle({ checked, onChange, label, disabled, testId }: ToggleProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      title={label}
      disabled={disabled}
      data-testid={testId}
      onClick={() => onChange(!checked)}
      className={`relative inline-flex h-6 w-11 shrink-0 items-center rounded-full transition-colors disabled:cursor-not-allowed disabled:opacity-50 ${
        checked ? 'bg-ravl-500' : 'bg-[var(--bg-elevated)]'
      }`}
    >
      <span
        aria-hidden
        className={`inline-block h-5 w-5 rounded-full bg-white shadow transition-transform ${checked ? 'translate-x-5.5' : 'translate-x-0.5'}`}
      />
    </button>
  );
}
