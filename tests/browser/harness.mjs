// Shared set-up for the browser tests: a temporary HOME with stand-in tools,
// `ravlin-manager serve` on a free port, and Debian's Chromium driven by
// playwright-core.
//
// Environment (set by ctest): RAVLIN_MANAGER_BIN (the app), RAVLIN_STANDIN_BIN
// (the data-driven stand-in program), optionally CHROMIUM (default /usr/bin/chromium).
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, chmodSync, existsSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const MANAGER = process.env.RAVLIN_MANAGER_BIN;
export const STANDIN = process.env.RAVLIN_STANDIN_BIN;
export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const NODE_VERSION = 'v22.12.0';

if (!MANAGER || !existsSync(MANAGER)) throw new Error('RAVLIN_MANAGER_BIN must point at the built ravlin-manager');
if (!STANDIN || !existsSync(STANDIN)) throw new Error('RAVLIN_STANDIN_BIN must point at the built stand-in program');

// Every command of the bridge, for the refusal checks.
export const COMMANDS = [
  'get_service_status', 'start_service', 'stop_service', 'restart_service', 'wait_for_change', 'check_port_in_use', 'get_logs',
  'check_ravlin_installed', 'get_ravlin_version', 'get_config', 'save_config', 'get_env_value', 'save_env_value',
  'get_or_create_gateway_token', 'get_dashboard_url', 'get_official_providers', 'get_ai_config', 'get_ai_providers',
  'save_provider', 'delete_provider', 'set_primary_model', 'add_available_model', 'remove_available_model',
  'get_agents_list', 'save_agent', 'delete_agent', 'set_default_agent', 'get_channels_config', 'save_channel_config',
  'clear_channel_config', 'check_feishu_plugin', 'install_feishu_plugin', 'check_qqbot_plugin', 'install_qqbot_plugin',
  'get_skills_list', 'install_skill', 'uninstall_skill', 'install_custom_skill', 'save_skill_config',
  'check_environment', 'install_nodejs', 'install_ravlin', 'init_ravlin_config', 'open_install_terminal',
  'uninstall_ravlin', 'check_ravlin_update', 'update_ravlin', 'run_security_scan', 'fix_security_issues',
  'run_doctor', 'get_system_info', 'test_channel', 'test_ai_connection', 'start_channel_login',
  'get_manager_settings', 'save_manager_settings', 'get_background_settings', 'set_background_settings',
  'get_gateway_history', 'get_gateway_log', 'get_gateway_samples',
  'get_config_history', 'get_config_diff', 'restore_config_version', 'export_backup', 'import_backup',
  'create_diagnostics_bundle',
  'get_hosts', 'save_host', 'delete_host', 'test_host',
];

// A throw-away HOME whose nvm default folder (first on the manager's search
// path) holds stand-in `node` (v22), `npm` (no newer version) and, when asked,
// `ravlin` with a gateway that really listens on 18789.
export class TempHome {
  constructor({ ravlin = false } = {}) {
    this.path = mkdtempSync(join(tmpdir(), 'ravlin-browser-'));
    this.bin = join(this.path, '.nvm', 'versions', 'node', NODE_VERSION, 'bin');
    mkdirSync(this.bin, { recursive: true });
    mkdirSync(join(this.path, '.nvm', 'alias'), { recursive: true });
    writeFileSync(join(this.path, '.nvm', 'alias', 'default'), NODE_VERSION + '\n');
    this.standin('node', [{ args: ['--version'], stdout: NODE_VERSION + '\n' }], { exit: 1, stderr: 'unexpected node call\n' });
    this.standin('npm', [{ args: ['view', 'ravlin', 'version'], stdout: '1.0.0\n' }], { exit: 1, stderr: 'offline\n' });
    if (ravlin) this.installRavlin();
  }

  standin(name, rules, fallback) {
    const target = join(this.bin, name);
    copyFileSync(STANDIN, target);
    chmodSync(target, 0o755);
    const doc = { record: join(this.path, `${name}.calls.jsonl`), rules };
    if (fallback) doc.fallback = fallback;
    writeFileSync(target + '.rules', JSON.stringify(doc, null, 2));
  }

  installRavlin() {
    this.standin(
      'ravlin',
      [
        { args: ['--version'], stdout: '1.0.0\n' },
        {
          args: ['gateway', '--port', '18789', '**'],
          gateway: { port: 18789, log_interval_ms: 200, max_lifetime_ms: 120000 },
        },
        { args: ['health', '**'], health_port: 18789 },
      ],
      { exit: 0 },
    );
  }

  // Pids of gateways the stand-in started (from its call record).
  gatewayPids() {
    const file = join(this.path, 'ravlin.calls.jsonl');
    if (!existsSync(file)) return [];
    return readFileSync(file, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((line) => JSON.parse(line))
      .filter((c) => c.args?.[0] === 'gateway' && c.args?.[1] === '--port')
      .map((c) => c.pid);
  }

  cleanup() {
    for (const pid of this.gatewayPids()) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
    }
    rmSync(this.path, { recursive: true, force: true });
  }
}

// `ravlin-manager serve --port 0` in that HOME; resolves once the address is
// printed. `pathFront`: a folder of programs found before the system's.
export async function startServe(home, { pathFront } = {}) {
  const child = spawn(MANAGER, ['serve', '--port', '0'], {
    env: {
      PATH: pathFront ? `${pathFront}:${process.env.PATH}` : process.env.PATH,
      HOME: home.path,
      XDG_CONFIG_HOME: join(home.path, '.config'),
      RAVLIN_MANAGER_LOG: 'info',
      LANG: 'C.UTF-8',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const lines = createInterface({ input: child.stdout });
  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('serve printed no address:\n' + stderr)), 20000);
    lines.once('line', (line) => { clearTimeout(timer); resolve(line.trim()); });
    child.once('exit', (code) => { clearTimeout(timer); reject(new Error(`serve exited (${code}):\n${stderr}`)); });
  });
  const url = new URL(address);
  return {
    address,
    origin: url.origin,
    port: Number(url.port),
    // The secret is in the fragment (#token=...), which browsers never send.
    token: new URLSearchParams(url.hash.slice(1)).get('token'),
    stderr: () => stderr,
    async stop() {
      if (child.exitCode !== null) return;
      const gone = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await gone;
    },
  };
}

// Chromium with a fresh profile folder.
export async function launch() {
  const profile = mkdtempSync(join(tmpdir(), 'ravlin-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    acceptDownloads: true,
    locale: 'zh-CN',
    viewport: { width: 1280, height: 860 },
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  return {
    context,
    page,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// One plain HTTP request (node's own client, so any Host header can be sent).
// A body goes with its Content-Length (the server takes no chunked bodies).
export function rawRequest(port, { method = 'GET', path = '/', headers = {}, body } = {}) {
  if (body !== undefined && !Object.keys(headers).some((h) => /^content-length$/i.test(h)))
    headers = { ...headers, 'Content-Length': Buffer.byteLength(body) };
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path, headers, setHost: !('Host' in headers) }, (res) => {
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { data += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// Everything one test needs; `done()` tears it all down.
export async function session({ ravlin = false, pathFront } = {}) {
  const home = new TempHome({ ravlin });
  const serve = await startServe(home, { pathFront });
  const browser = await launch();
  return {
    home,
    serve,
    page: browser.page,
    context: browser.context,
    async open() {
      await browser.page.goto(serve.address);
      await browser.page.getByTestId('sidebar').waitFor();
    },
    async done() {
      await browser.close().catch(() => {});
      await serve.stop().catch(() => {});
      home.cleanup();
    },
  };
}
