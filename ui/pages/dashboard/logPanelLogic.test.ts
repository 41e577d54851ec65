import { describe, expect, it } from 'vitest';
import { isAtBottom, matchLines, sameLines, splitMatches } from './logPanelLogic';

const lines = ['10:00:01 Gateway listening on 18789', '10:00:02 [telegram] ERROR token rejected', '10:00:03 request /health'];

describe('log search', () => {
  it.each([
    ['', 3],
    ['   ', 3],
    ['error', 1],
    ['ERROR', 1],
    ['gateway', 1],
    ['10:00:0', 3],
    ['nothing like this', 0],
  ])('%j keeps %i lines', (query, count) => {
    expect(matchLines(lines, query)).toHaveLength(count);
  });

  it('cuts a line into plain and matching parts, keeping the original case', () => {
    expect(splitMatches('Error: error again', 'ERROR')).toEqual([
      { text: 'Error', match: true },
      { text: ': ', match: false },
      { text: 'error', match: true },
      { text: ' again', match: false },
    ]);
    expect(splitMatches('abc', '')).toEqual([{ text: 'abc', match: false }]);
    expect(splitMatches('aaa', 'aa')).toEqual([
      { text: 'aa', match: true },
      { text: 'a', match: false },
    ]);
    expect(splitMatches('x', 'y')).toEqual([{ text: 'x', match: false }]);
  });
});

describe('follow-tail', () => {
  it.each([
    ['at the very bottom', 744, true],
    ['a few pixels short', 730, true],
    ['scrolled up', 500, false],
    ['at the top', 0, false],
  ])('%s', (_name, scrollTop, following) => {
    expect(isAtBottom({ scrollTop, scrollHeight: 1000, clientHeight: 256 })).toBe(following);
  });

  it('a view with nothing to scroll is at its bottom', () => {
    expect(isAtBottom({ scrollTop: 0, scrollHeight: 100, clientHeight: 256 })).toBe(true);
  });
});

describe('an unchanged log is not shown again', () => {
  // The panel keeps the last 50 lines: a full window that moved on by one
  // line has the same length and the same middle.
  it.each([
    ['the same lines', lines, [...lines], true],
    ['a window that moved on by one line', lines, [...lines.slice(1), '10:00:04 request /health'], false],
    ['the same length, one line rewritten', lines, [lines[0], '10:00:02 [telegram] ok', lines[2]], false],
    ['a line more', lines, [...lines, '10:00:04'], false],
    ['both empty', [], [], true],
  ])('%s', (_name, shown, next, same) => {
    expect(sameLines(shown, next)).toBe(same);
  });
});
