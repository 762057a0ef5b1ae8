// End-to-end tests of the query history, the session, scripts and snapshots on a
// SQLite file: queries run in the editor appear in the history window and in the
// editor's history panel, one is rerun, the bridge is restarted and the tabs come
// back with their text, a script is saved and reopened from the script list, and
// a snapshot is taken and restored into the editor. On MariaDB a saved version of
// a function whose name holds "-" is restored from the history window into the
// routine editor.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { addConnection, missing, mysql, ownDatabase, startHarness, pageStore as store } from './harness.mjs';

if (missing) console.log(`# e2e ${missing}`);

let h;
let dbPath;

before(async () => {
  if (missing) return;
  h = await startHarness();
  dbPath = path.join(h.work, 'history.db');
  execFileSync('sqlite3', [dbPath, `CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO t(name) VALUES ('a'), ('b');`]);
});

after(async () => {
  await h?.stop();
});

const editorSel = '[data-test="sql-editor"]:visible';

async function activeTab(page) {
  return store(page, 'tabs', (s) => {
    const t = s.tabs.find((x) => x.id === s.activeTabId);
    return t ? { id: t.id, title: t.title, content: t.content ?? null, isDirty: !!t.isDirty, filePath: t.filePath ?? null } : null;
  });
}

/** Replaces the editor's text by typing and waits until the tab holds it. */
async function typeText(page, text) {
  await page.click(`${editorSel} .monaco-editor .view-lines`);
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  await page.keyboard.type(text, { delay: 5 });
  await page.keyboard.press('Escape');
  await page.waitForFunction((want) => {
    const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
    const tabs = pinia._s.get('tabs');
    return tabs.tabs.find((t) => t.id === tabs.activeTabId)?.content === want;
  }, text);
}

/** Runs the active tab's text and waits until its run is recorded in the history. */
async function runAndRecord(page, text) {
  await typeText(page, text);
  await page.keyboard.press('Control+r');
  const end = Date.now() + 15000;
  while (Date.now() < end) {
    const all = await h.invoke(page, 'get_query_history');
    if (all.some((e) => e.query === text)) return;
    await page.waitForTimeout(100);
  }
  throw new Error(`the run of ${text} was not recorded`);
}

async function openMain() {
  const page = await h.newWindow('/', 'main');
  await page.waitForSelector('[data-connection="Lite"]');
  return page;
}

test(
  'SQLite: history window and panel, rerun, restored session, script, snapshot',
  { skip: missing ?? false, timeout: 180000 },
  async () => {
    const setup = await h.newWindow('/', 'setup');
    const id = await addConnection(h, setup, { name: 'Lite', dbType: 'sqlite', host: dbPath });
    await setup.close();

    let page = await openMain();
    await page.click('[data-connection="Lite"]');
    await page.waitForSelector('[data-connection="Lite"] .live-dot');
    await store(page, 'tabs', (s, a) => s.createScript(a), id);
    await page.waitForSelector(`${editorSel} .monaco-editor .view-lines`);
    await runAndRecord(page, 'SELECT name FROM t');
    await runAndRecord(page, 'SELECT COUNT(*) FROM t');
    const tabId = (await activeTab(page)).id;

    // The separate history window lists both runs, newest first, without workspace buttons.
    const win = await h.newWindow('/history?window=true', 'history');
    await win.waitForSelector('[data-test="history-entry"]');
    const listed = await win.$$eval('[data-test="history-entry"] pre', (els) => els.map((e) => e.textContent));
    assert.deepEqual(listed.slice(0, 2), ['SELECT COUNT(*) FROM t', 'SELECT name FROM t']);
    assert.equal(await win.locator('[data-action="rerun"]').count(), 0);
    await win.close();

    // The editor's history panel lists the runs of this tab.
    await page.click(`${editorSel} [data-action="query-history"]`);
    await page.waitForSelector('[data-test="history-panel"] .item');
    assert.equal(await page.locator('[data-test="history-panel"] .item').count(), 2);
    await page.click(`${editorSel} [data-action="query-history"]`);

    // A snapshot is taken and restored over changed text: the editor holds it, marked changed.
    await store(page, 'session', (s) => {
      s.enableSnapshots = true;
    });
    await typeText(page, 'SELECT 1 AS snap');
    await page.click(`${editorSel} [data-action="save-snapshot"]`);
    await page.waitForFunction(
      async (a) => {
        const list = JSON.parse(await window.__TARNWICK__.invoke('get_snapshots', a));
        return list.length === 1;
      },
      { tabId, connectionId: id, database: null, schema: null },
    );
    await typeText(page, 'SELECT 2');
    await page.click(`${editorSel} [data-action="toggle-snapshots"]`);
    await page.waitForSelector('[data-test="snapshot-panel"] .item');
    await page.click('[data-test="snapshot-panel"] .item');
    await page.waitForFunction(() => {
      const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
      const tabs = pinia._s.get('tabs');
      return tabs.tabs.find((t) => t.id === tabs.activeTabId)?.content === 'SELECT 1 AS snap';
    });
    assert.equal((await activeTab(page)).isDirty, true);
    await page.click(`${editorSel} [data-action="toggle-snapshots"]`);

    // Rerun from the history view inside the main window opens a changed tab with the query.
    await page.evaluate(() => document.querySelector('#app').__vue_app__.config.globalProperties.$router.push('/history'));
    await page.waitForSelector('[data-action="rerun"]');
    await page.locator('[data-action="rerun"]').first().click();
    const rerun = await store(page, 'tabs', (s) => {
      const t = s.tabs.find((x) => x.title === 'Rerun Query');
      return t ? { content: t.content, isDirty: t.isDirty } : null;
    });
    assert.deepEqual(rerun, { content: 'SELECT COUNT(*) FROM t', isDirty: true });
    await page.click('[data-action="back"]');
    await page.waitForSelector('[data-connection="Lite"]');

    // The script is saved, then opened again from the script list.
    await store(page, 'tabs', (s, a) => s.openScriptList(a), id);
    await page.waitForSelector('[data-test="script-list"]');
    await store(page, 'tabs', (s, a) => s.activateTab(a), tabId);
    const saved = await store(
      page,
      'scripts',
      (s, a) => {
        const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
        const tabs = pinia._s.get('tabs');
        const tab = tabs.tabs.find((t) => t.id === a);
        return s.saveTabScript(tab, tab.content, 'kept').then((info) => info && { name: info.name, path: info.path });
      },
      tabId,
    );
    assert.equal(saved.name, 'kept.sql');
    // The open list shows it at once, with no Refresh.
    await store(page, 'tabs', (s, a) => s.openScriptList(a), id);
    await page.waitForSelector('[data-test="script-list"]:visible [data-script="kept.sql"]');
    await h.shot(page, 'script-list.png');
    await page.click('[data-test="script-list"]:visible [data-action="refresh-scripts"]');
    await page.waitForSelector('[data-script="kept.sql"]');
    await page.dblclick('[data-script="kept.sql"]');
    await page.waitForFunction((p) => {
      const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
      const tabs = pinia._s.get('tabs');
      return tabs.tabs.find((t) => t.id === tabs.activeTabId)?.filePath === p;
    }, saved.path);
    const reopened = await activeTab(page);
    assert.deepEqual([reopened.title, reopened.content, reopened.isDirty], ['kept.sql', 'SELECT 1 AS snap', false]);

    // The session is saved; after a restart of the bridge the tabs come back with their text.
    await typeText(page, 'SELECT 3 AS restored');
    await store(page, 'session', (s) => s.saveSession());
    const before = await store(page, 'tabs', (s) => s.tabs.filter((t) => t.type === 'sql_query').map((t) => [t.id, t.content]));
    const work = h.work;
    await h.stop({ keepWork: true });
    h = await startHarness({ work });
    page = await openMain();
    await page.waitForFunction((n) => {
      const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
      return pinia._s.get('session').restoreDone && pinia._s.get('tabs').tabs.length >= n;
    }, before.length);
    const after = await store(page, 'tabs', (s) => s.tabs.filter((t) => t.type === 'sql_query').map((t) => [t.id, t.content]));
    assert.deepEqual(after, before);
    assert.ok(after.some(([, c]) => c === 'SELECT 3 AS restored'));
    await page.close();
  },
);

