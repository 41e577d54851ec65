import { describe, expect, it } from 'vitest';
import type { GatewayLogLine } from '../../shell/commands';
import {
  cursorAbove,
  DEFAULT_FILTERS,
  describeError,
  exportFileName,
  exportText,
  followWith,
  highlight,
  queryFor,
  trimmed,
  withOlder,
} from './gatewayLogLogic';

const out = (offset: number, text = `out ${offset}`): GatewayLogLine => ({ file: 'gateway.log', offset, level: null, time: null, text });
const err = (offset: number, text = `err ${offset}`): GatewayLogLine => ({ file: 'gateway.err.log', offset, level: 'error', time: null, text });

describe('what the view asks the core', () => {
  it.each([
    ['everything', {}, { limit: 500 }],
    ['a run and a level', { run: 'previous', level: 'warn' }, { limit: 500, run: 'previous', level: 'warn' }],
    ['text, trimmed', { search: '  boom ' }, { limit: 500, query: 'boom' }],
    ['a pattern, as typed', { search: ' ^a ', regex: true }, { limit: 500, regex: ' ^a ' }],
    ['search only highlights', { search: 'boom', onlyMatching: false }, { limit: 500 }],
    ['blank search', { search: '   ' }, { limit: 500 }],
  ] as const)('%s', (_name, change, query) => {
    expect(queryFor({ ...DEFAULT_FILTERS, ...change })).toEqual(query);
  });

  it('passes the cursor for older lines', () => {
    expect(queryFor(DEFAULT_FILTERS, '10:4')).toEqual({ limit: 500, before: '10:4' });
  });
});

describe('following', () => {
  const shown = { lines: [out(0), err(0), out(10)], before: null };

  it('adds what came after the last shown line', () => {
    const next = followWith(shown, { lines: [err(0), out(10), err(8), out(20)], before: '0:0' });
    expect(next.lines.map((l) => l.text)).toEqual(['out 0', 'err 0', 'out 10', 'err 8', 'out 20']);
    expect(next.before).toBeNull();
  });

  it('keeps the same object when nothing is new, so nothing renders', () => {
    expect(followWith(shown, { lines: [out(0), err(0), out(10)], before: null })).toBe(shown);
  });

  it('takes a last line that grew', () => {
    const next = followWith(shown, { lines: [out(10, 'out 10 and more')], before: '10:8' });
    expect(next.lines.map((l) => l.text)).toEqual(['out 0', 'err 0', 'out 10 and more']);
  });

  it('replaces the view when the page no longer reaches it (a new run, or more than a page came)', () => {
    const latest = { lines: [out(500), out(510)], before: '500:30' };
    expect(followWith(shown, latest)).toEqual(latest);
  });

  it('drops the oldest lines past the cap and points the cursor at them', () => {
    const next = followWith(shown, { lines: [out(10), out(20), err(8)], before: null }, 3);
    expect(next.lines.map((l) => l.text)).toEqual(['out 10', 'out 20', 'err 8']);
    expect(next.before).toBe('10:8');
  });
});

describe('older pages and the cursor', () => {
  it('puts an older page above and takes its cursor', () => {
    const next = withOlder({ lines: [out(10)], before: '10:0' }, { lines: [out(0), err(0), out(10)], before: null });
    expect(next.lines.map((l) => l.text)).toEqual(['out 0', 'err 0', 'out 10']);
    expect(next.before).toBeNull();
  });

  it.each([
    ['both files still shown', [out(30), err(12)], [out(20)], '7:9', '30:12'],
    ['a file no longer shown counts its dropped lines', [out(30)], [err(5), out(20), err(9)], '7:3', '30:10'],
    ['a file in neither keeps the old cursor', [out(30)], [out(20)], '7:3', '30:3'],
    ['no old cursor', [out(30)], [], null, '30:0'],
  ])('%s', (_name, kept, dropped, before, cursor) => {
    expect(cursorAbove(kept, dropped, before)).toBe(cursor);
  });

  it('leaves a short view alone', () => {
    const s = { lines: [out(0)], before: null };
    expect(trimmed(s, 5)).toBe(s);
  });
});

describe('highlighting', () => {
  it.each([
    ['text, any case', 'Boom boom', 'BOOM', false, ['Boom', ' ', 'boom']],
    ['a pattern', 'tick 12 tock 3', '\\d+', true, ['tick ', '12', ' tock ', '3']],
    ['a pattern JavaScript cannot read', 'a(b', '(?P<x>a)', true, ['a(b']],
    ['a pattern matching nothing wide', 'abc', 'x*', true, ['abc']],
    ['no search', 'abc', '', true, ['abc']],
  ])('%s', (_name, text, search, regex, parts) => {
    expect(highlight(text, search, regex).map((s) => s.text)).toEqual(parts);
  });
});

describe('messages and export', () => {
  it('words a bad pattern as such and anything else as a failed read', () => {
    expect(describeError('无效的正则表达式: missing ): (a')).toEqual({ key: 'gatewayLog.badRegex', params: { detail: 'missing ): (a' } });
    expect(describeError('boom')).toEqual({ key: 'gatewayLog.loadFailed', params: { error: 'boom' } });
  });

  it('exports the shown lines as text', () => {
    expect(exportText([out(0, 'a'), err(0, 'b')])).toBe('a\nb\n');
    expect(exportText([])).toBe('');
    expect(exportFileName(new Date('2024-03-01T23:30:00-05:00'))).toBe('ravlin-gateway-log-2024-03-02.txt');
  });
});
