import { useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { HostSwitcher } from './HostSwitcher';
import { PAGES, type PageId } from './pages';
import { useService } from './serviceStatus';

interface Props {
  current: PageId;
  onNavigate: (id: PageId) => void;
}

const PENDING_KEY = { start: 'quickActions.starting', stop: 'quickActions.stopping', restart: 'quickActions.restarting' } as const;

export function Sidebar({ current, onNavigate }: Props) {
  const { t } = useTranslation();
  const { state } = useService();
  const { status, pending, loading } = state;
  const running = status?.running === true;
  // Until the first answer it says so, as the status card does (the frame
  // drawn in advance shows this too), rather than "stopped".
  const dot = pending || loading ? 'checking' : running ? 'running' : 'stopped';
  const activeRef = useRef<HTMLButtonElement>(null);
  const [barTop, setBarTop] = useState<number | null>(null);

  // One bar for all entries, placed on the selected one (whatever the entry
  // heights), so it glides to the newly selected entry.
  useLayoutEffect(() => {
    const place = () => {
      const el = activeRef.current;
      // No entry of its own (the hosts page): no bar.
      setBarTop(el ? el.offsetTop + (el.offsetHeight - 24) / 2 : null);
    };
    place();
    // Entries get shorter in short windows.
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, [current]);

  return (
    <aside
      className="flex h-full w-64 shrink-0 flex-col border-r border-[var(--border-primary)] bg-[var(--bg-sidebar)]"
      data-testid="sidebar"
    >
      <div className="flex h-14 shrink-0 items-center gap-3 px-5">
        <div className="flex h-8 w-8 items-center justify-center rounded-lg bg-gradient-to-br from-ravl-400 to-ravl-600 text-lg" aria-hidden>
          🦞
        </div>
        <span className="text-base font-semibold text-[var(--text-primary)]">Korvane</span>
      </div>
      <HostSwitcher onManage={() => onNavigate('hosts')} />
      {/* Scrolls on its own when the window is too short for every entry. */}
      <nav className="relative min-h-0 flex-1 overflow-y-auto px-3 py-2 short:py-1" aria-label={t('nav.pages')} data-testid="sidebar-nav">
        {barTop !== null && (
          <span
            aria-hidden
            className="absolute left-3 z-10 h-6 w-1 rounded-r-full bg-ravl-500 transition-[top] duration-200 ease-out"
            style={{ top: barTop }}
            data-testid="sidebar-active-bar"
          />
        )}
        {PAGES.filter((p) => p.inSidebar !== false).map(({ id, label, icon: Icon }) => {
          const active = id === current;
          return (
            <button
              key={id}
              ref={active ? activeRef : undefined}
              type="button"
              data-testid={`nav-${id}`}
              data-active={active ? 'true' : 'false'}
              aria-current={active ? 'page' : undefined}
              onClick={() => onNavigate(id)}
              className={`relative mb-1 flex h-10 w-full items-center gap-3 rounded-lg px-3 text-sm font-medium transition-colors short:h-9 ${
                active
                  ? 'bg-[var(--bg-elevated)] text-[var(--text-primary)]'
                  : 'text-[var(--text-secondary)] hover:bg-[var(--bg-card-hover)] hover:text-[var(--text-primary)]'
              }`}
            >
              <Icon size={18} aria-hidden className={active ? 'text-ravl-400' : ''} />
              <span className="truncate">{t(`nav.${id}`, { defaultValue: label })}</span>
            </button>
          );
        })}
      </nav>
      <div className="shrink-0 p-4 short:p-3">
        <div className="rounded-xl border border-[var(--border-primary)] bg-[var(--bg-card)] p-3 short:py-2" data-testid="sidebar-status">
          <div className="flex items-center gap-2">
            <span className={`status-dot ${dot}`} data-testid="sidebar-status-dot" data-state={dot} aria-hidden />
            {/* Announced when it changes; the elapsed seconds stay out of it. */}
            <span className="text-sm font-medium text-[var(--text-primary)]" data-testid="sidebar-status-text" role="status" aria-live="polite">
              {pending
                ? t(PENDING_KEY[pending.action])
                : loading
                  ? t('statusCard.checking')
                  : running
                    ? t('nav.serviceRunning')
                    : t('nav.serviceStopped')}
            </span>
          </div>
          <div className="mt-1 text-xs text-[var(--text-tertiary)]" data-testid="sidebar-port">
            {t('nav.port', { port: status ? status.port : 18789 })}
          </div>
        </div>
      </div>
    </aside>
  );
}
