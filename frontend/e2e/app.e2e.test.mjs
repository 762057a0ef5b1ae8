// End-to-end tests of the front end against the real back end: the loopback
// test bridge (build/tarnwick-bridge) serves the built front end and the
// command and event bridge; headless Chromium (Debian's /usr/bin/chromium,
// driven by playwright-core, no browser download) plays the windows.
//
// Each run gets fresh folders: the bridge's settings and data live under a
// temporary XDG_CONFIG_HOME, and the browser starts from an empty profile. The
// screenshots go to test-artifacts/ at the top of the repository.
//
// Without build/tarnwick-bridge (or without Chromium) the tests are skipped with
// a message saying what is missing.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');
const bridgePath = process.env.TARNWICK_BRIDGE || path.join(repo, 'build', 'tarnwick-bridge');
const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';
const artifacts = process.env.TARNWICK_ARTIFACTS || path.join(repo, 'test-artifacts');

const missing = !fs.existsSync(bridgePath)
  ? `skipped: ${bridgePath} does not exist (build it with cmake --build build --target tarnwick-bridge)`
  : !fs.existsSync(chromiumPath)
    ? `skipped: ${chromiumPath} does not exist (apt-get install chromium)`
    : null;
if (missing) console.log(`# e2e ${missing}`);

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

let work;
let bridge;
let baseUrl;
let token;
let context;
let dbPath;
const consoleErrors = [];
const openedWindows = [];

async function waitForWindow(label, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const w = openedWindows.find((x) => x.label === label);
    if (w) return w;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`the window ${label} was not opened`);
}

function startBridge() {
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
        resolve({ child, url: new URL(line.trim()) });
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

/** The address of a route for a window label, carrying the bridge's token. */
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

// A page in the background has its transitions held; bring it to the front and
// let them finish before taking its picture.
async function shot(page, name) {
  await page.bringToFront();
  await page.waitForTimeout(400);
  await page.screenshot({ path: path.join(artifacts, name) });
}

before(async () => {
  if (missing) return;
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-e2e-'));
  dbPath = path.join(work, 'shop.db');
  execFileSync('sqlite3', [
    dbPath,
    `CREATE TABLE customers(id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT);
     CREATE TABLE orders(id INTEGER PRIMARY KEY, customer_id INTEGER REFERENCES customers(id), total REAL);
     CREATE VIEW big_orders AS SELECT * FROM orders WHERE total > 100;
     INSERT INTO customers(name, email) VALUES ('Ada', 'ada@example.com'), ('Linus', 'linus@example.com');`,
  ]);
  fs.mkdirSync(artifacts, { recursive: true });
  const started = await startBridge();
  bridge = started.child;
  token = started.url.searchParams.get('token');
  baseUrl = started.url.origin + '/';
  const { chromium } = await import('playwright-core');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-profile-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1280, height: 800 },
  });
});

