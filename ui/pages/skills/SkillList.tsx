import { Check, ChevronRight, Filter, X } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import type { SkillInfo } from '../../shell/commands';
import { badgeSource, type BadgeSource } from './skillsLogic';

const BADGE_TINT: Record<BadgeSource, string> = {
  builtin: 'bg-emerald-500/15 text-emerald-600 dark:text-emerald-400',
  official: 'bg-blue-500/15 text-blue-600 dark:text-blue-400',
  community: 'bg-purple-500/15 text-purple-600 dark:text-purple-400',
  custom: 'bg-orange-500/15 text-orange-600 dark:text-orange-400',
};

export function SourceBadge({ source }: { source: string }) {
  const { t } = useTranslation();
  const badge = badgeSource(source);
  return (
    <span className={`shrink-0 rounded-md px-1.5 py-0.5 text-[11px] font-medium ${BADGE_TINT[badge]}`} data-testid="skill-badge" data-source={badge}>
      {t(`skills.badges.${badge}`)}
    </span>
  );
}

function SkillStatus({ skill }: { skill: SkillInfo }) {
  const { t } = useTranslation();
  if (skill.installed && skill.enabled)
    return (
      <span className="flex items-center gap-1 text-xs text-green-500" data-testid="skill-status" data-status="enabled">
        <Check size={12} />
        {t('skills.status.enabled')}
      </span>
    );
  if (skill.installed)
    return (
      <span className="flex items-center gap-1 text-xs text-[var(--text-tertiary)]" data-testid="skill-status" data-status="installed">
        <Check size={12} />
        {t('skills.status.installed')}
      </span>
    );
  return (
    <span className="flex items-center gap-1 text-xs text-[var(--text-tertiary)]" data-testid="skill-status" data-status="not-installed">
      <X size={12} />
      {t('skills.status.notInstalled')}
    </span>
  );
}

interface Props {
  skills: SkillInfo[];
  selectedId: string | null;
  onSelect: (skill: SkillInfo) => void;
}

export function SkillList({ skills, selectedId, onSelect }: Props) {
  const { t } = useTranslation();
  if (skills.length === 0)
    return (
      <div className="card flex flex-col items-center gap-2 p-8 text-center text-sm text-[var(--text-tertiary)]" data-testid="skills-empty">
        <Filter size={28} />
        {t('skills.noMatch')}
      </div>
    );
  return (
    <div className="space-y-2" data-testid="skills-list">
      {skills.map((skill) => {
        const selected = skill.id === selectedId;
        return (
          <button
            key={skill.id}
            type="button"
            onClick={() => onSelect(skill)}
            data-testid={`skill-item-${skill.id}`}
            data-selected={selected}
            aria-pressed={selected}
            className={`flex w-full items-center gap-3 rounded-xl border bg-[var(--bg-card)] p-3 text-left transition-colors hover:bg-[var(--bg-card-hover)] focus:outline-none focus-visible:ring-2 focus-visible:ring-ravl-500 ${
              selected ? 'border-ravl-500' : 'border-[var(--border-primary)]'
            }`}
          >
            <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg bg-[var(--bg-elevated)] text-xl" aria-hidden>
              {skill.icon}
            </span>
            <span className="min-w-0 flex-1">
              <span className="flex items-center gap-2">
                <span className="truncate text-sm font-medium text-[var(--text-primary)]">{skill.name}</span>
                <SourceBadge source={skill.source} />
              </span>
              <SkillStatus skill={skill} />
            </span>
            <ChevronRight size={16} className="shrink-0 text-[var(--text-tertiary)]" />
          </button>
        );
      })}
    </div>
  );
}
