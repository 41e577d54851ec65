import type { ServiceStatus } from './commands';
import { PAGES, type PageId } from './pages';

const ITEM_HEIGHT = 40;
const ITEM_GAP = 4;

interface Props {
  current: PageId;
  status: ServiceStatus | null;
  onNavigate: (id: PageId) => void;
}

export function Sidebar({ current, status, onNavigate }: Props) {
  const running = status?.running === true;
  const activeIndex = PAGES.findIndex((p) => p.id === current);
  return (
    <aside
      className="flex h-full w-64 shrink-0 flex-col border-r border-[var(--border-primary)] bg-[var(--bg-sidebar)]"
      data-testid="sidebar"
    >
      <div className="flex h-14 shrink-0 items-center gap-3 px-5">
        <div className="flex h-8 w-8 items-center justify-center rounded-lg bg-gradient-to-br from-ravl-400 to-ravl-600 text-lg">
          🦞
        </div>
        <span className="text-base font-semibold text-[var(--text-primary)]">Korvane</span>
      </div>
      <nav className="relative flex-1 overflow-y-auto px-3 py-4">
        {/* One bar for all entries, so it glides to the newly selected one. */}
        <span
          aria-hidden
          className="absolute left-3 z-10 h-6 w-1 rounded-r-full bg-ravl-500 transition-[top] duration-200 ease-out"
          style={{ top: `calc(1rem + ${activeIndex} * (${ITEM_HEIGHT}px + ${ITEM_GAP}px) + ${(ITEM_HEIGHT - 24) / 2}px)` }}
          data-testid="sidebar-active-bar"
        />
        {PAGES.map(({ id, label, icon: Icon }) => {
          const active = id === current;
          return (
            <button
              key={id}
              type="button"
              data-testid={`nav-${id}`}
              data-active={active ? 'true' : 'false'}
              aria-current={active ? 'page' : undefined}
              onClick={() => onNavigate(id)}
              style={{ height: ITEM_HEIGHT, marginBottom: ITEM_GAP }}
              className={`relative flex w-full items-center gap-3 rounded-lg px-3 text-sm font-medium transition-colors ${
                active
                  ? 'bg-[var(--bg-elevated)] text-[var(--text-primary)]'
                  : 'text-[var(--text-secondary)] hover:bg-[var(--bg-card-hover)] hover:text-[var(--text-primary)]'
              }`}
            >
              <Icon size={18} className={active ? 'text-ravl-400' : ''} />
              <span>{label}</span>
            </button>
          );
        })}
      </nav>
      <div className="shrink-0 p-4">
        <div className="rounded-xl border border-[var(--border-primary)] bg-[var(--bg-card)] p-3" data-testid="sidebar-status">
          <div className="flex items-center gap-2">
            <span className={`status-dot ${running ? 'running' : 'stopped'}`} data-testid="sidebar-status-dot" data-state={running ? 'running' : 'stopped'} />
            <span className="text-sm font-medium text-[var(--text-primary)]" data-testid="sidebar-status-text">
              {running ? '服务运行中' : '服务未启动'}
            </span>
          </div>
          <div className="mt-1 text-xs text-[var(--text-tertiary)]" data-testid="sidebar-port">
            端口: {status ? status.port : 18789}
          </div>
        </div>
      </div>
    </aside>
  );
}
