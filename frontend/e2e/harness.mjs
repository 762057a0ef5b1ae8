// Shared set-up of the end-to-end tests: one loopback test bridge
// (build/tarnwick-bridge) with fresh settings and data folders, and one headless
// Chromium (Debian's /usr/bin/chromium through playwright-core, no browser
// download) per test file. Windows are pages opened on the bridge's address with
// its token; screenshots go to test-artifacts/ at the top of the repository.
//
// `missing` says why a file must skip (no bridge built, no Chromium); the
// MariaDB settings come from the TARNWICK_TEST_MYSQL_* variables that ./test.sh
// exports after starting its server, and `mysql` is null without them.

import { execFileSync, spawn } from 'node:child_process';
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
    if (label === 'main') await sessionRestored(page);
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
 * Waits until the main window has restored the tabs of the last session: the
 * restore replaces the list of tabs, so a tab opened before it would be lost.
 * newWindow(…, 'main') waits for it; after a reload, call it again.
 */
export function sessionRestored(page) {
  return page.waitForFunction(
    () => document.querySelector('#app')?.__vue_app__?.config.globalProperties.$pinia?._s.get('session')?.restoreDone === true,
    undefined,
    { timeout: 30000 },
  );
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

/**
 * Closes every tab of a main window and saves that empty session at once, so
 * the next start (a reload, the next test's window) restores none. Tabs of an
 * earlier test come back otherwise and open their own connections in the
 * background: their trees then grow in the sidebar while this test clicks in
 * it, and their tabs (an "items" of another connection) answer its waits.
 */
export async function closeAllTabs(page) {
  await pageStore(page, 'tabs', (s) => {
    s.tabs.splice(0);
    s.activeTabId = null;
  });
  await pageStore(page, 'session', (s) => s.saveSession());
}

/**
 * The name of a test file's own database on the test servers: "e2e_" and the
 * file's name without ".e2e.test.mjs" ("table-editor" gives e2e_table_editor),
 * then `suffix`. Files run at the same time, so no two may share a database;
 * file names are distinct, and so are these. `fileUrl` is the file's
 * import.meta.url.
 */
export function ownDatabase(fileUrl, suffix = '') {
  const file = path.basename(fileURLToPath(fileUrl)).replace(/\.e2e\.test\.mjs$/, '');
  return `e2e_${file}${suffix}`.replace(/[^A-Za-z0-9_]/g, '_');
}

/**
 * Runs SQL text on the MariaDB test server with its command-line client, in
 * `database` when given; answers the output (tab-separated rows, no header).
 * The password goes by the environment, not the command line.
 */
export function mariadbSql(text, database) {
  const args = [`-h${mysql.host}`, `-P${mysql.port}`, `-u${mysql.user}`, '--default-character-set=utf8mb4', '-N', '-B'];
  if (mysql.socket) args.push(`--socket=${mysql.socket}`);
  if (database) args.push(database);
  return execFileSync('mariadb', [...args, '-e', text], {
    encoding: 'utf8',
    env: { ...process.env, MYSQL_PWD: mysql.password },
  });
}

/**
 * Makes `database` afresh on the MariaDB test server, runs `statements` in
 * it, and saves a connection `name` to it (not connected). Answers the
 * connection's id; `dropMariaDb(database)` removes the database at the end.
 */
export async function freshMariaDb(h, page, { name, database, statements = [] }) {
  mariadbSql(`DROP DATABASE IF EXISTS \`${database}\`; CREATE DATABASE \`${database}\`;`);
  if (statements.length) mariadbSql(statements.map((q) => `${q};`).join('\n'), database);
  const base = { dbType: 'mySQL', host: mysql.host, port: mysql.port, user: mysql.user, password: mysql.password };
  return addConnection(h, page, { ...base, name, database });
}

export function dropMariaDb(database) {
  mariadbSql(`DROP DATABASE IF EXISTS \`${database}\`;`);
}

/**
 * Runs SQL text on the PostgreSQL test server with psql, in `database` (the
 * server's own "postgres" by default); answers the rows' values, unaligned,
 * without headers. The password goes by the environment.
 */
export function postgresSql(text, database = 'postgres') {
  const args = ['-X', '-q', '-t', '-A', '-v', 'ON_ERROR_STOP=1', '-h', postgres.host, '-p', String(postgres.port), '-U', postgres.user];
  return execFileSync('psql', [...args, '-d', database, '-c', text], {
    encoding: 'utf8',
    env: { ...process.env, PGPASSWORD: postgres.password },
  });
}

export function dropPostgresDb(database) {
  postgresSql(`DROP DATABASE IF EXISTS "${database}" WITH (FORCE)`);
}

/**
 * Runs an action and waits for a new toast with this text: one that was not
 * shown before the action. (Counting would miss it when an older toast with
 * the same text goes away meanwhile.)
 */
export async function withToast(page, text, action) {
  await page.evaluate(() => (window.__shownToasts = new WeakSet(document.querySelectorAll('.toast'))));
  await action();
  await page.waitForFunction(
    (t) => [...document.querySelectorAll('.toast')].some((e) => !window.__shownToasts.has(e) && e.textContent.includes(t)),
    text,
  );
}
