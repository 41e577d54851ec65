// Dialogs and the keyboard: focus moves into a dialog when it opens, stays
// there while it is open (Tab wraps; the page behind is inert, so neither
// the pointer, Tab nor a screen reader reaches it) and goes back to the
// control that opened it when it closes.
import { useEffect, useRef, useState, type RefObject } from 'react';

const STOPS =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// Where Tab (backwards: Shift+Tab) goes from stop `current` (-1: none of
// them) among `count` stops; -1 when there is none, and the dialog itself
// keeps the focus.
export function wrapFocus(count: number, current: number, backwards: boolean): number {
  if (count === 0) return -1;
  if (current < 0) return backwards ? count - 1 : 0;
  return (current + (backwards ? count - 1 : 1)) % count;
}

function stops(panel: HTMLElement): HTMLElement[] {
  // Visible, and not taken out of the Tab order (the other choices of a group).
  return [...panel.querySelectorAll<HTMLElement>(STOPS)].filter((e) => e.tabIndex >= 0 && e.getClientRects().length > 0);
}

// Focuses what a dialog (or a new step of one) starts with: an element
// marked data-autofocus, else its first field, else its first stop.
export function focusFirst(panel: HTMLElement | null): void {
  if (!panel) return;
  const list = stops(panel);
  const first =
    panel.querySelector<HTMLElement>('[data-autofocus]') ??
    list.find((e) => e.matches('input, select, textarea')) ??
    list[0];
  if (!panel.hasAttribute('tabindex')) panel.tabIndex = -1;
  (first ?? panel).focus();
}

// For the dialog whose panel is `panel` (rendered outside #root, through a
// portal), for as long as the calling component is mounted. The first focus
// stays where autoFocus put it, else goes where focusFirst says. `onEscape`
// closes it; leave it out while the dialog may not close.
export function useModal(panel: RefObject<HTMLElement | null>, onEscape?: () => void): void {
  const escape = useRef(onEscape);
  escape.current = onEscape;
  // Taken while rendering: by the time effects run, autoFocus has moved the focus.
  const [opener] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));

  useEffect(() => {
    const box = panel.current;
    if (!box) return;
    const root = document.getElementById('root');
    const page = root && !root.contains(box) ? root : null;
    if (page) page.inert = true;
    if (!box.contains(document.activeElement)) focusFirst(box);

    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && escape.current) {
        e.preventDefault();
        escape.current();
      } else if (e.key === 'Tab') {
        const list = stops(box);
        const next = wrapFocus(list.length, list.indexOf(document.activeElement as HTMLElement), e.shiftKey);
        e.preventDefault();
        (next < 0 ? box : list[next]).focus();
      }
    };
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      if (page) page.inert = false;
      if (opener?.isConnected) opener.focus();
    };
  }, [panel, opener]);
}
