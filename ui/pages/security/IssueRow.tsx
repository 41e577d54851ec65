import { Check, FileWarning, Globe, Info, Key, Package, Server, Wifi, type LucideIcon } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import type { SecurityIssue } from '../../shell/commands';
import { SEVERITY_LOOK } from './severity';
import { coreText } from '../../shell/bridge';

const CATEGORY_ICONS: Record<string, LucideIcon> = {
  network: Globe,
  exposure: Wifi,
  skills: Package,
  auth: Key,
  permissions: FileWarning,
  service: Server,
};

export function IssueRow({ issue, selected, onToggle }: { issue: SecurityIssue; selected: boolean; onToggle: () => void }) {
  const { t } = useTranslation();
  const look = SEVERITY_LOOK[issue.severity] ?? SEVERITY_LOOK.low;
  const Icon = CATEGORY_ICONS[issue.category] ?? Info;
  const clickable = issue.fixable && !issue.fixed;

  let box = 'border-[var(--border-primary)] bg-[var(--bg-elevated)] opacity-50';
  if (issue.fixed) box = 'border-green-500 bg-green-500 text-white';
  else if (selected) box = 'border-ravl-500 bg-ravl-500 text-white';
  else if (issue.fixable) box = 'border-[var(--border-primary)] bg-[var(--bg-card)]';

  return (
    <div
      className={`flex gap-3 rounded-xl border p-4 transition-colors ${
        issue.fixed ? 'border-green-500/20 bg-green-500/5' : look.row
      } ${clickable ? 'cursor-pointer hover:brightness-105' : ''}`}
      data-testid="security-issue"
      data-id={issue.id}
      data-fixed={issue.fixed ? 'true' : 'false'}
      data-selected={selected ? 'true' : 'false'}
      role={clickable ? 'checkbox' : undefined}
      aria-checked={clickable ? selected : undefined}
      tabIndex={clickable ? 0 : undefined}
      onClick={clickable ? onToggle : undefined}
      onKeyDown={
        clickable
          ? (e) => {
              if (e.key === ' ' || e.key === 'Enter') {
                e.preventDefault();
                onToggle();
              }
            }
          : undefined
      }
    >
      <div className={`mt-0.5 flex h-5 w-5 shrink-0 items-center justify-center rounded border ${box}`}>
        {(issue.fixed || selected) && <Check size={14} strokeWidth={3} />}
      </div>
      <div
        className={`flex h-9 w-9 shrink-0 items-center justify-center rounded-lg ${
          issue.fixed ? 'bg-green-500/15 text-green-500' : look.tile
        }`}
      >
        <Icon size={18} />
      </div>
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-2">
          <span
            className={`text-sm font-medium ${issue.fixed ? 'text-green-600 line-through dark:text-green-400' : 'text-[var(--text-primary)]'}`}
            data-testid="security-issue-title"
          >
            {coreText(issue.title)}
          </span>
          <span
            className={`rounded-full px-2 py-0.5 text-xs font-medium ${issue.fixed ? 'bg-green-500/15 text-green-600 dark:text-green-400' : look.badge}`}
            data-testid="security-issue-badge"
          >
            {issue.fixed ? t('security.fixed') : t(`security.${issue.severity}`)}
          </span>
          {!issue.fixable && !issue.fixed && (
            <span className="rounded-full bg-[var(--bg-elevated)] px-2 py-0.5 text-xs text-[var(--text-secondary)]">
              {t('security.manualOnly')}
            </span>
          )}
        </div>
        <p className="mt-1 text-sm break-words text-[var(--text-secondary)]">{coreText(issue.description)}</p>
      </div>
    </div>
  );
}
