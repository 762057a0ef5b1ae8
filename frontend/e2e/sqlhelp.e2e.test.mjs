// End-to-end test of the SQL help panel inside the SQL editor, against the real
// back end: the panel opens from the toolbar on the connection's dialect, a
// catalogue template goes into the editor through its snippet mechanism with
// working tab stops, the context tab reads the columns of the table named in the
// text, and the Convert of a millisecond column inserts an expression that the
// database then runs. Once on a SQLite file and once on MariaDB.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { addConnection, dropMariaDb, mariadbSql, missing, mysql, ownDatabase, startHarness, pageStore as store } from './harness.mjs';

const DB = ownDatabase(import.meta.url);

if (missing) console.log(`# e2e ${missing}`);

const editorSel = '[data-test="sql-editor"]:visible';
const panelSel = '[data-test="sql-help-panel"]:visible';
let h;

before(async () => {
  if (missing) return;
  h = await startHarness();
});

after(async () => {
  await h?.stop();
});

const activeContent = (page) => store(page, 'tabs', (s) => s.tabs.find((t) => t.id === s.activeTabId)?.content ?? null);

async function waitForContent(page, expected) {
  const end = Date.now() + 5000;
  let content;
  while (Date.now() < end) {
    content = await activeContent(page);
    if (content === expected) return;
    await page.waitForTimeout(50);
  }
  assert.equal(content, expected);
}

async function typeLine(page, text) {
  await page.click(`${editorSel} .monaco-editor .view-lines`);
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  await page.keyboard.type(text, { delay: 5 });
  await page.keyboard.press('Escape');
  await waitForContent(page, text);
}

/** Puts the cursor after the first `column` characters of the first line. */
async function cursorAt(page, column) {
  await page.click(`${editorSel} .monaco-editor .view-lines`);
  await page.keyboard.press('Control+Home');
  for (let i = 0; i < column; i++) await page.keyboard.press('ArrowRight');
}

async function runAll(page) {
  await store(page, 'query', (s) => {
    const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
    const id = pinia._s.get('tabs').activeTabId;
    if (s.queryResults instanceof Map) s.queryResults.delete(id);
    else delete s.queryResults[id];
  });
  await page.click(`${editorSel} [data-action="run"]`);
  const end = Date.now() + 20000;
  while (Date.now() < end) {
    const e = await store(page, 'query', (s) => {
      const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
      const id = pinia._s.get('tabs').activeTabId;
      const r = s.queryResults instanceof Map ? s.queryResults.get(id) : s.queryResults[id];
      return r
        ? JSON.parse(
            JSON.stringify({ loading: r.loading, error: r.error, results: r.results }, (_, v) => (typeof v === 'bigint' ? Number(v) : v)),
          )
        : null;
    });
    if (e && !e.loading && (e.error || e.results?.length)) return e;
    await page.waitForTimeout(100);
  }
  throw new Error('the run did not end');
}

/** Connects the saved connection through the sidebar and opens a script on `database`. */
async function openScript(name, id, database) {
  const page = await h.newWindow('/', 'main');
  await page.waitForSelector(`[data-connection="${name}"]`);
  await page.click(`[data-connection="${name}"]`);
  await page.waitForSelector(`[data-connection="${name}"] .live-dot`);
  await store(page, 'tabs', (s, a) => s.createScript(a.id, a.database, null), { id, database });
  await page.waitForSelector(`${editorSel} .monaco-editor .view-lines`);
  return page;
}

