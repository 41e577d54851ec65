// The first frame comes drawn in index.html (rendered at build time), so the
// window shows the dashboard before any script has run. When it did, the
// cards it showed are not animated in a second time once the page takes over.
// `drawing` is set while that frame is rendered at build time: it holds what
// a window of the default size shows, as every card costs the first paint.
export const firstFrame = { drawn: false, drawing: false };

// Read before the page replaces the drawn frame.
export function readDrawnFrame(root: HTMLElement | null): void {
  firstFrame.drawn = root?.hasAttribute('data-frame') ?? false;
}

// The drawn frame is inert (a click on it would do nothing); the page's own
// frame, which replaces it, is not.
export function takeOver(root: HTMLElement): void {
  root.removeAttribute('inert');
}
