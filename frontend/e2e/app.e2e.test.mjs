// End-to-end tests of the front end against the real back end: the loopback
// test bridge (build/tarnwick-bridge) serves the built front end and the
// command and event bridge; headless Chromium (Debian's /usr/bin/chromium,
// driven by playwright-core, no browser download) plays the windows.
//
// The bridge and browser come from harness.mjs: fresh settings and data folders,
// an empty browser profile, screenshots in test-artifacts/. Without
// build/tarnwick-bridge (or without Chromium) the tests are skipped with a
// message saying what is missing.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { missing, pageStore, sessionRestored, startHarness, withToast } from './harness.mjs';

if (missing) console.log(`# e2e ${missing}`);

let h;
let dbPath;
let work;
let consoleErrors = [];
const newWindow = (...a) => h.newWindow(...a);
const waitForWindow = (...a) => h.waitForWindow(...a);
const shot = (...a) => h.shot(...a);

before(async () => {
  if (missing) return;
  h = await startHarness();
  work = h.work;
  consoleErrors = h.consoleErrors;
  dbPath = path.join(work, 'shop.db');
  execFileSync('sqlite3', [
    dbPath,
    `CREATE TABLE customers(id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT);
     CREATE TABLE orders(id INTEGER PRIMARY KEY, customer_id INTEGER REFERENCES customers(id), total REAL);
     CREATE VIEW big_orders AS SELECT * FROM orders WHERE total > 100;
     INSERT INTO customers(name, email) VALUES ('Ada', 'ada@example.com'), ('Linus', 'linus@example.com');`,
  ]);
});

after(async () => {
  await h?.stop();
});

test(
  'add a SQLite connection, connect, browse the tree, edit settings and spread the theme',
  { skip: missing ?? false, timeout: 120000 },
  async () => {
    const main = await newWindow('/', 'main');
    await main.waitForSelector('.welcome');
    assert.equal(await main.title(), 'Tarnwick');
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

    // Snapshots switched on in the settings window hold in the main window at
    // once: its "Save Snapshot" saves one, with no reload.
    await settings.click('label.switch:has([data-field="enableSnapshots"])');
    await main.waitForFunction(
      () => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('session').enableSnapshots,
    );
    await pageStore(main, 'tabs', (s) => {
      s.tabs.find((t) => t.id === s.activeTabId).content = 'SELECT 1';
    });
    await withToast(main, 'Snapshot saved', () => main.click('[data-test="sql-editor"]:visible [data-action="save-snapshot"]'));
    await settings.click('label.switch:has([data-field="enableSnapshots"])');
    await main.waitForFunction(
      () => !document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('session').enableSnapshots,
    );

    // Display: switching to light spreads to the main window.
    await settings.click('[data-pane="display"]');
    await settings.click('[data-theme="light"]');
    await main.waitForFunction(() => document.documentElement.classList.contains('light'));
    assert.equal(await settings.evaluate(() => document.documentElement.classList.contains('light')), true);
    await settings.waitForTimeout(300);
    await shot(settings, 'settings-display-light.png');
    await shot(main, 'main-light.png');
    while ((await main.locator('.tab-item .tab-close').count()) > 0)
      await main.locator('.tab-item .tab-close').first().click({ force: true });
    await main.waitForSelector('.welcome .recent-item.live');
    await shot(main, 'main-light-welcome.png');

    // Back to dark from the settings window.
    await settings.click('[data-theme="dark"]');
    await main.waitForFunction(() => document.documentElement.classList.contains('dark'));

    // A reload of the main window keeps the saved connection and the theme.
    await main.reload();
    await sessionRestored(main);
    await main.waitForSelector('[data-connection="Shop"]');
    assert.equal(await main.evaluate(() => document.documentElement.classList.contains('dark')), true);

    // Commands of subsystems the back end may not have yet (sessions) are reported
    // to the console by their stores; anything else is a fault.
    const relevant = consoleErrors.filter(
      (e) => !/favicon|net::ERR_ABORTED|Command (load_session|save_session|add_query_history) not found/.test(e),
    );
    assert.deepEqual(relevant, []);
  },
);

test('a failing connection is reported and collapses again', { skip: missing ?? false, timeout: 60000 }, async () => {
  const main = await newWindow('/', 'main');
  await main.waitForSelector('.sidebar');
  const id = await main.evaluate(
    async (p) => {
      const config = { id: 'broken-one', name: 'Broken', dbType: 'sqlite', host: p, port: 0, user: '' };
      await window.__TARNWICK__.invoke('save_connection', { config });
      return config.id;
    },
    path.join(work, 'no-such-dir', 'x.db'),
  );
  assert.equal(id, 'broken-one');
  await main.click('button[title="Refresh"]');
  await main.click('[data-connection="Broken"]');
  await main.waitForSelector('.toast[data-type="error"]:has-text("Failed to connect: ")');
  assert.equal(await main.isVisible('.conn-row[data-connection="Broken"] .live-dot'), false);
});