test(
  'MariaDB: restore a version of a function named with "-" from the history window',
  { skip: missing ?? (mysql ? false : 'no MariaDB settings'), timeout: 120000 },
  async () => {
    const DB = ownDatabase(import.meta.url);
    const page = await h.newWindow('/', 'main');
    const id = await addConnection(h, page, {
      name: 'Maria',
      dbType: 'mySQL',
      host: mysql.host,
      port: mysql.port,
      user: mysql.user,
      password: mysql.password,
      database: mysql.database,
    });
    await store(page, 'connections', (s) => s.loadConnections());
    await store(page, 'connections', (s, a) => s.connect(a), id);
    const sql = (query) => h.invoke(page, 'execute_query', { id, query });
    await sql(`DROP DATABASE IF EXISTS ${DB}`);
    await sql(`CREATE DATABASE ${DB}`);
    await sql(`CREATE FUNCTION ${DB}.\`add-one\`(x INT) RETURNS INT RETURN x + 1`);

    const tabId = await page.evaluate(
      ([c, d]) => {
        const enc = (v) => encodeURIComponent(v ?? '').replace(/-/g, '%2D');
        return `routine-${enc(c)}-${enc(d)}-${enc('')}-${enc('add-one')}`;
      },
      [id, DB],
    );
    const OLD = 'CREATE FUNCTION `add-one`(x INT) RETURNS INT RETURN x + 2';
    await h.invoke(page, 'save_snapshot', { tabId, connectionId: id, database: DB, content: OLD });

    await page.evaluate(
      ([t, c, d]) => {
        const router = document.querySelector('#app').__vue_app__.config.globalProperties.$router;
        return router.push({ path: '/history', query: { tabId: t, connectionId: c, database: d } });
      },
      [tabId, id, DB],
    );
    await page.waitForSelector('[data-test="snapshot-preview"]:has-text("x + 2")');
    assert.match(await page.textContent('.group.selected'), /Routine: add-one/);
    await page.click('[data-action="restore-version"]');

    // The editor loads the current definition as a function, then holds the old version as a change.
    await page.waitForFunction(
      (t) => {
        const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
        const tab = pinia._s.get('tabs').tabs.find((x) => x.id === t);
        return tab && tab.restoreText === undefined && tab.isDirty === true;
      },
      tabId,
      { timeout: 15000 },
    );
    const tab = await store(
      page,
      'tabs',
      (s, t) => {
        const x = s.tabs.find((y) => y.id === t);
        return { content: x.content, type: x.type, routineType: x.metadata?.routineType, active: s.activeTabId === t };
      },
      tabId,
    );
    assert.deepEqual(tab, { content: OLD, type: 'routine_editor', routineType: 'FUNCTION', active: true });
    await sql(`DROP DATABASE IF EXISTS ${DB}`);
    await page.close();
  },
);
