import { AlertCircle, ExternalLink, Languages, Loader2, Moon, RefreshCw, Sun, X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { setLanguage, supportedLanguage } from '../i18n';
import { callQuiet } from './api';
import { IconButton } from './controls';
import { openExternal } from './bridge';
import { openDashboard } from './headerLogic';
import { PAGES, type PageId } from './pages';
import { useService } from './serviceStatus';
import { LOCAL_HOST, useCurrentHost } from './hosts';
import { dashboardButtonState } from './serviceStatusLogic';
import { useTheme } from './theme';

export { FALLBACK_DASHBOARD_URL } from './headerLogic';

const NOTICE_MS = 8000;

export function Header({ page }: { page: PageId }) {
  const { t, i18n } = useTranslation();
  const { theme, toggleTheme } = useTheme();
  const { state } = useService();
  const [opening, setOpening] = useState(false);
  const [openError, setOpenError] = useState<string | null>(null);
  const info = PAGES.find((p) => p.id === page)!;
  const english = supportedLanguage(i18n.language) === 'en';
  // Another host's dashboard listens on that host's loopback, not here.
  const remote = useCurrentHost() !== LOCAL_HOST;
  const dashboard = remote ? { disabled: true, reason: 'hosts.dashboardRemote' } : dashboardButtonState(state.status);

  useEffect(() => {
    if (!openError) return;
    const timer = window.setTimeout(() => setOpenError(null), NOTICE_MS);
    return () => window.clearTimeout(timer);
  }, [openError]);

  const onOpenDashboard = async () => {
    setOpening(true);
    setOpenError(null);
    const outcome = await openDashboard(
      callQuiet,
      (url) => openExternal(url),
      (url) => void window.open(url, '_blank'),
    );
    setOpening(false);
    if (!outcome.ok) setOpenError(outcome.error);
  };

  const themeLabel = theme === 'light' ? t('header.toDark') : t('header.toLight');

  return (
    <header className="relative flex h-14 shrink-0 items-center justify-between gap-4 border-b border-[var(--border-primary)] bg-[var(--bg-overlay)] px-6 backdrop-blur-xl">
      <div className="min-w-0">
        <h1 className="truncate text-base font-semibold text-[var(--text-primary)]" data-testid="header-title">
          {t(`header.${page}.title`, { defaultValue: info.title })}
        </h1>
        <p className="truncate text-xs text-[var(--text-secondary)]" data-testid="header-description">
          {t(`header.${page}.description`, { defaultValue: info.description })}
        </p>
      </div>
      <div className="flex shrink-0 items-center gap-2">
        <button
          type="button"
          className="icon-btn gap-1 text-xs font-semibold"
          data-testid="language-toggle"
          data-language={english ? 'en' : 'zh'}
          title={t('header.switchLanguage')}
          aria-label={t('header.languageButton')}
          onClick={() => void setLanguage(english ? 'zh' : 'en', i18n)}
        >
          <Languages size={18} aria-hidden />
          <span aria-hidden>{t('header.languageCode')}</span>
        </button>
        <button
          type="button"
          className="icon-btn"
          data-testid="theme-toggle"
          data-theme={theme}
          title={themeLabel}
          aria-label={themeLabel}
          onClick={toggleTheme}
        >
          {/* By the document's class, so the frame drawn at build time shows the right one too. */}
          <Moon size={18} aria-hidden className="dark:hidden" />
          <Sun size={18} aria-hidden className="hidden dark:block" />
        </button>
        <IconButton label={t('header.reload')} testId="reload-button" onClick={() => window.location.reload()}>
          <RefreshCw size={18} aria-hidden />
        </IconButton>
        {/* A disabled button shows no tooltip in every engine: the wrapper carries it too. */}
        <span title={dashboard.reason ? t(dashboard.reason) : t('header.openDashboard')} data-testid="open-dashboard-wrap">
          <button
            type="button"
            className="btn-secondary py-1.5"
            data-testid="open-dashboard"
            title={dashboard.reason ? t(dashboard.reason) : t('header.openDashboard')}
            aria-label={t('header.openDashboard')}
            aria-describedby={dashboard.reason ? 'open-dashboard-reason' : undefined}
            disabled={opening || dashboard.disabled}
            onClick={onOpenDashboard}
          >
            {opening ? <Loader2 size={16} className="animate-spin" aria-hidden /> : <ExternalLink size={16} aria-hidden />}
            <span>{t('header.dashboardButton')}</span>
          </button>
        </span>
        {dashboard.reason && (
          <span id="open-dashboard-reason" className="sr-only">
            {t(dashboard.reason)}
          </span>
        )}
      </div>
      {openError && (
        <div
          role="alert"
          className="absolute top-full right-6 z-40 mt-2 flex max-w-md items-start gap-2 rounded-lg border border-red-500/30 bg-[var(--bg-card)] px-3 py-2 text-sm text-red-500 shadow-lg"
          data-testid="open-dashboard-error"
        >
          <AlertCircle size={16} className="mt-0.5 shrink-0" aria-hidden />
          <span className="min-w-0 break-words">{t('header.openFailed', { error: openError })}</span>
          <IconButton className="-my-1 -mr-2 p-1" label={t('app.close')} onClick={() => setOpenError(null)}>
            <X size={14} aria-hidden />
          </IconButton>
        </div>
      )}
    </header>
  );
}
