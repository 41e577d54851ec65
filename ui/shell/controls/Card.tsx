import type { ReactNode } from 'react';

interface CardProps {
  children?: ReactNode;
  // Layout and padding of the body; the look itself is the .card class.
  className?: string;
  testId?: string;
  // An optional heading row: icon tile, title, description, and actions at the right.
  title?: ReactNode;
  description?: ReactNode;
  icon?: ReactNode;
  iconClassName?: string;
  actions?: ReactNode;
}

export function Card({ children, className, testId, title, description, icon, iconClassName, actions }: CardProps) {
  return (
    <div className={className ? `card ${className}` : 'card'} data-testid={testId}>
      {title !== undefined && (
        <div className="mb-4 flex items-start justify-between gap-4">
          <div className="flex min-w-0 items-center gap-3">
            {icon !== undefined && (
              <div
                className={`flex h-10 w-10 shrink-0 items-center justify-center rounded-xl ${iconClassName ?? 'bg-ravl-500/10 text-ravl-500'}`}
              >
                {icon}
              </div>
            )}
            <div className="min-w-0">
              <h2 className="text-lg font-semibold text-[var(--text-primary)]">{title}</h2>
              {description !== undefined && <p className="text-sm text-[var(--text-secondary)]">{description}</p>}
            </div>
          </div>
          {actions !== undefined && <div className="flex shrink-0 items-center gap-2">{actions}</div>}
        </div>
      )}
      {children}
    </div>
  );
}