after(async () => {
  await context?.close();
  if (bridge && bridge.exitCode === null) {
    bridge.kill('SIGTERM');
    await new Promise((r) => setTimeout(r, 300));
    if (bridge.exitCode === null) bridge.kill('SIGKILL');
  }
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test('add a SQLite connection, connect, browse the tree, edit settings and spread the theme', { skip: missing ?? false, timeout: 120000 }, async () => {
  const main = await newWindow('/', 'main');
  await main.waitForSelector('.welcome');
  await main.waitForTimeout(300);
  await shot(main, 'main-dark-welcome.png');
  assert.equal(await main.evaluate(() => document.documentElement.classList.contains('dark')), true);

  // Add a connection from the welcome page's SQLite card.
  await main.click('.card[data-type="sqlite"]');
  await main.waitForSelector('[data-test="connection-modal"]');
  assert.equal((await main.textContent('.modal-title')).trim(), 'New sqlite Connection');
  await main.fill('#conn-name', 'Shop');
  await main.fill('#conn-host', dbPath);
  await main.click('.env-preset.env-dev');
  await shot(main, 'connection-dialog.png');
  await main.click('button:has-text("Test Connection")');
  await main.waitForSelector('[data-test="test-result"]');
  assert.equal((await main.textContent('[data-test="test-result"]')).trim(), 'Connection successful!');
  await main.click('[data-test="save-connection"]');
  await main.waitForSelector('.toast:has-text("Connection \\"Shop\\" saved successfully.")');
  await main.waitForSelector('[data-test="connection-modal"]', { state: 'detached' });

  // The saved record is really in the back end, under a UUID.
  const saved = await main.evaluate(async () => JSON.parse(await window.__TARNWICK__.invoke('get_connections', {})));
  assert.equal(saved.length, 1);
  assert.match(saved[0].id, /^[0-9a-f-]{36}$/);
  assert.equal(saved[0].host, dbPath);

  // Connect from the sidebar and browse the tree.
  await main.click('[data-connection="Shop"]');
  await main.waitForSelector('.conn-row .live-dot');
  await main.click('.tree-row[data-node="Default"]');
  await main.click('.tree-row[data-node="Tables"]');
  await main.waitForSelector('.tree-row[data-node="customers"]');
  await main.waitForSelector('.tree-row[data-node="orders"]');
  await main.click('.tree-row[data-node="Views"]');
  await main.waitForSelector('.tree-row[data-node="big_orders"]');
  await main.click('.tree-row[data-node="customers"]');
  await main.waitForSelector('.tab-item.active:has-text("customers")');
  assert.match(await main.textContent('.status-bar'), /Shop.*sqlite/s);
  await main.click('.new-tab');
  await main.waitForSelector('.tab-item.active:has-text("Query")');
  await main.waitForTimeout(300);
  await shot(main, 'main-dark.png');

  // The object menu's drop confirmation, then declined.
  await main.click('.tree-row[data-node="orders"]', { button: 'right' });
  await main.click('[data-action="drop"]');
  await main.waitForSelector('.confirm-card .confirm-name:has-text("orders")');
  await main.click('.confirm-cancel');

  // The settings window, opened from the sidebar through open_settings: change
  // the schema-cache lifetime and save it.
  await main.click('.sidebar-footer button[title="Settings"]');
  const opened = await waitForWindow('settings');
  assert.match(opened.url, /\/settings\?window=true/);
  const settings = await newWindow(null, 'settings', { width: 800, height: 600 }, opened.url);
  await settings.waitForSelector('[data-pane-view="general"]');
  assert.equal(await settings.isVisible('text=Back to App'), false);
  await settings.fill('[data-field="schemaCacheTtl"]', '45');
  await settings.click('[data-action="save"]');
  await settings.waitForFunction(async () => {
    const s = JSON.parse(await window.__TARNWICK__.invoke('get_app_settings', {}));
    return s.schemaCacheTtl === 45;
  });
  await shot(settings, 'settings-general.png');

  // Session & History: a retention change is written back at once.
  await settings.click('[data-pane="session"]');
  await settings.click('[data-field="enableHistoryRetentionTotal"]');
  await settings.waitForFunction(async () => {
    const s = JSON.parse(await window.__TARNWICK__.invoke('get_app_settings', {}));
    return s.enableHistoryRetentionTotal === false && s.schemaCacheTtl === 45;
  });

  // Display: switching to light spreads to the main window.
  await settings.click('[data-pane="display"]');
  await settings.click('[data-theme="light"]');
  await main.waitForFunction(() => document.documentElement.classList.contains('light'));
  assert.equal(await settings.evaluate(() => document.documentElement.classList.contains('light')), true);
  await settings.waitForTimeout(300);
  await shot(settings, 'settings-display-light.png');
  await shot(main, 'main-light.png');
  while ((await main.locator('.tab-item .tab-close').count()) > 0) await main.locator('.tab-item .tab-close').first().click({ force: true });
  await main.waitForSelector('.welcome .recent-item.live');
  await shot(main, 'main-light-welcome.png');

  // Back to dark from the settings window.
  await settings.click('[data-theme="dark"]');
  await main.waitForFunction(() => document.documentElement.classList.contains('dark'));

  // A reload of the main window keeps the saved connection and the theme.
  await main.reload();
  await main.waitForSelector('[data-connection="Shop"]');
  assert.equal(await main.evaluate(() => document.documentElement.classList.contains('dark')), true);

  // Commands of subsystems the back end may not have yet (sessions) are reported
  // to the console by their stores; anything else is a fault.
  const relevant = consoleErrors.filter((e) => !/favicon|net::ERR_ABORTED|Command (load_session|save_session) not found/.test(e));
  assert.deepEqual(relevant, []);
});

test('a failing connection is reported and collapses again', { skip: missing ?? false, timeout: 60000 }, async () => {
  const main = await newWindow('/', 'main');
  await main.waitForSelector('.sidebar');
  const id = await main.evaluate(async (p) => {
    const config = { id: 'broken-one', name: 'Broken', dbType: 'sqlite', host: p, port: 0, user: '' };
    await window.__TARNWICK__.invoke('save_connection', { config });
    return config.id;
  }, path.join(work, 'no-such-dir', 'x.db'));
  assert.equal(id, 'broken-one');
  await main.click('button[title="Refresh"]');
  await main.click('[data-connection="Broken"]');
  await main.waitForSelector('.toast[data-type="error"]:has-text("Failed to connect: ")');
  assert.equal(await main.isVisible('.conn-row[data-connection="Broken"] .live-dot'), false);
});
