import { copyFileSync, mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig, type Plugin } from 'vitest/config';

// Once the bundle is written: the icon, which is referenced as /ravl.svg and
// must keep that name (the window takes the PNG of it: decoding SVG would
// load librsvg, ~6 MB), and the first frame, drawn into index.html.
function finishOutput(): Plugin {
  let outDir = '';
  return {
    name: 'ravlin-finish-output',
    apply: 'build',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    async closeBundle() {
      mkdirSync(outDir, { recursive: true });
      for (const name of ['ravl.svg', 'ravl-128.png']) copyFileSync(resolve(import.meta.dirname, name), resolve(outDir, name));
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
  plugins: [react(), tailwindcss(), finishOutput()],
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
