import { Construction } from 'lucide-react';
import { Card } from './controls';

export function NotAvailable({ label }: { label: string }) {
  return (
    <Card className="flex flex-col items-center justify-center gap-3 p-12 text-center" testId="page-not-available">
      <Construction size={40} className="text-[var(--text-tertiary)]" />
      <p className="text-base font-medium text-[var(--text-primary)]">“{label}”页面暂不可用</p>
      <p className="text-sm text-[var(--text-secondary)]">该页面将在后续版本中提供。</p>
    </Card>
  );
}
