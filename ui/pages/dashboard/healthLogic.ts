// The health card's rules: the last stop in words, and the resource chart's lines.
import type { GatewayEvent, GatewaySample, RunCaller } from '../../shell/commands';

// A text of the `health` section and its values.
export interface Words {
  key: string;
  params?: Record<string, string | number>;
}

export interface LastStop {
  at: number; // ms since the epoch
  what: Words;
  then: Words | null; // what came after it, when anything did
}

const isEnd = (e: GatewayEvent) => e.kind === 'stopped' || e.kind === 'crashed';
const isStart = (e: GatewayEvent) => e.kind === 'started' || e.kind === 'restarted';

function who(by: RunCaller | null): string {
  return `health.who.${by ?? 'other'}`;
}

// The last end of the gateway and what followed it: "crashed with signal
// KILL …, restarted by systemd". Null when it never stopped.
export function lastStop(events: readonly GatewayEvent[]): LastStop | null {
  let i = events.length - 1;
  while (i >= 0 && !isEnd(events[i])) i--;
  if (i < 0) return null;
  const e = events[i];
  let what: Words;
  if (e.kind === 'crashed') {
    if (e.signal) what = { key: 'health.crashedSignal', params: { signal: e.signal } };
    else if (e.exit_code !== null) what = { key: 'health.crashedExit', params: { code: e.exit_code } };
    else what = { key: 'health.crashedUnknown' };
  } else if (e.by === 'tool') {
    what = { key: 'health.stoppedItself' };
  } else {
    what = { key: 'health.stoppedBy', params: { who: who(e.by) } };
  }
  let then: Words | null = null;
  for (const next of events.slice(i + 1)) {
    if (next.kind === 'gave_up') {
      then = { key: 'health.gaveUp' };
      break;
    }
    if (isStart(next)) {
      then =
        next.by === 'systemd'
          ? { key: 'health.restartedBySystemd' }
          : { key: 'health.startedAgainBy', params: { who: who(next.by) } };
      break;
    }
  }
  return { at: Date.parse(e.time), what, then };
}

// "2 h ago", as the text and its number.
export function ago(at: number, now: number): Words {
  const minutes = Math.floor(Math.max(0, now - at) / 60000);
  if (minutes < 1) return { key: 'health.justNow' };
  if (minutes < 60) return { key: 'health.minutesAgo', params: { n: minutes } };
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return { key: 'health.hoursAgo', params: { n: hours } };
  return { key: 'health.daysAgo', params: { n: Math.floor(hours / 24) } };
}

const HOUR_MS = 3600_000;

// What the stopped gateway's card shows that moves with the clock, as one
// value: the last stop's "2 h ago" and, while a line of the last hour is on
// the chart, the time itself. Equal keys draw the same card, so a tick of
// the clock that changes nothing draws nothing; empty: nothing moves.
export function clockKey(stop: LastStop | null, samples: readonly GatewaySample[], now: number): string {
  const words = stop ? JSON.stringify(ago(stop.at, now)) : '';
  const charted = samples.some(
    (s) => (s.memory_mb !== null || s.cpu_percent !== null) && Date.parse(s.time) >= now - HOUR_MS,
  );
  return words || charted ? `${words}|${charted ? now : ''}` : '';
}

export interface ChartLines {
  memory: string[]; // SVG polyline points, one string per unbroken stretch
  cpu: string[];
  memoryMax: number; // the top of each scale
  cpuMax: number;
}

// A scale's top: the largest value rounded up to a readable step.
export function niceMax(value: number, floor: number): number {
  const v = Math.max(value, floor);
  const step = 10 ** Math.floor(Math.log10(v));
  for (const m of [1, 2, 2.5, 5, 10]) if (v <= m * step) return m * step;
  return 10 * step;
}

// The samples of the hour before `now` drawn into width × height; a sample
// without the gateway breaks the lines.
export function chartLines(samples: readonly GatewaySample[], now: number, width: number, height: number): ChartLines {
  const hour = HOUR_MS;
  const memoryMax = niceMax(Math.max(0, ...samples.map((s) => s.memory_mb ?? 0)), 10);
  const cpuMax = niceMax(Math.max(0, ...samples.map((s) => s.cpu_percent ?? 0)), 10);
  const x = (t: number) => (((t - (now - hour)) / hour) * width).toFixed(1);
  const y = (v: number, max: number) => (height - (v / max) * height).toFixed(1);
  const memory: string[] = [];
  const cpu: string[] = [];
  let mem: string[] = [];
  let load: string[] = [];
  const flush = () => {
    if (mem.length) memory.push(mem.join(' '));
    if (load.length) cpu.push(load.join(' '));
    mem = [];
    load = [];
  };
  let pid: number | null = null;
  for (const s of samples) {
    const t = Date.parse(s.time);
    if (t < now - hour) continue;
    // Another process is another line.
    if (s.pid === null || s.pid !== pid) flush();
    pid = s.pid;
    if (s.memory_mb !== null) mem.push(`${x(t)},${y(s.memory_mb, memoryMax)}`);
    if (s.cpu_percent !== null) load.push(`${x(t)},${y(s.cpu_percent, cpuMax)}`);
  }
  flush();
  return { memory, cpu, memoryMax, cpuMax };
}

// The newest sample of the running gateway.
export function latestSample(samples: readonly GatewaySample[]): GatewaySample | null {
  for (let i = samples.length - 1; i >= 0; i--) if (samples[i].pid !== null) return samples[i];
  return null;
}

// One decimal; a gateway up for a moment of the day is not shown as 0.0 %.
export function formatUptimePercent(value: number | null | undefined): string {
  if (value === null || value === undefined) return '--';
  if (value > 0 && value < 0.1) return '<0.1%';
  return `${value.toFixed(1)}%`;
}
