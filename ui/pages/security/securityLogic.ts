// The security page's decisions: what is selected, what a repair changes and
// the manual advice text.
import { errorText } from '../../shell/bridge';
import type { Call, FixResult, SecurityIssue } from '../../shell/commands';

type Translate = (key: string, options?: Record<string, unknown>) => string;

export type Severity = SecurityIssue['severity'];
export const SEVERITIES: readonly Severity[] = ['high', 'medium', 'low'];

// What the page holds between a scan and the next.
export interface ScanState {
  issues: SecurityIssue[];
  selected: string[]; // in the order picked
  outcome: FixResult | null;
  manualText: string | null; // from the last repair
}

export const EMPTY_SCAN: ScanState = { issues: [], selected: [], outcome: null, manualText: null };

const selectable = (issue: SecurityIssue) => issue.fixable && !issue.fixed;

// A fresh scan: answer order, every fixable issue not yet fixed picked.
export function scanned(issues: SecurityIssue[]): ScanState {
  return { ...EMPTY_SCAN, issues, selected: issues.filter(selectable).map((i) => i.id) };
}

// A row click: only issues that can still be fixed change the selection.
export function toggle(state: ScanState, issue: SecurityIssue): ScanState {
  if (!selectable(issue)) return state;
  const selected = state.selected.includes(issue.id)
    ? state.selected.filter((id) => id !== issue.id)
    : [...state.selected, issue.id];
  return { ...state, selected };
}

// A repair's answer: its fixed ids are marked and leave the selection; its
// manual text replaces the built one.
export function repaired(state: ScanState, outcome: FixResult): ScanState {
  const fixed = new Set(outcome.fixed_ids);
  return {
    issues: state.issues.map((i) => (fixed.has(i.id) ? { ...i, fixed: true } : i)),
    selected: state.selected.filter((id) => !fixed.has(id)),
    outcome,
    manualText: outcome.manual_instructions ? outcome.manual_instructions : state.manualText,
  };
}

export async function scan(invoke: Call): Promise<ScanState | null> {
  try {
    return scanned(await invoke('run_security_scan'));
  } catch (error) {
    console.error('安全扫描失败:', error);
    return null;
  }
}

// A failed call counts every selected id as failed and changes no issue.
export async function repair(invoke: Call, state: ScanState, t: Translate): Promise<ScanState> {
  try {
    return repaired(state, await invoke('fix_security_issues', { issueIds: state.selected }));
  } catch (error) {
    const outcome: FixResult = {
      success: false,
      message: t('security.fixError', { error: errorText(error) }),
      fixed_ids: [],
      failed_ids: [...state.selected],
      manual_instructions: null,
    };
    return { ...state, outcome };
  }
}

export function bySeverity(issues: readonly SecurityIssue[]): { high: SecurityIssue[]; others: SecurityIssue[] } {
  return {
    high: issues.filter((i) => i.severity === 'high'),
    others: [...issues.filter((i) => i.severity === 'medium'), ...issues.filter((i) => i.severity === 'low')],
  };
}

export function severityCounts(issues: readonly SecurityIssue[]): [Severity, number][] {
  return SEVERITIES.map((s): [Severity, number] => [s, issues.filter((i) => i.severity === s).length]).filter(
    ([, n]) => n > 0,
  );
}

export function showsManualCard(state: ScanState): boolean {
  return state.manualText !== null || state.issues.some((i) => !i.fixable);
}

// The last repair's text, else one built from the issues that need a hand;
// `word` puts the core's texts into the page's language.
export function manualAdvice(state: ScanState, t: Translate, word: (text: string) => string = (text) => text): string {
  if (state.manualText) return word(state.manualText);
  const items = state.issues
    .filter((i) => !i.fixable)
    .map((issue, n) => {
      let item = `${n + 1}. [${t(`security.${issue.severity}`)}] ${word(issue.title)}\n   ${word(issue.description)}`;
      if (issue.detail) item += `\n   ${t('security.adviceSuggestion')}${word(issue.detail)}`;
      return item;
    });
  const general = ['adviceBind', 'advicePublic', 'adviceSkills', 'adviceToken', 'adviceHttps', 'adviceLimit'].map((k) =>
    t(`security.${k}`),
  );
  return [t('security.adviceHeading'), '', items.join('\n\n'), '', t('security.adviceGeneral'), ...general].join('\n');
}
