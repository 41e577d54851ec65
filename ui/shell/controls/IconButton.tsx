import type { MouseEventHandler, ReactNode, Ref } from 'react';

interface IconButtonProps {
  // Both the tooltip and the accessible name: an icon alone says nothing to a screen reader.
  label: string;
  onClick: MouseEventHandler<HTMLButtonElement>;
  children: ReactNode;
  testId?: string;
  disabled?: boolean;
  // Extra classes beside the shared `icon-btn` look (spacing, a border).
  className?: string;
  ref?: Ref<HTMLButtonElement>;
}

export function IconButton({ label, onClick, children, testId, disabled, className, ref }: IconButtonProps) {
  return (
    <button
      ref={ref}
      type="button"
      className={className ? `icon-btn ${className}` : 'icon-btn'}
      title={label}
      aria-label={label}
      data-testid={testId}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
    </button>
  );
}
