// The pages' ids, and the page the window opens on: the dashboard, or the
// one the address names (`#page=logs`; the window sets it from
// RAVLIN_MANAGER_PAGE, so benchmarks can measure a page left open).
export const PAGE_IDS = [
  'dashboard',
  'ai',
  'agents',
  'channels',
  'skills',
  'testing',
  'logs',
  'security',
  'hosts',
  'settings',
] as const;

export type PageId = (typeof PAGE_IDS)[number];

export function startPage(hash: string): PageId {
  const named = /^#(?:.*&)?page=([a-z]+)(?:&|$)/.exec(hash)?.[1];
  return PAGE_IDS.find((id) => id === named) ?? 'dashboard';
}
