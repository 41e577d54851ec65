import { AnimatePresence, m } from 'motion/react';
import { Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { callQuiet } from './api';
import { errorText, isDesktopShell } from './bridge';
import type { EnvironmentStatus, InstallResult, ServiceStatus, UpdateStatus } from './commands';
import { Header } from './Header';
import { appLogger } from './loggers';
import { PAGES, type PageId } from './pages';
import { Sidebar } from './Sidebar';
import { UpdateBanner } from './UpdateBanner';

const STATUS_POLL_MS = 3000;
const UPDATE_CHECK_DELAY_MS = 2000;
const BANNER_CLOSE_DELAY_MS = 3000;

function StartScreen() {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-4 bg-[var(--bg-app)]" data-testid="start-screen">
      <div className="flex h-16 w-16 animate-pulse items-center justify-center rounded-2xl bg-gradient-to-br from-ravl-500 to-ravl-700 text-3xl shadow-lg">
        🦞
      </div>
      <p className="text-sm text-[var(--text-secondary)]">正在启动...</p>
    </div>
  );
}

export function App() {
  const { t } = useTranslation();
  const [checked, setChecked] = useState(false);
  const [envStatus, setEnvStatus] = useState<EnvironmentStatus | null>(null);
  const [serviceStatus, setServiceStatus] = useState<ServiceStatus | null>(null);
  const [page, setPage] = useState<PageId>('dashboard');
  const [updateInfo, setUpdateInfo] = useState<UpdateStatus | null>(null);
  const [bannerShown, setBannerShown] = useState(false);
  const [updating, setUpdating] = useState(false);
  const [updateResult, setUpdateResult] = useState<InstallResult | null>(null);
  const mounted = useRef(false);
  const bannerTimer = useRef<number | undefined>(undefined);

  const checkEnvironment = useCallback(async () => {
    if (!isDesktopShell()) {
      appLogger.warn('不在桌面应用中运行，跳过环境检查');
      setChecked(true);
      return;
    }
    appLogger.info('开始检查系统环境...');
    try {
      const result = await callQuiet('check_environment');
      appLogger.info('环境检查完成', result);
      setEnvStatus(result);
    } catch (error) {
      appLogger.error('环境检查失败', error);
    } finally {
      setChecked(true);
    }
  }, []);

  useEffect(() => {
    if (!mounted.current) {
      mounted.current = true;
      appLogger.info('🦞 App 组件已挂载');
    }
    void checkEnvironment();
  }, [checkEnvironment]);

  // The sidebar's status: straight to the bridge, failures keep the last answer.
  useEffect(() => {
    if (!isDesktopShell()) return;
    const poll = () => {
      callQuiet('get_service_status').then(setServiceStatus, () => {});
    };
    poll();
    const timer = window.setInterval(poll, STATUS_POLL_MS);
    return () => window.clearInterval(timer);
  }, []);

  useEffect(() => {
    if (!isDesktopShell()) return;
    const timer = window.setTimeout(async () => {
      appLogger.info('检查 Ravlin 更新...');
      try {
        const info = await callQuiet('check_ravlin_update');
        appLogger.info('更新检查结果', info);
        setUpdateInfo(info);
        if (info.update_available) setBannerShown(true);
      } catch (error) {
        appLogger.error('检查更新失败', error);
      }
    }, UPDATE_CHECK_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, []);

  useEffect(() => () => window.clearTimeout(bannerTimer.current), []);

  const runUpdate = async () => {
    setUpdating(true);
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

  const navigate = (to: PageId) => {
    appLogger.action('页面切换', { from: page, to });
    setPage(to);
  };

  const onSetupComplete = useCallback(() => {
    appLogger.info('安装向导完成');
    void checkEnvironment();
  }, [checkEnvironment]);

  const onEnvironmentChange = useCallback(() => void checkEnvironment(), [checkEnvironment]);

  if (!checked) return <StartScreen />;

  const Page = PAGES.find((p) => p.id === page)!.component;

  return (
    <div className="flex h-full flex-col bg-[var(--bg-app)] text-[var(--text-primary)]">
      {bannerShown && updateInfo && (
        <UpdateBanner info={updateInfo} updating={updating} result={updateResult} onUpdate={runUpdate} onClose={closeBanner} />
      )}
      <div className="flex min-h-0 flex-1">
        <Sidebar current={page} status={serviceStatus} onNavigate={navigate} />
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
                <Suspense fallback={null}>
                  <Page envStatus={envStatus} onSetupComplete={onSetupComplete} onEnvironmentChange={onEnvironmentChange} />
                </Suspense>
              </m.div>
            </AnimatePresence>
          </main>
        </div>
      </div>
    </div>
  );
}
