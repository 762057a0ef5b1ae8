// Shared set-up of the end-to-end tests: one loopback test bridge
// (build/tarnwick-bridge) with fresh settings and data folders, and one headless
// Chromium (Debian's /usr/bin/chromium through playwright-core, no browser
// download) per test file. Windows are pages opened on the bridge's address with
// its token; screenshots go to test-artifacts/ at the top of the repository.
//
// `missing` says why a file must skip (no bridge built, no Chromium); the
// MariaDB settings come from the TARNWICK_TEST_MYSQL_* variables that ./test.sh
// exports after starting its server, and `mysql` is null without them.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '..', '..');
const bridgePath = process.env.TARNWICK_BRIDGE || path.join(repo, 'build', 'tarnwick-bridge');
const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';
export const artifacts = process.env.TARNWICK_ARTIFACTS || path.join(repo, 'test-artifacts');

export const missing = !fs.existsSync(bridgePath)
  ? `skipped: ${bridgePath} does not exist (build it with cmake --build build --target tarnwick-bridge)`
  : !fs.existsSync(chromiumPath)
    ? `skipped: ${chromiumPath} does not exist (apt-get install chromium)`
    : null;

export const mysql = process.env.TARNWICK_TEST_MYSQL_PORT
  ? {
      host: process.env.TARNWICK_TEST_MYSQL_HOST || '127.0.0.1',
      port: Number(process.env.TARNWICK_TEST_MYSQL_PORT),
      user: process.env.TARNWICK_TEST_MYSQL_USER || 'tarnwick',
      password: process.env.TARNWICK_TEST_MYSQL_PASSWORD || '',
      database: process.env.TARNWICK_TEST_MYSQL_DATABASE || 'tarnwick_test',
      socket: process.env.TARNWICK_TEST_MYSQL_SOCKET || '',
    }
  : null;

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

function startBridge(work) {
  const env = {
    ...process.env,
    HOME: path.join(work, 'home'),
    XDG_CONFIG_HOME: path.join(work, 'config'),
    XDG_DATA_HOME: path.join(work, 'data'),
    TARNWICK_SECRET_BACKEND: 'file',
  };
  fs.mkdirSync(env.HOME, { recursive: true });
  const extra = process.env.TARNWICK_BRIDGE_ARGS ? process.env.TARNWICK_BRIDGE_ARGS.split(' ').filter(Boolean) : [];
  const child = spawn(bridgePath, extra, { cwd: work, env, stdio: ['ignore', 'pipe', 'pipe'] });
  const openedWindows = [];
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the bridge printed no address within 15 s\n${stderr}`)), 15000);
    const lines = readline.createInterface({ input: child.stdout });
    let first = true;
    lines.on('line', (line) => {
      if (first) {
        first = false;
        clearTimeout(timer);
        resolve({ child, url: new URL(line.trim()), openedWindows });
        return;
      }
      // "window-opened LABEL URL": a window the front end asked the shell for.
      const m = /^window-opened (\S+) (\S+)$/.exec(line.trim());
      if (m) openedWindows.push({ label: m[1], url: m[2] });
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the bridge exited with ${code}\n${stderr}`));
    });
  });
}

// The PostgreSQL test server of ./test.sh (scripts/test-servers/postgres.start.sh),
// or null without one.
export const postgres = process.env.TARNWICK_TEST_POSTGRES_PORT
  ? {
      host: process.env.TARNWICK_TEST_POSTGRES_HOST || '127.0.0.1',
      port: Number(process.env.TARNWICK_TEST_POSTGRES_PORT),
      user: process.env.TARNWICK_TEST_POSTGRES_USER || 'postgres',
      password: process.env.TARNWICK_TEST_POSTGRES_PASSWORD || '',
      database: process.env.TARNWICK_TEST_POSTGRES_DATABASE || 'tarnwick_test',
    }
  : null;

