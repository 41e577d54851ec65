import { copyFileSync, mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig, type Plugin } from 'vitest/config';

// The icon is referenced as /ravl.svg and must keep that name in the output;
// the window takes the PNG of it (decoding SVG would load librsvg, ~6 MB).
function copyIcon(): Plugin {
  let outDir = '';
  return {
    name: 'ravlin-copy-icon',
    apply: 'build',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    closeBundle() {
      mkdirSync(outDir, { recursive: true });
      for (const name of ['ravl.svg', 'ravl-128.png']) copyFileSync(resolve(import.meta.dirname, name), resolve(outDir, name));
    },
  };
}

// The first frame, drawn into index.html once the bundle is written.
function drawFirstFrame(): Plugin {
  let outDir = '';
  return {
    name: 'ravlin-first-frame',
    apply: 'build',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    async closeBundle() {
      const { drawFirstFrame } = await import('./prerender.mjs');
      this.info(await drawFirstFrame(outDir));
    },
  };
}

export default defineConfig({
  root: import.meta.dirname,
  // Served from ravlin://app/ in the window and from http://127.0.0.1:<port>/ in a browser.
  base: './',
  publicDir: false,
  plugins: [react(), tailwindcss(), copyIcon(), drawFirstFrame()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    sourcemap: false,
    reportCompressedSize: true,
  },
  test: {
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**', 'dist/**'],
    environment: 'node',
    silent: 'passed-only',
  },
});
