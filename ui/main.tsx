import { LazyMotion } from 'motion/react';
import { useLayoutEffect, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { setupI18n } from './i18n';
import { App } from './shell/App';
import { readDrawnFrame, takeOver } from './shell/firstFrame';
import { installConsoleGlobals } from './shell/loggers';
import { ThemeProvider } from './shell/theme';
import './shell/styles.css';

// Animations are not needed for the first frame: their code comes after it.
const motionFeatures = () => import('./shell/motionFeatures').then((m) => m.default);

const i18n = setupI18n();
console.log('🦞 Korvane  启动');
console.log('提示: 打开开发者工具 (Cmd+Option+I / Ctrl+Shift+I) 可以查看详细日志');
installConsoleGlobals();

const root = document.getElementById('root')!;
readDrawnFrame(root);

// Runs as the page's first frame replaces the drawn one.
function TakeOver({ children }: { children: ReactNode }) {
  useLayoutEffect(() => takeOver(root), []);
  return children;
}

createRoot(root).render(
  <TakeOver>
    <I18nextProvider i18n={i18n}>
      <ThemeProvider>
        <LazyMotion features={motionFeatures} strict>
          <App />
        </LazyMotion>
      </ThemeProvider>
    </I18nextProvider>
  </TakeOver>,
);
