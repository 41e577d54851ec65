// The gateway log view's rules, kept out of React: what to ask the core, how
// newer and older pages join what is shown, the matches to highlight.
import type { GatewayLog, GatewayLogLine, GatewayLogQuery } from '../../shell/commands';
import { splitMatches, type Segment } from '../dashboard/logPanelLogic';

export const PAGE = 500;
// Past this the oldest lines go while following (the view stays light).
export const MAX_SHOWN = 5000;

export type RunChoice = 'all' | 'current' | 'previous';
export type LevelChoice = 'all' | 'error' | 'warn' | 'info' | 'debug';

export interface ViewFilters {
  run: RunChoice;
  level: LevelChoice;
  search: string;
  regex: boolean;
  onlyMatching: boolean;
}

export const DEFAULT_FILTERS: ViewFilters = { run: 'all', level: 'all', search: '', regex: false, onlyMatching: true };

// The core filters by run, level and, with "only matching lines", the search;
// otherwise the search only highlights.
export function queryFor(f: ViewFilters, before?: string | null): GatewayLogQuery {
  const q: GatewayLogQuery = { limit: PAGE };
  if (f.run !== 'all') q.run = f.run;
  if (f.level !== 'all') q.level = f.level;
  if (f.onlyMatching) {
    if (f.regex && f.search) q.regex = f.search;
    else if (!f.regex && f.search.trim()) q.query = f.search.trim();
  }
  if (before) q.before = before;
  return q;
}

export interface ShownLog {
  lines: GatewayLogLine[];
  // Where the lines above the first shown one end (the core's cursor).
  before: string | null;
}

export const lineKey = (l: GatewayLogLine) => `${l.file}:${l.offset}`;

function parseCursor(c: string | null): [number, number] {
  const [o, e] = (c ?? '0:0').split(':').map(Number);
  return [o || 0, e || 0];
}

// A cursor standing for the lines above `kept` once `dropped` (the lines
// just above them) are no longer shown: "O:E" counts the lines that begin
// before byte O of gateway.log and E of gateway.err.log.
export function cursorAbove(kept: readonly GatewayLogLine[], dropped: readonly GatewayLogLine[], before: string | null): string {
  const old = parseCursor(before);
  const part = (file: GatewayLogLine['file'], i: number) => {
    const first = kept.find((l) => l.file === file);
    if (first) return first.offset;
    for (let j = dropped.length - 1; j >= 0; j--) if (dropped[j].file === file) return dropped[j].offset + 1;
    return old[i];
  };
  return `${part('gateway.log', 0)}:${part('gateway.err.log', 1)}`;
}

// At most `max` lines: the oldest go, and the cursor then stands for them.
export function trimmed(shown: ShownLog, max = MAX_SHOWN): ShownLog {
  if (shown.lines.length <= max) return shown;
  const cut = shown.lines.length - max;
  const kept = shown.lines.slice(cut);
  return { lines: kept, before: cursorAbove(kept, shown.lines.slice(0, cut), shown.before) };
}

// Joins the latest page to what is shown. A page that no longer reaches the
// last shown line (more came than a page holds, or a new run began) replaces
// it. Nothing new keeps the same object, so nothing renders again.
export function followWith(shown: ShownLog, latest: GatewayLog, max = MAX_SHOWN): ShownLog {
  if (shown.lines.length === 0) return latest.lines.length === 0 ? shown : { lines: latest.lines, before: latest.before };
  const last = shown.lines[shown.lines.length - 1];
  const at = latest.lines.findIndex((l) => lineKey(l) === lineKey(last));
  if (at === -1) return { lines: latest.lines, before: latest.before };
  if (at === latest.lines.length - 1 && latest.lines[at].text === last.text) return shown;
  return trimmed({ lines: [...shown.lines.slice(0, -1), ...latest.lines.slice(at)], before: shown.before }, max);
}

// An older page above what is shown.
export function withOlder(shown: ShownLog, older: GatewayLog): ShownLog {
  const have = new Set(shown.lines.map(lineKey));
  return { lines: [...older.lines.filter((l) => !have.has(lineKey(l))), ...shown.lines], before: older.before };
}

// A line cut into plain and matching parts: the search as text (any case) or
// as a pattern where JavaScript reads it as the core does; nothing marked
// when it cannot.
export function highlight(text: string, search: string, regex: boolean): Segment[] {
  if (!search || (!regex && !search.trim())) return [{ text, match: false }];
  if (!regex) return splitMatches(text, search);
  let re: RegExp;
  try {
    re = new RegExp(search, 'g');
  } catch {
    return [{ text, match: false }];
  }
  const out: Segment[] = [];
  let at = 0;
  for (const m of text.matchAll(re)) {
    if (m[0] === '') continue;
    const i = m.index ?? 0;
    if (i > at) out.push({ text: text.slice(at, i), match: false });
    out.push({ text: m[0], match: true });
    at = i + m[0].length;
  }
  if (at < text.length) out.push({ text: text.slice(at), match: false });
  return out.length ? out : [{ text, match: false }];
}

export const REGEX_ERROR_PREFIX = '无效的正则表达式: ';

// A failure as a text of the gatewayLog section.
export function describeError(message: string): { key: string; params: Record<string, string> } {
  if (message.startsWith(REGEX_ERROR_PREFIX)) return { key: 'gatewayLog.badRegex', params: { detail: message.slice(REGEX_ERROR_PREFIX.length) } };
  return { key: 'gatewayLog.loadFailed', params: { error: message } };
}

export function exportText(lines: readonly GatewayLogLine[]): string {
  return lines.map((l) => l.text).join('\n') + (lines.length ? '\n' : '');
}

// The UTC date, as the app log's export names its file.
export function exportFileName(now: Date): string {
  return `ravlin-gateway-log-${now.toISOString().slice(0, 10)}.txt`;
}
