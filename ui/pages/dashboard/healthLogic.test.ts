import { describe, expect, it } from 'vitest';
import type { GatewayEvent, GatewaySample } from '../../shell/commands';
import { ago, chartLines, clockKey, formatUptimePercent, lastStop, latestSample, niceMax } from './healthLogic';

const T = Date.parse('2024-03-01T10:00:00Z');
const at = (minutes: number) => new Date(T + minutes * 60000).toISOString().replace('.000', '');

function ev(minutes: number, kind: GatewayEvent['kind'], extra: Partial<GatewayEvent> = {}): GatewayEvent {
  return { time: at(minutes), kind, by: null, pid: 1, exit_code: null, signal: null, ran_seconds: null, ...extra };
}

describe('the last stop in words', () => {
  it.each([
    ['never stopped', [ev(0, 'started', { by: 'window' })], null, null],
    [
      'a crash that systemd restarted',
      [ev(0, 'started'), ev(10, 'crashed', { signal: 'KILL' }), ev(10, 'restarted', { by: 'systemd', pid: 2 })],
      { key: 'health.crashedSignal', params: { signal: 'KILL' } },
      { key: 'health.restartedBySystemd' },
    ],
    [
      'an exit code, then a give-up',
      [ev(0, 'crashed', { exit_code: 3 }), ev(1, 'restarted', { by: 'systemd' }), ev(2, 'crashed', { exit_code: 1 }), ev(2, 'gave_up', { by: 'systemd' })],
      { key: 'health.crashedExit', params: { code: 1 } },
      { key: 'health.gaveUp' },
    ],
    ['gone without a reason', [ev(0, 'started'), ev(5, 'crashed')], { key: 'health.crashedUnknown' }, null],
    [
      'stopped from the tray, started from the command line',
      [ev(0, 'stopped', { by: 'tray' }), ev(3, 'started', { by: 'command_line' })],
      { key: 'health.stoppedBy', params: { who: 'health.who.tray' } },
      { key: 'health.startedAgainBy', params: { who: 'health.who.command_line' } },
    ],
    ['ended by itself', [ev(0, 'stopped', { by: 'tool', exit_code: 0 })], { key: 'health.stoppedItself' }, null],
    ['stopped by nobody known', [ev(0, 'stopped')], { key: 'health.stoppedBy', params: { who: 'health.who.other' } }, null],
  ])('%s', (_name, events, what, then) => {
    const stop = lastStop(events as GatewayEvent[]);
    if (what === null) {
      expect(stop).toBeNull();
      return;
    }
    expect(stop?.what).toEqual(what);
    expect(stop?.then).toEqual(then);
  });

  it('says when, the time of the end itself', () => {
    const stop = lastStop([ev(0, 'started'), ev(60, 'crashed'), ev(61, 'restarted', { by: 'systemd' })]);
    expect(stop?.at).toBe(T + 3600_000);
  });

  it.each([
    [0, { key: 'health.justNow' }],
    [59_000, { key: 'health.justNow' }],
    [5 * 60_000, { key: 'health.minutesAgo', params: { n: 5 } }],
    [2 * 3600_000 + 59 * 60_000, { key: 'health.hoursAgo', params: { n: 2 } }],
    [3 * 86400_000, { key: 'health.daysAgo', params: { n: 3 } }],
    [-5000, { key: 'health.justNow' }], // a clock that went back
  ])('%i ms ago', (ms, words) => {
    expect(ago(T - ms, T)).toEqual(words);
  });
});

describe('what moves with the clock while the gateway is stopped', () => {
  const idle: GatewaySample = { time: at(0), pid: null, memory_mb: null, cpu_percent: null };
  const ran: GatewaySample = { time: at(1), pid: 7, memory_mb: 80, cpu_percent: null };
  const stop = lastStop([ev(0, 'stopped')]);
  const min = (m: number) => T + m * 60_000;
  // [name, stop, samples, one time, a later time, whether the card differs]
  it.each([
    ['nothing recorded', null, [], min(5), min(90), false],
    ['only samples of no gateway', null, [idle, idle], min(5), min(90), false],
    ['a stop, within the same minute', stop, [idle], min(5), min(5.5), false],
    ['a stop, a minute later', stop, [idle], min(5), min(6), true],
    ['a stop hours ago, within the hour', stop, [idle], min(125), min(150), false],
    ['a chart line of the last hour', null, [idle, ran], min(5), min(5.5), true],
    ['a chart line older than the hour', null, [idle, ran], min(90), min(120), false],
  ])('%s', (_name, stopped, samples, one, later, moves) => {
    const key = (now: number) => clockKey(stopped, samples as GatewaySample[], now);
    expect(key(one) !== key(later)).toBe(moves);
  });

  it('nothing moving is an empty key (no clock at all)', () => {
    expect(clockKey(null, [idle], min(5))).toBe('');
    expect(clockKey(stop, [idle], min(5))).not.toBe('');
  });
});

describe('the resource chart', () => {
  const sample = (minutesAgo: number, pid: number | null, memory: number | null, cpu: number | null): GatewaySample => ({
    time: new Date(T - minutesAgo * 60000).toISOString(),
    pid,
    memory_mb: memory,
    cpu_percent: cpu,
  });

  it('scales to readable tops, never below the floor', () => {
    expect([niceMax(0, 10), niceMax(7, 10), niceMax(11, 10), niceMax(130, 10), niceMax(260, 10), niceMax(999, 10)]).toEqual([
      10, 10, 20, 200, 500, 1000,
    ]);
  });

  it('draws the hour left to right and breaks the lines where the gateway did not run or was replaced', () => {
    const lines = chartLines(
      [
        sample(90, 1, 50, 1), // older than the hour
        sample(60, 1, 50, null),
        sample(30, 1, 100, 50),
        sample(20, null, null, null),
        sample(10, 2, 40, null),
        sample(0, 2, 60, 25),
      ],
      T,
      600,
      100,
    );
    expect(lines.memoryMax).toBe(100);
    expect(lines.cpuMax).toBe(50);
    expect(lines.memory).toEqual(['0.0,50.0 300.0,0.0', '500.0,60.0 600.0,40.0']);
    expect(lines.cpu).toEqual(['300.0,0.0', '600.0,50.0']);
  });

  it('shows the newest sample of a running gateway', () => {
    expect(latestSample([sample(1, 3, 10, 1), sample(0, null, null, null)])?.pid).toBe(3);
    expect(latestSample([])).toBeNull();
  });
});

describe('the day\'s uptime', () => {
  it.each([
    [null, '--'],
    [0, '0.0%'],
    [0.07, '<0.1%'],
    [22.92, '22.9%'],
    [100, '100.0%'],
  ])('%s', (value, shown) => {
    expect(formatUptimePercent(value)).toBe(shown);
  });
});
