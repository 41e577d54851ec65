import { Construction } from 'lucide-react';

export function NotAvailable({ label }: { label: string }) {
  return (
    <div className="card flex flex-col items-center justify-center gap-3 p-12 text-center" data-testid="page-not-available">
      <Construction size={40} className="text-[var(--text-tertiary)]" />
      <p className="text-base font-medium text-[var(--text-primary)]">“{label}”页面暂不可用</p>
      <p className="text-sm text-[var(--text-secondary)]">该页面将在后续版本中提供。</p>
    </div>
  );
}
