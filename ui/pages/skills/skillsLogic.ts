// The skills page's decisions, kept free of React so every path can be tested.
import { logText } from '../../i18n';
import { errorText } from '../../shell/bridge';
import type { Call, JsonObject, JsonValue, SkillInfo } from '../../shell/commands';

export type SourceFilter = 'all' | 'builtin' | 'official' | 'community';
export const SOURCE_FILTERS: SourceFilter[] = ['all', 'builtin', 'official', 'community'];

// The badge a source gets; anything unknown shows as custom.
export type BadgeSource = 'builtin' | 'official' | 'community' | 'custom';
export function badgeSource(source: string): BadgeSource {
  return source === 'builtin' || source === 'official' || source === 'community' ? source : 'custom';
}

// Field key -> the text in its input.
export type FormValues = Record<string, string>;

export type CustomSourceType = 'npm' | 'local';

// Where the page's failures go: the console, never the in-app log.
export interface PageConsole {
  error: (...args: unknown[]) => void;
}

// A skill shows under its source's tab (custom ones only under "all") when
// the search text, if any, is in its name, description, id or category.
export function filterSkills(skills: SkillInfo[], filter: SourceFilter, search: string): SkillInfo[] {
  const needle = search.trim().toLowerCase();
  return skills.filter((s) => {
    if (filter !== 'all' && s.source !== filter) return false;
    if (!needle) return true;
    return [s.name, s.description, s.id, s.category].some((text) => typeof text === 'string' && text.toLowerCase().includes(needle));
  });
}

// Each tab's count over the whole list, whatever the search.
export function tabCounts(skills: SkillInfo[]): Record<SourceFilter, number> {
  const counts: Record<SourceFilter, number> = { all: skills.length, builtin: 0, official: 0, community: 0 };
  for (const s of skills) if (s.source === 'builtin' || s.source === 'official' || s.source === 'community') counts[s.source] += 1;
  return counts;
}

// The detail card's action row: built-in skills come with the tool, so they
// have no install or uninstall button; the switch is there once a skill is installed.
export function detailActions(skill: SkillInfo): { button: 'install' | 'uninstall' | null; showSwitch: boolean } {
  const builtin = skill.source === 'builtin';
  return {
    button: builtin ? null : skill.installed ? 'uninstall' : 'install',
    showSwitch: builtin || skill.installed,
  };
}

// A toggle field is on when its text is exactly "true".
export function toggleOn(text: string | undefined): boolean {
  return text === 'true';
}

// The text a stored value shows as; lists and objects have none.
export function valueText(value: JsonValue | undefined): string | undefined {
  if (value === null || value === undefined) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'boolean' || typeof value === 'number') return String(value);
  return undefined;
}

// The form of a newly selected skill: its stored values as text, then the
// defaults of fields that have none.
export function formValuesFor(skill: SkillInfo): FormValues {
  const values: FormValues = {};
  for (const [key, value] of Object.entries(skill.config_values ?? {})) {
    const text = valueText(value);
    if (text !== undefined) values[key] = text;
  }
  for (const field of skill.config_fields) {
    if (!(field.key in values) && field.default_value) values[field.key] = field.default_value;
  }
  return values;
}

// What "保存配置" sends: every non-empty form value as text, and the stored
// values the form has no text for (lists, objects) unchanged, since a save
// replaces the whole stored entry.
export function configToSend(skill: SkillInfo, values: FormValues): JsonObject {
  const config: JsonObject = {};
  for (const [key, value] of Object.entries(skill.config_values ?? {})) {
    if (valueText(value) === undefined) config[key] = value;
  }
  for (const [key, text] of Object.entries(values)) {
    if (text !== '') config[key] = text;
  }
  return config;
}

// The result box under the detail card.
export type ResultKind = 'installed' | 'uninstalled' | 'saved';
export type ActionResult = { success: true; kind: ResultKind; name: string } | { success: false; message: string };

export async function loadSkills(invoke: Call, out: PageConsole): Promise<SkillInfo[]> {
  try {
    return await invoke('get_skills_list');
  } catch (error) {
    out.error(logText('skillsLoadFailed'), error);
    return [];
  }
}

export async function installSkill(invoke: Call, skill: SkillInfo): Promise<ActionResult> {
  try {
    await invoke('install_skill', { skillId: skill.id, packageName: skill.package_name, ravhubSlug: skill.ravhub_slug });
    return { success: true, kind: 'installed', name: skill.name };
  } catch (error) {
    return { success: false, message: errorText(error) };
  }
}

export async function uninstallSkill(invoke: Call, skill: SkillInfo): Promise<ActionResult> {
  try {
    await invoke('uninstall_skill', { skillId: skill.id, packageName: skill.package_name });
    return { success: true, kind: 'uninstalled', name: skill.name };
  } catch (error) {
    return { success: false, message: errorText(error) };
  }
}

export async function saveSettings(invoke: Call, skill: SkillInfo, values: FormValues): Promise<ActionResult> {
  try {
    await invoke('save_skill_config', { skillId: skill.id, enabled: skill.enabled, config: configToSend(skill, values) });
    return { success: true, kind: 'saved', name: skill.name };
  } catch (error) {
    return { success: false, message: errorText(error) };
  }
}

// The on/off switch sends the values as loaded, never unsaved form edits.
// Answers whether the list should be reloaded.
export async function toggleSkill(invoke: Call, skill: SkillInfo, out: PageConsole): Promise<boolean> {
  try {
    await invoke('save_skill_config', { skillId: skill.id, enabled: !skill.enabled, config: skill.config_values ?? {} });
    return true;
  } catch (error) {
    out.error(logText('skillToggleFailed'), error);
    return false;
  }
}

// The custom-install dialog: nothing is sent for a blank text; a success
// names what was installed.
export async function installCustom(
  invoke: Call,
  text: string,
  type: CustomSourceType,
): Promise<{ ok: true; source: string } | { ok: false; error: string } | null> {
  const source = text.trim();
  if (!source) return null;
  try {
    await invoke('install_custom_skill', { source, sourceType: type });
    return { ok: true, source };
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
}
