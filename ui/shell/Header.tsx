import { ExternalLink, Loader2, Moon, RefreshCw, Sun } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { callQuiet } from './api';
import { openExternal } from './bridge';
import { PAGES, type PageId } from './pages';
import { useTheme } from './theme';

export const FALLBACK_DASHBOARD_URL = 'http://localhost:18789';

export function Header({ page }: { page: PageId }) {
  const { t } = useTranslation();
  const { theme, toggleTheme } = useTheme();
  const [opening, setOpening] = useState(false);
  const info = PAGES.find((p) => p.id === page)!;

  const openDashboard = async () => {
    setOpening(true);
    try {
      const url = await callQuiet('get_dashboard_url');
      openExternal(url);
    } catch (error) {
      console.error('打开 Dashboard 失败:', error);
      window.open(FALLBACK_DASHBOARD_URL, '_blank');
    } finally {
      setOpening(false);
    }
  };

  return (
    <header className="flex h-14 shrink-0 items-center justify-between border-b border-[var(--border-primary)] bg-[var(--bg-overlay)] px-6 backdrop-blur-xl">
      <div className="min-w-0">
        <h1 className="truncate text-base font-semibold text-[var(--text-primary)]" data-testid="header-title">
          {t(`header.${page}.title`, { defaultValue: info.title })}
        </h1>
        <p className="truncate text-xs text-[var(--text-secondary)]" data-testid="header-description">
          {t(`header.${page}.description`, { defaultValue: info.description })}
        </p>
      </div>
      <div className="flex items-center gap-2">
        <button
          type="button"
          className="icon-btn"
          data-testid="theme-toggle"
          data-theme={theme}
          title={theme === 'light' ? '切换到暗色模式' : '切换到亮色模式'}
          onClick={toggleTheme}
        >
          {theme === 'light' ? <Moon size={18} /> : <Sun size={18} />}
        </button>
        <button type="button" className="icon-btn" data-testid="reload-button" title="刷新" onClick={() => window.location.reload()}>
          <RefreshCw size={18} />
        </button>
        <button
          type="button"
          className="btn-secondary py-1.5"
          data-testid="open-dashboard"
          title="打开 Web Dashboard"
          disabled={opening}
          onClick={openDashboard}
        >
          {opening ? <Loader2 size={16} className="animate-spin" /> : <ExternalLink size={16} />}
          <span>Dashboard</span>
        </button>
      </div>
    </header>
  );
}
