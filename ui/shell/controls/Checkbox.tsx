import type { MouseEventHandler, ReactNode } from 'react';

interface CheckboxProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  // The visible label; a click on it toggles the box.
  children: ReactNode;
  testId?: string;
  disabled?: boolean;
  // Inside a clickable row, stop the click here so the row does not react too.
  onClick?: MouseEventHandler<HTMLLabelElement>;
}

export function Checkbox({ checked, onChange, children, testId, disabled, onClick }: CheckboxProps) {
  return (
    <label
      className="flex cursor-pointer items-center gap-2 text-sm text-[var(--text-secondary)] has-disabled:cursor-not-allowed has-disabled:opacity-50"
      onClick={onClick}
    >
      <input
        type="checkbox"
        className="accent-ravl-500"
        data-testid={testId}
        checked={checked}
        disabled={disabled}
        onChange={(e) => onChange(e.target.checked)}
      />
      {children}
    </label>
  );
}
