// The frame index.html carries: the shell and the dashboard as they are
// before any command has answered, rendered at build time (prerender.mjs).
import { LazyMotion } from 'motion/react';
import { renderToString } from 'react-dom/server';
import { I18nextProvider } from 'react-i18next';
import { createI18n, type Language } from '../i18n';
import { App } from './App';
import { firstFrame } from './firstFrame';
import { ThemeProvider } from './theme';

// Animations never load here: everything is drawn where it ends up.
const noFeatures = () => new Promise<never>(() => {});

export function renderFrame(language: Language): string {
  firstFrame.drawn = true;
  firstFrame.drawing = true;
  try {
    return renderToString(
      <I18nextProvider i18n={createI18n(language)}>
        <ThemeProvider>
          <LazyMotion features={noFeatures} strict>
            <App />
          </LazyMotion>
        </ThemeProvider>
      </I18nextProvider>,
    );
  } finally {
    firstFrame.drawing = false;
  }
}
