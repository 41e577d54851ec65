import { describe, expect, it } from 'vitest';
import { startPage } from './pageIds';

describe('startPage', () => {
  it.each([
    ['', 'dashboard'],
    ['#page=logs', 'logs'],
    ['#token=ab12&page=settings', 'settings'],
    ['#page=logs&x=1', 'logs'],
    // Only the pages there are; anything else opens the dashboard.
    ['#page=nope', 'dashboard'],
    ['#page=constructor', 'dashboard'],
    ['#page=', 'dashboard'],
    ['#mypage=logs', 'dashboard'],
    ['#page=Logs', 'dashboard'],
  ])('%j opens %s', (hash, page) => {
    expect(startPage(hash)).toBe(page);
  });
});