/**
 * Starts a bridge and a browser. Returns the handle the tests use:
 * `work` (a fresh temporary folder), `newWindow(route, label, viewport?, url?)`,
 * `waitForWindow(label)`, `shot(page, fileName)`, `invoke(page, command, args)`
 * (the real command, answer parsed as JSON), `consoleErrors`, `stop()`.
 */
export async function startHarness(options = {}) {
  // `options.work`: the folder of an earlier run, to start again on its files.
  const work = options.work ?? fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-e2e-'));
  fs.mkdirSync(artifacts, { recursive: true });
  const started = await startBridge(work);
  const bridge = started.child;
  const token = started.url.searchParams.get('token');
  const baseUrl = started.url.origin + '/';
  const { chromium } = await import('playwright-core');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1280, height: 800 },
  });
  const consoleErrors = [];

  function windowUrl(route, label) {
    const u = new URL(route, baseUrl);
    u.searchParams.set('token', token);
    if (label) u.searchParams.set('tw_label', label);
    return u.toString();
  }

  async function newWindow(route, label, viewport, absoluteUrl) {
    const page = await context.newPage();
    if (viewport) await page.setViewportSize(viewport);
    page.on('console', (m) => {
      if (m.type() === 'error') consoleErrors.push(`[${label}] ${m.text()}`);
    });
    page.on('pageerror', (e) => consoleErrors.push(`[${label}] ${e.message}`));
    // Native message boxes stand in as the webview's own boxes here: accept them.
    page.on('dialog', (d) => d.accept().catch(() => undefined));
    await page.goto(absoluteUrl ?? windowUrl(route, label));
    return page;
  }

  async function waitForWindow(label, timeoutMs = 10000) {
    const end = Date.now() + timeoutMs;
    while (Date.now() < end) {
      const w = started.openedWindows.find((x) => x.label === label);
      if (w) return w;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`the window ${label} was not opened`);
  }

  // A page in the background has its transitions held; bring it to the front and
  // let them finish before taking its picture.
  async function shot(page, name) {
    await page.bringToFront();
    await page.waitForTimeout(400);
    await page.screenshot({ path: path.join(artifacts, name) });
  }

  /** Runs a real command from the page; rejects with the command's error text. */
  async function invoke(page, command, args = {}) {
    const text = await page.evaluate(([c, a]) => window.__TARNWICK__.invoke(c, a), [command, args]);
    return JSON.parse(text);
  }

  // `keepWork`: leave the data folder for a later startHarness({ work }).
  async function stop({ keepWork = false } = {}) {
    await context.close().catch(() => undefined);
    if (bridge.exitCode === null) {
      bridge.kill('SIGTERM');
      await new Promise((r) => setTimeout(r, 300));
      if (bridge.exitCode === null) bridge.kill('SIGKILL');
    }
    if (!keepWork) fs.rmSync(work, { recursive: true, force: true });
    fs.rmSync(profile, { recursive: true, force: true });
  }

  return { work, baseUrl, token, context, newWindow, waitForWindow, shot, invoke, consoleErrors, stop };
}

/**
 * Saves a connection through the real command and connects it, so a test can
 * open tabs on it at once. `config` is a ConnectionConfig without an id.
 */
export async function addConnection(h, page, config) {
  const id = config.id ?? `e2e-${Math.random().toString(36).slice(2, 10)}`;
  await h.invoke(page, 'save_connection', { config: { id, port: 0, user: '', ...config } });
  return id;
}

/**
 * Runs `fn(store, arg)` in the page on one of its Pinia stores (by id) and
 * answers what it returns; `fn` travels as source text, so it may use only
 * its two arguments.
 */
export function pageStore(page, name, fn, arg) {
  return page.evaluate(
    ([storeName, body, a]) => {
      const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
      return new Function('s', 'a', `return (${body})(s, a);`)(pinia._s.get(storeName), a);
    },
    [name, fn.toString(), arg],
  );
}
