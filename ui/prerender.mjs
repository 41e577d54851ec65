// At the end of `vite build` (vite.config.ts): draws the first frame (the
// shell with the dashboard as it is before any command has answered) into
// index.html in place of the start screen, in Chinese and in English; the
// script in <head> has picked the language before the body is parsed, and
// the style beside it lays out only that one. The window then paints the
// dashboard before any module has been parsed.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';

const root = dirname(fileURLToPath(import.meta.url));

export async function drawFirstFrame(outDir) {
  const page = join(outDir, 'index.html');
  const vite = await createServer({
    root,
    configFile: join(root, 'vite.config.ts'),
    logLevel: 'error',
    appType: 'custom',
    server: { middlewareMode: true, hmr: false, watch: null },
  });
  let frames;
  try {
    const { renderFrame } = await vite.ssrLoadModule('/shell/frame.tsx');
    frames = { zh: renderFrame('zh'), en: renderFrame('en') };
  } finally {
    await vite.close();
  }

  // What the drawn frame leaves out: test ids (tests and probes find only the
  // live page, never the inert picture of it) and style attributes (where they
  // are all motion's resting values, which the content policy of browser mode
  // would refuse to apply anyway).
  const strip = (frame) => frame.replace(/ data-testid="[^"]*"/g, '').replace(/ style="[^"]*"/g, '');

  const html = readFileSync(page, 'utf8');
  const start = html.indexOf('<div id="root"><!--frame-->');
  const end = html.indexOf('<!--/frame--></div>');
  if (start < 0 || end < start) throw new Error('index.html has no <!--frame--> … <!--/frame--> in #root');
  if (!frames.zh.includes('data-testid="status-card"')) throw new Error('the drawn frame has no status card');
  const drawn =
    `<div id="root" data-frame inert>` +
    `<div data-frame-lang="zh">${strip(frames.zh)}</div>` +
    `<div data-frame-lang="en">${strip(frames.en)}</div></div>`;
  let out = html.slice(0, start) + drawn + html.slice(end + '<!--/frame--></div>'.length);
  // The page's script runs after the drawn frame is on screen: parsing and
  // running it first would hold that frame back by as long.
  const entry = /<script type="module" crossorigin src="([^"]+)"><\/script>/.exec(out);
  if (!entry) throw new Error('index.html has no module script');
  out = out.replace(entry[0], '');
  // A window that starts hidden draws no frames: the script comes anyway.
  const loader = `<script>
      (function () {
        var loaded = false;
        var load = function () {
          if (loaded) return;
          loaded = true;
          var s = document.createElement('script');
          s.type = 'module';
          s.src = ${JSON.stringify(entry[1])};
          document.body.appendChild(s);
        };
        requestAnimationFrame(function () { setTimeout(load); });
        setTimeout(load, 1000);
      })();
    </script>
  </body>`;
  out = out.replace('</body>', () => loader);
  writeFileSync(page, out);
  return `first frame drawn into index.html (${(frames.zh.length / 1024).toFixed(1)} kB + ${(frames.en.length / 1024).toFixed(1)} kB)`;
}
