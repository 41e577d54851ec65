import { Construction } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { Card } from './controls';
import { PAGES } from './pages';

export function NotAvailable({ label }: { label: string }) {
  const { t } = useTranslation();
  // Pages pass their Chinese sidebar label; it shows in the current language.
  const id = PAGES.find((p) => p.label === label)?.id;
  const name = id ? t(`nav.${id}`, { defaultValue: label }) : label;
  return (
    <Card className="flex flex-col items-center justify-center gap-3 p-12 text-center" testId="page-not-available">
      <Construction size={40} className="text-[var(--text-tertiary)]" aria-hidden />
      <p className="text-base font-medium text-[var(--text-primary)]">{t('app.pageUnavailable', { label: name })}</p>
      <p className="text-sm text-[var(--text-secondary)]">{t('app.pageUnavailableDesc')}</p>
    </Card>
  );
}