async function helpRoundTrip(page, { dialect, jsonInsert, convert, expectRow, shotPrefix }) {
  // The panel opens on the connection's dialect, syntax tab first.
  await page.click(`${editorSel} [data-action="toggle-help"]`);
  await page.waitForSelector(panelSel);
  assert.equal(await page.$eval(`${panelSel} [data-test="help-dialect"]`, (s) => s.value), dialect);

  // A template with two tab stops: type over the first, Tab to the second.
  await typeLine(page, 'SELECT  AS v FROM events');
  await cursorAt(page, 7);
  await page.click(`${panelSel} [data-category="json"]`);
  await page.click(`${panelSel} [data-entry-id="json_extract"] [data-action="help-insert"]`);
  await page.keyboard.type('attributes');
  await page.keyboard.press('Tab');
  await page.keyboard.type('user_id');
  await page.keyboard.press('Escape');
  await waitForContent(page, `SELECT ${jsonInsert} AS v FROM events`);
  await h.shot(page, `${shotPrefix}-syntax.png`);
  let run = await runAll(page);
  assert.equal(run.error ?? null, null, `the inserted JSON template runs: ${run.error}`);
  assert.equal(String(run.results[0].rows[0].v), '7');

  // The context tab lists the table's columns; Convert inserts at the cursor.
  await typeLine(page, 'SELECT  AS t FROM events');
  await cursorAt(page, 7);
  await page.click(`${panelSel} [data-action="help-tab-context"]`);
  await page.waitForSelector(`${panelSel} [data-table="events"] [data-column="created_at_ms"]`);
  const epochRows = await page.$$eval(`${panelSel} .column--epoch`, (rows) => rows.map((r) => r.getAttribute('data-column')));
  assert.deepEqual(epochRows, ['created_at_ms']);
  await h.shot(page, `${shotPrefix}-context.png`);
  await page.click(`${panelSel} [data-column="created_at_ms"] [data-action="help-convert"]`);
  // Tab stop 1 (the column name) is selected now, as the snippet mechanism does;
  // leave it, or Run would run only the selection.
  await page.keyboard.press('Escape');
  await page.keyboard.press('End');
  await waitForContent(page, `SELECT ${convert} AS t FROM events`);
  run = await runAll(page);
  assert.equal(run.error ?? null, null, `the inserted conversion runs: ${run.error}`);
  assert.match(String(run.results[0].rows[0].t), expectRow);

  await page.click(`${panelSel} [data-action="close-help"]`);
  await page.waitForSelector(panelSel, { state: 'detached' }).catch(async () => {
    assert.equal(await page.$(panelSel), null);
  });
}

test(
  'SQLite: templates and conversions from the help panel go into the editor and run',
  { skip: missing ?? false, timeout: 120000 },
  async () => {
    const dbPath = path.join(h.work, 'help.db');
    execFileSync('sqlite3', [
      dbPath,
      `CREATE TABLE events(id INTEGER PRIMARY KEY, created_at_ms INTEGER, created_at DATETIME, attributes TEXT);
     INSERT INTO events VALUES (1, 1714557600000, '2024-05-01 10:00:00', '{"user_id": 7}');`,
    ]);
    const setup = await h.newWindow('/', 'setup');
    const id = await addConnection(h, setup, { name: 'HelpLite', dbType: 'sqlite', host: dbPath });
    await setup.close();
    const page = await openScript('HelpLite', id, 'main');
    await helpRoundTrip(page, {
      dialect: 'sqlite',
      jsonInsert: "JSON_EXTRACT(attributes, '$.user_id')",
      convert: "DATETIME(created_at_ms / 1000, 'unixepoch')",
      expectRow: /^2024-05-01 10:00:00$/,
      shotPrefix: 'sqlhelp-sqlite',
    });
    // Commands of other parts that this build may not have yet are logged and skipped.
    assert.deepEqual(
      h.consoleErrors.filter((e) => !/Command \S+ not found/.test(e)),
      [],
    );
    await page.close();
  },
);

test(
  'MariaDB: templates and conversions from the help panel go into the editor and run',
  { skip: missing ?? (mysql ? false : 'no MariaDB'), timeout: 120000 },
  async () => {
    mariadbSql(
      `DROP DATABASE IF EXISTS ${DB}; CREATE DATABASE ${DB}; USE ${DB};
     CREATE TABLE events(id INT PRIMARY KEY, created_at_ms BIGINT, created_at DATETIME, attributes JSON);
     INSERT INTO events VALUES (1, 1714557600000, '2024-05-01 10:00:00', '{"user_id": 7}');`,
    );
    const setup = await h.newWindow('/', 'setup');
    const id = await addConnection(h, setup, {
      name: 'HelpMaria',
      dbType: 'mySQL',
      host: mysql.host,
      port: mysql.port,
      user: mysql.user,
      password: mysql.password,
      database: DB,
    });
    await setup.close();
    const page = await openScript('HelpMaria', id, DB);
    await helpRoundTrip(page, {
      dialect: 'mySQL',
      jsonInsert: "JSON_UNQUOTE(JSON_EXTRACT(attributes, '$.user_id'))",
      convert: 'FROM_UNIXTIME(created_at_ms / 1000)',
      // FROM_UNIXTIME answers in the session's time zone; only the date part is fixed.
      expectRow: /^2024-05-01/,
      shotPrefix: 'sqlhelp-mariadb',
    });
    await page.close();
    dropMariaDb(DB);
  },
);
