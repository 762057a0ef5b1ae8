// End-to-end tests of the import and export windows against the real back
// end: the main window opens them from the table list (context menu and
// toolbar) and from the result pane; the import window takes a CSV file into
// an existing and a new table and a workbook of two sheets into an existing
// and a new table, with its progress shown; the export window writes a
// table, several tables and a shown result. Every written file and every
// imported row is read back and compared. The same runs against MariaDB when
// its test server is up, and skip otherwise.
//
// The workbook is made at test time by /usr/bin/python3 with openpyxl, and
// read back the same way; the native file dialogs are answered through the
// bridge.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { addConnection, dropMariaDb, mariadbSql, missing, mysql, ownDatabase, startHarness, pageStore as store } from './harness.mjs';

if (missing) console.log(`# e2e ${missing}`);

let h;

before(async () => {
  if (missing) return;
  h = await startHarness();
});

after(async () => {
  await h?.stop();
});

const PY = '/usr/bin/python3';
const listRow = (name) => `[data-test="table-list"] tr.tl-row[data-table="${name.replace(/["\\]/g, '\\$&')}"]`;

/** Queues the answer of the next native dialog of this kind. */
async function answerDialog(kind, answer) {
  const res = await fetch(new URL('__tarnwick/dialog', h.baseUrl), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Tarnwick-Token': h.token },
    body: JSON.stringify({ kind, answer }),
  });
  assert.equal(res.status, 200, await res.text());
}

/** The windows the bridge has open now, by label. */
async function openWindows() {
  const res = await fetch(new URL('__tarnwick/windows', h.baseUrl), { headers: { 'X-Tarnwick-Token': h.token } });
  return (await res.json()).map((w) => w.label);
}

/**
 * Runs `action` (which asks the main window for the window `label`) and
 * answers the page of the window it opened: the address the bridge reports.
 */
async function openedBy(label, action) {
  const res = await fetch(new URL('__tarnwick/windows', h.baseUrl), { headers: { 'X-Tarnwick-Token': h.token } });
  const before = (await res.json()).filter((w) => w.label === label).length;
  assert.equal(before, 0, `the window ${label} is open already`);
  await action();
  const end = Date.now() + 10000;
  while (Date.now() < end) {
    const all = await (await fetch(new URL('__tarnwick/windows', h.baseUrl), { headers: { 'X-Tarnwick-Token': h.token } })).json();
    const w = all.find((x) => x.label === label);
    if (w) return h.newWindow(null, label, { width: label === 'import' ? 900 : 800, height: 700 }, w.url);
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`the window ${label} was not opened`);
}

/** Opens the main window, connects `name` and opens the table list of its node `dbNode`. */
async function openTableList(name, dbNode) {
  const page = await h.newWindow('/', 'main');
  await page.waitForSelector(`[data-connection="${name}"]`);
  await page.click(`[data-connection="${name}"]`);
  await page.waitForSelector('.conn-row .live-dot');
  await page.click(`.tree-row[data-node="${dbNode}"]`);
  await page.waitForSelector('[data-test="table-list"] tr.tl-row');
  return page;
}

/**
 * Records what the import window draws of its run (whether the run step was
 * on show, each progress message and percent drawn) and every progress
 * event that reaches the page.
 */
