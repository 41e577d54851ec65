import { describe, expect, it } from 'vitest';
import { formatMemory, formatUptime, logLineTone, osDisplayName } from './format';

describe('tile texts', () => {
  it.each([
    [3725, '1h 2m'],
    [59, '0m'],
    [60, '1m'],
    [3600, '1h 0m'],
    [90061, '25h 1m'],
    [0, '0m'],
    [null, '--'],
    [undefined, '--'],
    [-5, '--'],
  ])('uptime %j shows %s', (seconds, text) => {
    expect(formatUptime(seconds)).toBe(text);
  });

  it.each([
    [123.456, '123.5 MB'],
    [12, '12.0 MB'],
    [0, '--'],
    [null, '--'],
  ])('memory %j shows %s', (mb, text) => {
    expect(formatMemory(mb)).toBe(text);
  });

  it.each([
    ['macos', 'macOS'],
    ['windows', 'Windows'],
    ['linux', 'Linux'],
    ['freebsd', 'freebsd'],
  ])('OS %s shows as %s', (os, text) => {
    expect(osDisplayName(os)).toBe(text);
  });
});

describe('gateway log line colour', () => {
  it.each([
    ['Warning: disk almost full, error writing cache', 'error'],
    ['ERROR something', 'error'],
    ['[warn] slow provider', 'warn'],
    ['WARN x', 'warn'],
    ['Info: listening on 18789', 'info'],
    ['INFO ready', 'info'],
    ['gateway started', 'plain'],
    ['', 'plain'],
  ])('%j is %s', (line, tone) => {
    expect(logLineTone(line)).toBe(tone);
  });
});
