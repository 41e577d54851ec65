import { describe, expect, it } from 'vitest';
import { wrapFocus } from './modal';
import { arrowTarget } from './roving';

describe('Tab inside a dialog', () => {
  it.each([
    ['forwards to the next stop', 3, 0, false, 1],
    ['from the last back to the first', 3, 2, false, 0],
    ['backwards from the first to the last', 3, 0, true, 2],
    ['from outside the stops to the first', 3, -1, false, 0],
    ['backwards from outside to the last', 3, -1, true, 2],
    ['to the dialog itself when it has no stop', 0, -1, false, -1],
  ])('%s', (_, count, current, backwards, next) => {
    expect(wrapFocus(count, current, backwards)).toBe(next);
  });
});

describe('arrow keys in a group of choices', () => {
  it.each([
    ['ArrowRight', 0, 1],
    ['ArrowDown', 15, 0],
    ['ArrowLeft', 0, 15],
    ['ArrowUp', 7, 6],
    ['Home', 9, 0],
    ['End', 2, 15],
    ['Enter', 3, null],
    ['a', 3, null],
  ])('%s from %i goes to %s', (key, index, next) => {
    expect(arrowTarget(key, index, 16)).toBe(next);
  });

  it('does nothing in an empty group', () => {
    expect(arrowTarget('ArrowRight', 0, 0)).toBe(null);
  });
});
