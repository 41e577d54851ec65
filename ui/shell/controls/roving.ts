// Arrow keys inside a group of choices (radio buttons, tabs): one Tab stop
// for the whole group, the arrows move between its choices and pick them.
import type { KeyboardEvent } from 'react';

// The choice `key` moves to from `index` among `count` (wrapping), or null
// when the key is not one of the group's.
export function arrowTarget(key: string, index: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case 'ArrowRight':
    case 'ArrowDown':
      return (index + 1) % count;
    case 'ArrowLeft':
    case 'ArrowUp':
      return (index + count - 1) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}

// The props of choice `index` of `count`: only the chosen one (`selected`,
// else the first) takes Tab; an arrow key picks the next and focuses it.
export function rovingChoice(index: number, count: number, selected: number, choose: (index: number) => void) {
  const current = selected >= 0 ? selected : 0;
  return {
    tabIndex: index === current ? 0 : -1,
    onKeyDown: (e: KeyboardEvent<HTMLElement>) => {
      const next = arrowTarget(e.key, index, count);
      if (next === null) return;
      e.preventDefault();
      choose(next);
      const siblings = e.currentTarget.parentElement?.querySelectorAll<HTMLElement>('[role=radio], [role=tab]');
      siblings?.[next]?.focus();
    },
  };
}
