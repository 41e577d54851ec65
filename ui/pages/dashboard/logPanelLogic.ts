// The live log's search and follow-tail rules.

// Lines containing the query, any case; an empty query keeps every line.
export function matchLines(lines: string[], query: string): string[] {
  const q = query.trim().toLowerCase();
  return q ? lines.filter((line) => line.toLowerCase().includes(q)) : lines;
}

export interface Segment {
  text: string;
  match: boolean;
}

// A line cut into plain and matching parts, for highlighting.
export function splitMatches(line: string, query: string): Segment[] {
  const q = query.trim().toLowerCase();
  if (!q) return [{ text: line, match: false }];
  const lower = line.toLowerCase();
  const out: Segment[] = [];
  let at = 0;
  for (let hit = lower.indexOf(q); hit !== -1; hit = lower.indexOf(q, at)) {
    if (hit > at) out.push({ text: line.slice(at, hit), match: false });
    out.push({ text: line.slice(hit, hit + q.length), match: true });
    at = hit + q.length;
  }
  if (at < line.length) out.push({ text: line.slice(at), match: false });
  return out;
}

// Following the tail means staying at the bottom; a few pixels short of it
// (rounding, a partly shown last row) still count.
export function isAtBottom(view: { scrollTop: number; scrollHeight: number; clientHeight: number }, slack = 16): boolean {
  return view.scrollHeight - view.scrollTop - view.clientHeight <= slack;
}

// Whether a fetched log is the one already shown, line for line.
export function sameLines(shown: readonly string[], next: readonly string[]): boolean {
  return shown.length === next.length && shown.every((line, i) => line === next[i]);
}
