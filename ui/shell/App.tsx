import { AnimatePresence, m, MotionConfig } from 'motion/react';
import { Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { logText } from '../i18n';
import { callQuiet } from './api';
import { errorText, isDesktopShell } from './bridge';
import type { EnvironmentStatus, InstallResult, UpdateStatus } from './commands';
import { Header } from './Header';
import { useCurrentHost } from './hosts';
import { appLogger } from './loggers';
import { OpenNotice } from './OpenNotice';
import { startPage } from './pageIds';
import { PAGES, type PageId } from './pages';
import { ServiceStatusProvider } from './serviceStatus';
import { Sidebar } from './Sidebar';
import { UpdateBanner } from './UpdateBanner';

const UPDATE_CHECK_DELAY_MS = 2000;
const BANNER_CLOSE_DELAY_MS = 3000;

export function App() {
  // Switching hosts starts the frame afresh for that machine (status, checks,
  // the page's data); the page shown stays.
  const host = useCurrentHost();
  const [page, setPage] = useState<PageId>(() => startPage(typeof location === 'undefined' ? '' : location.hash));
  // Animations follow the system's reduced-motion setting.
  return (
    <MotionConfig reducedMotion="user">
      <ServiceStatusProvider key={host}>
        <Frame key={host} page={page} setPage={setPage} />
      </ServiceStatusProvider>
    </MotionConfig>
  );
}

function Frame({ page, setPage }: { page: PageId; setPage: (page: PageId) => void }) {
  const { t } = useTranslation();
  const [envStatus, setEnvStatus] = useState<EnvironmentStatus | null>(null);
  const [updateInfo, setUpdateInfo] = useState<UpdateStatus | null>(null);
  const [bannerShown, setBannerShown] = useState(false);
  const [updating, setUpdating] = useState(false);
  const [updateResult, setUpdateResult] = useState<InstallResult | null>(null);
  const mounted = useRef(false);
  const bannerTimer = useRef<number | undefined>(undefined);

  const checkEnvironment = useCallback(async () => {
    if (!isDesktopShell()) {
      appLogger.warn(logText('notDesktop'));
      return;
    }
    appLogger.info(logText('envCheckStart'));
    try {
      const result = await callQuiet('check_environment');
      appLogger.info(logText('envCheckDone'), result);
      setEnvStatus(result);
    } catch (error) {
      appLogger.error(logText('envCheckFailed'), error);
    }
  }, []);

  useEffect(() => {
    if (!mounted.current) {
      mounted.current = true;
      appLogger.info(logText('appMounted'));
    }
    void checkEnvironment();
  }, [checkEnvironment]);

  useEffect(() => {
    if (!isDesktopShell()) return;
    const timer = window.setTimeout(async () => {
      appLogger.info(logText('updateCheck'));
      try {
        const info = await callQuiet('check_ravlin_update');
        appLogger.info(logText('updateCheckResult'), info);
        setUpdateInfo(info);
        if (info.update_available) setBannerShown(true);
      } catch (error) {
        appLogger.error(logText('updateCheckFailed'), error);
      }
    }, UPDATE_CHECK_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, []);

  useEffect(() => () => window.clearTimeout(bannerTimer.current), []);

  // Also the banner's retry: the outcome of the last try gives way to the new one.
  const runUpdate = async () => {
    setUpdating(true);
    setUpdateResult(null);
    let result: InstallResult;
    try {
      result = await callQuiet('update_ravlin');
    } catch (error) {
      result = { success: false, message: t('app.updateError'), error: errorText(error) };
    }
    setUpdating(false);
    setUpdateResult(result);
    if (result.success) {
      void checkEnvironment();
      bannerTimer.current = window.setTimeout(() => {
        setBannerShown(false);
        setUpdateResult(null);
      }, BANNER_CLOSE_DELAY_MS);
    }
  };

  const closeBanner = () => {
    window.clearTimeout(bannerTimer.current);
    setBannerShown(false);
    setUpdateResult(null);
  };

  const current = useRef(page);
  current.current = page;
  const navigate = useCallback((to: PageId) => {
    appLogger.action(logText('pageChange'), { from: current.current, to });
    setPage(to);
  }, [setPage]);

  const onSetupComplete = useCallback(() => {
    appLogger.info(logText('setupDone'));
    void checkEnvironment();
  }, [checkEnvironment]);

  const onEnvironmentChange = useCallback(() => void checkEnvironment(), [checkEnvironment]);

  // The frame is drawn at once, before any command has answered; the page
  // fills in as the answers come (index.html shows the start screen until then).
  const Page = PAGES.find((p) => p.id === page)!.component;

  return (
    <div className="flex h-full bg-[var(--bg-app)] text-[var(--text-primary)]">
      <Sidebar current={page} onNavigate={navigate} />
      <div className="flex min-w-0 flex-1 flex-col">
        <Header page={page} />
        <main className="relative min-h-0 flex-1 overflow-hidden">
          <AnimatePresence mode="wait" initial={false}>
            <m.div
              key={page}
              data-testid={`page-${page}`}
              className="absolute inset-0 overflow-y-auto p-6"
              initial={{ opacity: 0, x: 20 }}
              animate={{ opacity: 1, x: 0 }}
              exit={{ opacity: 0, x: -20 }}
              transition={{ duration: 0.2 }}
            >
              {/* Wide windows keep lines and cards at a readable width. */}
              <div className="mx-auto h-full w-full max-w-6xl" data-testid="page-content">
                <Suspense fallback={null}>
                  <Page
                    envStatus={envStatus}
                    onSetupComplete={onSetupComplete}
                    onEnvironmentChange={onEnvironmentChange}
                    navigate={navigate}
                  />
                </Suspense>
              </div>
            </m.div>
          </AnimatePresence>
        </main>
      </div>
      <OpenNotice />
      {/* Over the page, so showing or hiding it never moves the layout. */}
      <AnimatePresence>
        {bannerShown && updateInfo && (
          <UpdateBanner info={updateInfo} updating={updating} result={updateResult} onUpdate={runUpdate} onClose={closeBanner} />
        )}
      </AnimatePresence>
    </div>
  );
}
