import { CircleCheck, Loader2, Plus, Puzzle, Search, X } from 'lucide-react';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { callQuiet } from '../../shell/api';
import type { SkillInfo } from '../../shell/commands';
import { Card, IconButton, rovingChoice } from '../../shell/controls';
import { InstallSkillDialog } from './InstallSkillDialog';
import { SkillDetail } from './SkillDetail';
import { SkillList } from './SkillList';
import {
  filterSkills,
  formValuesFor,
  installSkill,
  loadSkills,
  saveSettings,
  SOURCE_FILTERS,
  tabCounts,
  toggleSkill,
  uninstallSkill,
  type ActionResult,
  type FormValues,
  type SourceFilter,
} from './skillsLogic';

export function SkillsPage() {
  const { t } = useTranslation();
  const [skills, setSkills] = useState<SkillInfo[]>([]);
  const [loading, setLoading] = useState(true);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [filter, setFilter] = useState<SourceFilter>('all');
  const [search, setSearch] = useState('');
  const [values, setValues] = useState<FormValues>({});
  const [saving, setSaving] = useState(false);
  const [installingId, setInstallingId] = useState<string | null>(null);
  const [uninstallingId, setUninstallingId] = useState<string | null>(null);
  const [result, setResult] = useState<ActionResult | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  // What the custom install put in place, until the user moves on.
  const [customInstalled, setCustomInstalled] = useState<string | null>(null);

  const reload = useCallback(async () => {
    setSkills(await loadSkills(callQuiet, console));
  }, []);

  useEffect(() => {
    void reload().finally(() => setLoading(false));
  }, [reload]);

  const shown = useMemo(() => filterSkills(skills, filter, search), [skills, filter, search]);
  const counts = useMemo(() => tabCounts(skills), [skills]);
  const selected = skills.find((s) => s.id === selectedId) ?? null;

  const select = (skill: SkillInfo) => {
    setSelectedId(skill.id);
    setResult(null);
    setValues(formValuesFor(skill));
  };

  const install = async (skill: SkillInfo) => {
    setInstallingId(skill.id);
    setResult(null);
    const outcome = await installSkill(callQuiet, skill);
    setResult(outcome);
    if (outcome.success) await reload();
    setInstallingId(null);
  };

  const uninstall = async (skill: SkillInfo) => {
    setUninstallingId(skill.id);
    setResult(null);
    const outcome = await uninstallSkill(callQuiet, skill);
    setResult(outcome);
    if (outcome.success) await reload();
    setUninstallingId(null);
  };

  const save = async (skill: SkillInfo) => {
    setSaving(true);
    setResult(null);
    const outcome = await saveSettings(callQuiet, skill, values);
    setResult(outcome);
    if (outcome.success) await reload();
    setSaving(false);
  };

  const toggle = async (skill: SkillInfo) => {
    if (await toggleSkill(callQuiet, skill, console)) await reload();
  };

  if (loading)
    return (
      <div className="flex h-full items-center justify-center" data-testid="skills-loading">
        <Loader2 size={32} className="animate-spin text-ravl-500" />
      </div>
    );

  return (
    <div className="mx-auto max-w-5xl space-y-4" data-testid="skills-page">
      <div className="flex flex-wrap items-center gap-3">
        <div className="relative min-w-48 flex-1">
          <Search size={16} className="pointer-events-none absolute top-1/2 left-3 -translate-y-1/2 text-[var(--text-tertiary)]" />
          <input
            type="search"
            className="input pl-9"
            data-testid="skills-search"
            placeholder={t('skills.searchPlaceholder')}
            aria-label={t('skills.searchPlaceholder')}
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
        </div>
        <div className="flex gap-1 rounded-lg bg-[var(--bg-elevated)] p-1" role="tablist" aria-label={t('skills.sourceTabs')}>
          {SOURCE_FILTERS.map((f, i) => (
            <button
              key={f}
              type="button"
              role="tab"
              aria-selected={filter === f}
              {...rovingChoice(i, SOURCE_FILTERS.length, SOURCE_FILTERS.indexOf(filter), (n) => setFilter(SOURCE_FILTERS[n]))}
              data-testid={`skills-tab-${f}`}
              onClick={() => setFilter(f)}
              className={`flex items-center gap-1.5 rounded-md px-3 py-1.5 text-sm font-medium transition-colors focus:outline-none focus-visible:ring-2 focus-visible:ring-ravl-500 ${
                filter === f ? 'bg-[var(--bg-card)] text-ravl-500 shadow-sm' : 'text-[var(--text-secondary)] hover:text-[var(--text-primary)]'
              }`}
            >
              {t(`skills.tabs.${f}`)}
              <span
                className={`rounded px-1.5 text-xs ${filter === f ? 'bg-ravl-500/15 text-ravl-500 dark:text-ravl-400' : 'bg-[var(--bg-card)] text-[var(--text-tertiary)]'}`}
                data-testid={`skills-tab-count-${f}`}
              >
                {counts[f]}
              </span>
            </button>
          ))}
        </div>
        <button
          type="button"
          className="btn-primary"
          data-testid="skills-custom-install"
          onClick={() => {
            setCustomInstalled(null);
            setDialogOpen(true);
          }}
        >
          <Plus size={16} />
          {t('skills.customInstall')}
        </button>
      </div>

      {customInstalled && (
        <div
          role="status"
          className="flex items-center gap-2 rounded-lg border border-green-500/30 bg-green-500/10 px-4 py-3 text-sm text-green-700 dark:text-green-300"
          data-testid="skills-custom-installed"
        >
          <CircleCheck size={18} className="shrink-0" aria-hidden />
          <span className="min-w-0 flex-1 break-all">{t('skills.installed', { name: customInstalled })}</span>
          <IconButton className="-my-1 p-1" label={t('skills.dialog.close')} onClick={() => setCustomInstalled(null)}>
            <X size={14} aria-hidden />
          </IconButton>
        </div>
      )}

      <div className="grid grid-cols-1 gap-4 lg:grid-cols-3">
        <div className="lg:col-span-1">
          <SkillList skills={shown} selectedId={selectedId} onSelect={select} />
        </div>
        <div className="lg:sticky lg:top-0 lg:col-span-2 lg:self-start">
          {selected ? (
            <SkillDetail
              skill={selected}
              values={values}
              onValue={(key, value) => setValues((v) => ({ ...v, [key]: value }))}
              installing={installingId === selected.id}
              uninstalling={uninstallingId === selected.id}
              saving={saving}
              result={result}
              onInstall={() => void install(selected)}
              onUninstall={() => void uninstall(selected)}
              onToggle={() => void toggle(selected)}
              onSave={() => void save(selected)}
            />
          ) : (
            <Card className="flex flex-col items-center justify-center gap-3 p-12 text-center" testId="skills-none-selected">
              <Puzzle size={40} className="text-[var(--text-tertiary)]" />
              <p className="text-sm text-[var(--text-secondary)]">{t('skills.selectHint')}</p>
            </Card>
          )}
        </div>
      </div>

      {dialogOpen && (
        <InstallSkillDialog
          onClose={() => setDialogOpen(false)}
          onInstalled={async (source) => {
            setCustomInstalled(source);
            await reload();
          }}
        />
      )}
    </div>
  );
}
