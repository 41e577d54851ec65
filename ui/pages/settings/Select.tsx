import { ChevronDown } from 'lucide-react';
import type { SelectHTMLAttributes } from 'react';

// A list drawn by the page rather than by the platform: the web view's own
// select ignores the dark theme's colours.
export function Select({ className, children, ...props }: SelectHTMLAttributes<HTMLSelectElement> & { 'data-testid'?: string }) {
  return (
    <div className="relative">
      <select {...props} className={`input appearance-none pr-9 ${className ?? ''}`}>
        {children}
      </select>
      <ChevronDown
        aria-hidden
        size={16}
        className="pointer-events-none absolute top-1/2 right-3 -translate-y-1/2 text-[var(--text-secondary)]"
      />
    </div>
  );
}