async function watchProgress(page) {
  await page.evaluate(async () => {
    window.__seen = { runStep: false, messages: [], percents: [], events: [] };
    const seen = window.__seen;
    new MutationObserver(() => {
      if (document.querySelector('[data-test="import-log"]')) seen.runStep = true;
      const m = document.querySelector('[data-test="progress-message"]')?.textContent;
      const p = document.querySelector('[data-test="progress-percent"]')?.textContent;
      if (m && seen.messages.at(-1) !== m) seen.messages.push(m);
      if (p && seen.percents.at(-1) !== p) seen.percents.push(p);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
    await window.__TARNWICK__.listen('import-progress', (e) => seen.events.push(e.payload));
  });
}

/** Chooses `file` in the import window and waits for its preview. */
async function chooseImportFile(page, file) {
  await answerDialog('open', file);
  await page.click('[data-action="browse"]');
  await page.waitForFunction((f) => document.querySelector('[data-test="file-path"]')?.value === f, file);
}

/** Runs the import from the page's current step to its outcome; answers the outcome page's figures. */
async function runImport(page, shotName) {
  await watchProgress(page);
  await page.click('[data-action="next"]');
  await page.waitForSelector('[data-test="import-result"]', { timeout: 60000 });
  if (shotName) await h.shot(page, shotName);
  const seen = await page.evaluate(() => window.__seen);
  assert.ok(seen.runStep, 'the run step was on show');
  // The run's own events, each with its id, end with the finish event.
  const runIds = new Set(seen.events.map((e) => e.runId));
  assert.equal(runIds.size, 1, `one run: ${[...runIds]}`);
  const last = seen.events.at(-1);
  assert.equal(last.isFinished, true);
  assert.equal(last.message, 'Finished');
  assert.ok(
    seen.events.some((e) => e.message === 'Importing...' && e.current >= 1),
    'row progress was reported',
  );
  return {
    total: last.total,
    imported: Number(await page.textContent('[data-test="import-result"] [data-test="imported"]')),
    failed: Number(await page.textContent('[data-test="failed-rows"]')),
    line: (await page.textContent('[data-test="closing-line"]')).trim(),
    seen,
  };
}

/** Steps through the export window to the written file. */
async function runExport(page, { format, file, untick = [] }) {
  if (format) await page.click(`[data-format="${format}"]`);
  await answerDialog('save', file);
  await page.click('[data-action="browse"]');
  await page.waitForFunction((f) => document.querySelector('[data-test="output-path"]')?.value === f, file);
  await page.click('[data-action="next"]');
  for (const c of untick) await page.click(`[data-column="${c}"] input`);
  if (await page.$('[data-test="export-summary"]')) {
    // A source without a second step is on its last step already.
  } else {
    await page.click('[data-action="next"]');
  }
  await page.click('[data-action="start-export"]');
  await page.waitForSelector('[data-test="export-done"], [data-test="export-error"]');
  const err = await page.$('[data-test="export-error"]');
  if (err) throw new Error(`the export failed: ${await err.textContent()}`);
}

/** The cells of every sheet of a workbook as text, read by openpyxl. */
function readWorkbook(file) {
  const script = `
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(json.dumps({ws.title: [[c for c in row] for row in ws.iter_rows(values_only=True)] for ws in wb.worksheets}, default=str))`;
  return JSON.parse(execFileSync(PY, ['-c', script, file], { encoding: 'utf8' }));
}

/** Writes a workbook of two sheets: people for the existing table, notes for a new one. */
function writeWorkbook(file) {
  const script = `
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "More People"
ws.append(["id", "name", "city"])
ws.append([10, "Zoë", "Bergen"])
ws.append([11, "O'Hara", None])
notes = wb.create_sheet("Notes")
notes.append(["topic", "body"])
for i in range(1, 121):
    notes.append(["t%d" % i, "line %d, with comma" % i])
wb.save(sys.argv[1])`;
  execFileSync(PY, ['-c', script, file]);
}

const PEOPLE_CSV = 'id,name,city\n1,Ann,Oslo\n2,"Bo, Jr.",Paris\n3,"Multi\nLine",\n';

/**
 * The import and export round trip on one connection: `sql(text)` runs a
 * statement against the server itself and answers its rows as lists of
 * cell texts (null for NULL).
 */
async function roundTrip({ name, dbNode, sql, shots }) {
  const csv = path.join(h.work, `${name}-people.csv`);
  fs.writeFileSync(csv, PEOPLE_CSV);
  const book = path.join(h.work, `${name}-book.xlsx`);
  writeWorkbook(book);

  const main = await openTableList(name, dbNode);

  // CSV into the existing table, from the table list's context menu.
  let page = await openedBy('import', async () => {
    await main.click(listRow('people'), { button: 'right' });
    await main.click('[data-test="table-context-menu"] [data-action="import"]');
  });
  await page.waitForSelector('[data-test="target-status"]:has-text("Targeting existing table: people")');
  await chooseImportFile(page, csv);
  if (shots) await h.shot(page, 'import-source.png');
  await page.click('[data-action="next"]');
  await page.waitForSelector('[data-test="mapping"] tr[data-source="city"]');
  if (shots) await h.shot(page, 'import-mapping.png');
  let outcome = await runImport(page);
  assert.deepEqual([outcome.imported, outcome.failed, outcome.line], [3, 0, 'All rows imported successfully!']);
  assert.deepEqual(await sql('SELECT id, name, city FROM people ORDER BY id'), [
    ['1', 'Ann', 'Oslo'],
    ['2', 'Bo, Jr.', 'Paris'],
    ['3', 'Multi\nLine', ''],
  ]);
  await page.click('[data-action="finish"]');
  await page.close();

  // The same CSV into a new table with a typed name and a column ignored,
  // from the toolbar's Import on a selected row; a bad type is refused first.
  await main.click(listRow('people'));
  page = await openedBy('import', () => main.click('[data-action="import-selected"]'));
  await chooseImportFile(page, csv);
  await page.fill('[data-test="target-table"]', 'people_copy');
  await page.waitForSelector('[data-test="target-status"]:has-text("Targeting new table: people_copy")');
  await page.click('[data-action="next"]');
  await page.fill('[data-source="city"] [data-test="target-column"]', '');
  await page.fill('[data-source="id"] [data-test="column-type"]', 'INT; DROP TABLE people');
  await page.click('[data-action="next"]');
  await page.waitForSelector('[data-test="progress-message"]:has-text("Error: Invalid column type")');
  if (shots) await h.shot(page, 'import-refused.png');
  assert.deepEqual(await sql('SELECT COUNT(*) FROM people'), [['3']]);
  await page.click('[data-action="back"]');
  await page.fill('[data-source="id"] [data-test="column-type"]', 'INTEGER');
  outcome = await runImport(page);
  assert.deepEqual([outcome.imported, outcome.failed], [3, 0]);
  assert.deepEqual(await sql('SELECT * FROM people_copy ORDER BY id'), [
    ['1', 'Ann'],
    ['2', 'Bo, Jr.'],
    ['3', 'Multi\nLine'],
  ]);
  await page.click('[data-action="finish"]');
  await page.close();

  // A workbook of two sheets: one into the existing table, one into a new one.
  await main.click(listRow('people'), { button: 'right' });
  page = await openedBy('import', () => main.click('[data-test="table-context-menu"] [data-action="import"]'));
  await chooseImportFile(page, book);
  await page.waitForSelector('[data-test="multi-sheet"] [data-sheet="Notes"]');
  await page.fill('[data-sheet="More People"] input', 'people');
  if (shots) await h.shot(page, 'import-sheets.png');
  outcome = await runImport(page, shots ? 'import-finished.png' : null);
  assert.deepEqual([outcome.imported, outcome.failed], [122, 0]);
  assert.deepEqual(await sql('SELECT id, name, city FROM people WHERE id >= 10 ORDER BY id'), [
    ['10', 'Zoë', 'Bergen'],
    ['11', "O'Hara", null],
  ]);
  const notes = await sql('SELECT topic, body FROM notes');
  assert.equal(notes.length, 120);
  assert.deepEqual(
    notes.find((r) => r[0] === 't7'),
    ['t7', 'line 7, with comma'],
  );
  await page.click('[data-action="finish"]');
  await page.close();

  // Export one table to CSV from the context menu, one column unticked.
  const tableCsv = path.join(h.work, `${name}-orders.csv`);
  await main.click(listRow('orders'), { button: 'right' });
  page = await openedBy('export', () => main.click('[data-test="table-context-menu"] [data-action="export"]'));
  await page.waitForSelector('[data-format="sql"]');
  if (shots) await h.shot(page, 'export-cards.png');
  await runExport(page, { format: 'csv', file: tableCsv, untick: ['note'] });
  assert.equal(fs.readFileSync(tableCsv, 'utf8'), 'oid,total\n1,2.5\n2,-1.25\n');
  await page.click('[data-action="close"]');
  await page.close();

  // Several tables from the toolbar: one workbook, one sheet per table.
  const multiXlsx = path.join(h.work, `${name}-multi.xlsx`);
  // The list learns of the imported tables on a refresh.
  await main.click('button[title="Refresh"][data-action="refresh"]');
  await main.click(listRow('orders'));
  await main.click(listRow('people_copy'), { modifiers: ['Control'] });
  page = await openedBy('export', () => main.click('[data-action="export-selected"]'));
  await page.waitForSelector('[data-format="excel"]');
  assert.equal(await page.$('[data-format="csv"]'), null);
  if (shots) await h.shot(page, 'export-format.png');
  await runExport(page, { file: multiXlsx });
  const sheets = readWorkbook(multiXlsx);
  assert.deepEqual(Object.keys(sheets), ['orders', 'people_copy']);
  assert.deepEqual(sheets.orders, [
    ['oid', 'total', 'note'],
    [1, 2.5, "it's"],
    [2, -1.25, null],
  ]);
  assert.deepEqual(sheets.people_copy[0], ['id', 'name']);
  assert.equal(sheets.people_copy.length, 4);
  await page.click('[data-action="close"]');
  await page.close();

  // The result on show in a script tab, exported from the result pane as SQL.
  const resultSql = path.join(h.work, `${name}-result.sql`);
  await main.click('button[title="New Script"]');
  const editor = '[data-test="sql-editor"]:visible .monaco-editor .view-lines';
  await main.waitForSelector(editor);
  await main.click(editor);
  await main.keyboard.press('Control+A');
  await main.keyboard.press('Delete');
  await main.keyboard.type('SELECT oid, total, note FROM orders ORDER BY oid', { delay: 5 });
  await main.keyboard.press('Escape');
  await main.keyboard.press('Control+r');
  await main.waitForSelector('[data-test="result-pane"]:visible tr.grid-row');
  page = await openedBy('export', () => main.click('[data-test="result-pane"]:visible [data-action="export"]'));
  await page.waitForSelector('[data-step="Columns"]');
  await answerDialog('save', resultSql);
  await page.click('[data-action="browse"]');
  await page.click('[data-format="sql"]');
  await page.waitForFunction((f) => document.querySelector('[data-test="output-path"]')?.value === f, resultSql);
  await page.click('[data-action="next"]');
  await page.waitForSelector('[data-column="oid"]');
  if (shots) await h.shot(page, 'export-columns.png');
  await page.click('[data-action="clear"]');
  await page.click('[data-action="next"]');
  assert.equal(await page.isDisabled('[data-action="start-export"]'), true, 'Start waits for a ticked column');
  await page.click('[data-action="back"]');
  await page.click('[data-action="select-all"]');
  await page.click('[data-action="next"]');
  await page.waitForSelector('[data-test="summary-source"]:has-text("Current Result Set")');
  await page.click('[data-action="start-export"]');
  await page.waitForSelector('[data-test="export-done"]');
  if (shots) await h.shot(page, 'export-done.png');
  const written = fs.readFileSync(resultSql, 'utf8');
  // A statement's result has no table: the dump names it exported_table. A
  // MariaDB dump of text columns sets its session's character set (and the
  // modes its values need) before the rows and puts them back after.
  const insert = (values) => `INSERT INTO \`exported_table\` \\(\`oid\`, \`total\`, \`note\`\\) VALUES \\(${values}\\);\\n`;
  const settings = '(?:SET [^\\n]*;\\n)*';
  assert.match(written, new RegExp(`^${settings}${insert("1, 2\\.5, 'it(''|\\\\')s'")}${insert('2, -1\\.25, NULL')}${settings}$`));

  // Another export asked for while the window is open hands it the new source.
  await main.click('.tab-item:has-text("List:")');
  await main.click(listRow('people'), { button: 'right' });
  await main.click('[data-test="table-context-menu"] [data-action="export"]');
  await page.waitForSelector('[data-test="output-path"]');
  await page.waitForFunction(() => document.querySelector('[data-test="output-path"]')?.value === '');
  assert.deepEqual(await store(page, 'export', (s) => [s.sourceType, s.sourceName]), ['table', 'people']);
  assert.ok((await openWindows()).includes('export'));
  await page.click('[data-action="next"]');
  await page.waitForSelector('[data-test="export-error"]:has-text("Please select a destination path.")');
  await h.invoke(page, 'plugin:window|close', {});
  await page.close();

  // The table tab of orders, opened from the sidebar: "Export results" writes
  // the page of rows it shows.
  const tableRow = '.tree-row[data-node="orders"]';
  if (!(await main.isVisible(tableRow))) {
    if (!(await main.isVisible('.tree-row[data-node="Tables"]'))) await main.click(`.tree-row[data-node="${dbNode}"]`);
    await main.click('.tree-row[data-node="Tables"]');
    await main.waitForSelector(tableRow);
  }
  await main.click(tableRow);
  await main.waitForSelector('.tab-view:visible [data-test="table-view"] tr.grid-row');
  const pageCsv = path.join(h.work, `${name}-orders-page.csv`);
  page = await openedBy('export', () => main.click('.tab-view:visible [data-test="table-toolbar"] [data-action="export"]'));
  await page.waitForSelector('[data-step="Columns"]');
  if (shots) await h.shot(main, 'table-tab-export.png');
  await runExport(page, { format: 'csv', file: pageCsv });
  assert.equal(fs.readFileSync(pageCsv, 'utf8'), "oid,total,note\n1,2.5,it's\n2,-1.25,\n");
  await page.click('[data-action="close"]');
  await page.close();
  await main.close();
}

test(
  'SQLite: CSV and workbook imports into existing and new tables; table, several tables and a result exported',
  { skip: missing ?? false, timeout: 240000 },
  async () => {
    const dbPath = path.join(h.work, 'io.db');
    execFileSync('sqlite3', [
      dbPath,
      `CREATE TABLE people(id INTEGER PRIMARY KEY, name TEXT, city TEXT);
       CREATE TABLE orders(oid INTEGER PRIMARY KEY, total REAL, note TEXT);
       INSERT INTO orders VALUES (1, 2.5, 'it''s'), (2, -1.25, NULL);`,
    ]);
    // Rows as lists of cell texts (null for NULL), whatever the server's types.
    const sql = async (text) => {
      const out = execFileSync('sqlite3', ['-json', dbPath, text], { encoding: 'utf8' }).trim();
      return (out ? JSON.parse(out) : []).map((r) => Object.values(r).map((v) => (v === null ? null : String(v))));
    };
    const setup = await h.newWindow('/', 'setup');
    await addConnection(h, setup, { name: 'IoLite', dbType: 'sqlite', host: dbPath });
    await setup.close();
    await roundTrip({ name: 'IoLite', dbNode: 'Default', sql, shots: true });
    assert.deepEqual(
      h.consoleErrors.filter((e) => !e.includes('Failed to load resource')),
      [],
    );
  },
);

test(
  'MariaDB: the same imports and exports',
  { skip: missing ?? (mysql ? false : 'skipped: no MariaDB test server (TARNWICK_TEST_MYSQL_*)'), timeout: 240000 },
  async () => {
    const db = ownDatabase(import.meta.url);
    mariadbSql(
      `DROP DATABASE IF EXISTS ${db};
      CREATE DATABASE ${db};
      CREATE TABLE ${db}.people(id INT PRIMARY KEY, name VARCHAR(50), city VARCHAR(50));
      CREATE TABLE ${db}.orders(oid INT PRIMARY KEY, total DOUBLE, note TEXT);
      INSERT INTO ${db}.orders VALUES (1, 2.5, 'it''s'), (2, -1.25, NULL);`,
    );
    // Rows as lists of cell texts (null for NULL), from the client's batch output.
    const unescape = (f) => (f === 'NULL' ? null : f.replace(/\\(.)/g, (_m, c) => ({ n: '\n', t: '\t', 0: '\0' })[c] ?? c));
    const rows = async (text) =>
      mariadbSql(text, db)
        .split('\n')
        .filter((line) => line !== '')
        .map((line) => line.split('\t').map(unescape));
    try {
      const setup = await h.newWindow('/', 'setup');
      await addConnection(h, setup, {
        name: 'IoMaria',
        dbType: 'mySQL',
        host: mysql.host,
        port: mysql.port,
        user: mysql.user,
        password: mysql.password,
        database: db,
      });
      await setup.close();
      await roundTrip({ name: 'IoMaria', dbNode: db, sql: rows, shots: false });
    } finally {
      dropMariaDb(db);
    }
  },
);
