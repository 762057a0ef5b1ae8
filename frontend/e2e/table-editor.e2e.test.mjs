// End-to-end tests of the table structure editor against the real back end, on
// SQLite and on MariaDB: a table is designed in a "New Table" tab opened from the
// tree's "Tables" menu and saved, rows are put in, and the table is then altered
// in the same tab (a column renamed, a type changed, a column added). After each
// save the structure is read back through get_table_definition, and the rows
// must have survived the alter.
//
// MariaDB runs when the TARNWICK_TEST_MYSQL_* variables are set (its own
// database, named after this file, dropped and created afresh).

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import {
  addConnection,
  dropMariaDb,
  dropPostgresDb,
  freshMariaDb,
  missing,
  mysql,
  ownDatabase,
  postgres,
  sessionRestored,
  startHarness,
} from './harness.mjs';

const DB = ownDatabase(import.meta.url);

if (missing) console.log(`# e2e ${missing}`);

let h;
let dbPath;

before(async () => {
  if (missing) return;
  h = await startHarness();
  dbPath = path.join(h.work, 'tedit.db');
  // The tree shows a "Tables" node only for a database that has a table.
  execFileSync('sqlite3', [dbPath, 'CREATE TABLE seed(id INTEGER PRIMARY KEY);']);
});

after(async () => {
  await h?.stop();
});

const row = (page, i) => page.locator('[data-test="column-row"]').nth(i);
const cell = (page, i, f) => row(page, i).locator(`[data-field="${f}"]`);

async function connectAndOpenNewTable(page, connName, catalogNode) {
  await page.waitForSelector(`[data-connection="${connName}"]`);
  await page.click(`[data-connection="${connName}"]`);
  await page.waitForSelector(`.conn-row[data-connection="${connName}"] .live-dot`);
  await page.click(`.tree-row[data-node="${catalogNode}"]`);
  await page.click('.tree-row[data-node="Tables"]');
  await page.click('.tree-row[data-node="Tables"]', { button: 'right' });
  await page.click('.side-menu .menu-entry:has-text("Create Table")');
  await page.waitForSelector('[data-test="table-editor"][data-mode="create"]');
  await page.waitForSelector('.tab-item.active:has-text("New Table")');
}

/** Designs gadgets(id, label, qty) in the open editor and saves it. */
async function createGadgets(page) {
  assert.equal(await page.inputValue('[data-field="tableName"]'), 'new_table');
  assert.equal(await cell(page, 0, 'name').inputValue(), 'id');
  await page.fill('[data-field="tableName"]', 'gadgets');
  await page.click('[data-action="add-column"]');
  await cell(page, 1, 'name').fill('label');
  await page.click('[data-action="add-column"]');
  await cell(page, 2, 'name').fill('qty');
  await cell(page, 2, 'dataType').fill('INT');
  await cell(page, 2, 'dataType').press('Tab');
  assert.equal(await cell(page, 2, 'length').inputValue(), '');
  await page.click('[data-action="save"]');
  await page.waitForSelector('.toast:has-text("Table \\"gadgets\\" created successfully.")');
  await page.waitForSelector('[data-test="table-editor"][data-mode="edit"]');
  await page.waitForSelector('.tab-item.active:has-text("Edit: gadgets")');
  assert.equal(await page.isVisible('[data-test="error-banner"]'), false);
}

/** Renames label to title, makes qty a BIGINT and adds price DECIMAL(10,2), then saves. */
async function alterGadgets(page, previewShot) {
  await cell(page, 1, 'name').fill('title');
  await cell(page, 2, 'dataType').fill('bigint');
  await cell(page, 2, 'dataType').press('Tab');
  await page.click('[data-action="add-column"]');
  await cell(page, 3, 'name').fill('price');
  await cell(page, 3, 'dataType').click();
  await cell(page, 3, 'dataType').fill('dec');
  await page.click('.type-option[data-type="DECIMAL"]');
  assert.equal(await cell(page, 3, 'length').inputValue(), '10,2');
  await page.click('[data-action="preview-alter"]');
  await page.waitForFunction(() => /title/.test(document.querySelector('[data-test="preview-text"]')?.textContent ?? ''));
  const preview = await page.textContent('[data-test="preview-text"]');
  assert.match(preview, /price/);
  assert.doesNotMatch(preview, /Error generating preview/);
  if (previewShot) await h.shot(page, previewShot);
  await page.click('[data-action="save"]');
  await page.waitForSelector('.toast:has-text("Table \\"gadgets\\" altered successfully.")');
  await page.waitForFunction(() => !document.querySelector('[data-test="processing"]'));
  assert.equal(await page.isVisible('[data-test="error-banner"]'), false);
  // Saved and reloaded: the tab is clean and the rows are no longer tinted.
  assert.equal(await page.locator('[data-test="column-row"].row-new, [data-test="column-row"].row-edited').count(), 0);
}

function shape(def) {
  return def.columns.map((c) => [c.name, c.dataType.toLowerCase(), c.length ?? null]);
}

test('SQLite: create a table in the editor, fill it, alter it; the rows survive', { skip: missing ?? false, timeout: 120000 }, async () => {
  const page = await h.newWindow('/', 'main');
  await page.waitForSelector('.sidebar');
  const id = await addConnection(h, page, { name: 'Tedit Lite', dbType: 'sqlite', host: dbPath });
  await page.reload();
  await sessionRestored(page);
  await connectAndOpenNewTable(page, 'Tedit Lite', 'Default');
  await createGadgets(page);

  const created = await h.invoke(page, 'get_table_definition', { id, tableName: 'gadgets' });
  // SQLite numbers a key only when it is declared INTEGER PRIMARY KEY.
  assert.equal(created.columns[0].isAutoIncrement, true);
  assert.deepEqual(shape(created), [
    ['id', 'integer', null],
    ['label', 'varchar', '255'],
    ['qty', 'int', null],
  ]);
  assert.deepEqual(
    created.columns.map((c) => [c.isPrimaryKey, c.isNullable]),
    [
      [true, false],
      [false, true],
      [false, true],
    ],
  );
  await h.invoke(page, 'execute_query', { id, query: "INSERT INTO gadgets (label, qty) VALUES ('bolt', 5), ('nut', 7)" });

  await alterGadgets(page, 'table-editor-sqlite.png');
  const altered = await h.invoke(page, 'get_table_definition', { id, tableName: 'gadgets' });
  assert.deepEqual(shape(altered), [
    ['id', 'integer', null],
    ['title', 'varchar', '255'],
    ['qty', 'bigint', null],
    ['price', 'decimal', '10,2'],
  ]);
  const rows = await h.invoke(page, 'execute_query', { id, query: 'SELECT id, title, qty, price FROM gadgets ORDER BY id' });
  assert.deepEqual(rows.rows, [
    { id: 1, title: 'bolt', qty: 5, price: null },
    { id: 2, title: 'nut', qty: 7, price: null },
  ]);

  // The indexes panel of SQLite has no listing: two empty lists, no banner.
  await page.click('[data-action="panel-indexes"]');
  await page.waitForSelector('[data-test="indexes-panel"]:has-text("No foreign keys defined.")');
  const relevant = h.consoleErrors.filter((e) => !/favicon|net::ERR_ABORTED|Command \S+ not found/.test(e));
  assert.deepEqual(relevant, []);
  await page.close();
});

test(
  'MariaDB: create a table in the editor, fill it, alter it; the rows survive',
  { skip: missing ?? (mysql ? false : 'skipped: no MariaDB test server'), timeout: 180000 },
  async () => {
    const setup = await h.newWindow('/', 'setup');
    const id = await freshMariaDb(h, setup, { name: 'Tedit Maria', database: DB, statements: ['CREATE TABLE seed (id INT PRIMARY KEY)'] });
    await setup.close();

    const page = await h.newWindow('/', 'main');
    await connectAndOpenNewTable(page, 'Tedit Maria', DB);
    assert.equal(await page.textContent('[data-test="location"]'), DB);
    await createGadgets(page);

    const created = await h.invoke(page, 'get_table_definition', { id, tableName: 'gadgets', catalog: DB });
    assert.deepEqual(
      created.columns.map((c) => [c.name, c.dataType, c.isPrimaryKey, c.isAutoIncrement, c.isNullable]),
      [
        ['id', 'int', true, true, false],
        ['label', 'varchar', false, false, true],
        ['qty', 'int', false, false, true],
      ],
    );
    assert.equal(created.columns[1].length, '255');
    await h.invoke(page, 'execute_query', { id, query: `INSERT INTO ${DB}.gadgets (label, qty) VALUES ('bolt', 5), ('nut', 7)` });

    await alterGadgets(page, 'table-editor.png');
    const altered = await h.invoke(page, 'get_table_definition', { id, tableName: 'gadgets', catalog: DB });
    assert.deepEqual(
      altered.columns.map((c) => [c.name, c.dataType]),
      [
        ['id', 'int'],
        ['title', 'varchar'],
        ['qty', 'bigint'],
        ['price', 'decimal'],
      ],
    );
    assert.equal(altered.columns[3].length, '10,2');
    assert.equal(altered.columns[0].isAutoIncrement, true);
    const rows = await h.invoke(page, 'execute_query', { id, query: `SELECT id, title, qty, price FROM ${DB}.gadgets ORDER BY id` });
    assert.deepEqual(rows.rows, [
      { id: 1, title: 'bolt', qty: 5, price: null },
      { id: 2, title: 'nut', qty: 7, price: null },
    ]);

    // MariaDB lists the primary key in the indexes panel.
    await page.click('[data-action="panel-indexes"]');
    await page.waitForSelector('[data-test="indexes-table"] .badge-primary:has-text("PRIMARY")');
    await h.shot(page, 'table-editor-indexes.png');
    const relevant = h.consoleErrors.filter((e) => !/favicon|net::ERR_ABORTED|Command \S+ not found/.test(e));
    assert.deepEqual(relevant, []);
    dropMariaDb(DB);
  },
);

test(
  'PostgreSQL: create a table in the editor, fill it, alter it; the rows survive',
  { skip: missing ?? (postgres ? false : 'skipped: no PostgreSQL test server'), timeout: 180000 },
  async () => {
    const setup = await h.newWindow('/', 'setup');
    const base = { dbType: 'postgreSQL', host: postgres.host, port: postgres.port, user: postgres.user, password: postgres.password };
    const admin = await addConnection(h, setup, { ...base, name: 'Tedit Pg Admin', database: postgres.database });
    await h.invoke(setup, 'connect', { config: { id: admin, name: 'Tedit Pg Admin', ...base, database: postgres.database } });
    await h.invoke(setup, 'execute_query', { id: admin, query: `DROP DATABASE IF EXISTS ${DB} WITH (FORCE)` });
    await h.invoke(setup, 'execute_query', { id: admin, query: `CREATE DATABASE ${DB}` });
    await h.invoke(setup, 'disconnect', { id: admin });
    const id = await addConnection(h, setup, { ...base, name: 'Tedit Pg', database: DB });
    await h.invoke(setup, 'connect', { config: { id, name: 'Tedit Pg', ...base, database: DB } });
    await h.invoke(setup, 'execute_query', { id, query: 'CREATE TABLE public.seed (id int PRIMARY KEY)' });
    await h.invoke(setup, 'disconnect', { id });
    await setup.close();

    // The tree holds the database, then its schemas, then the categories.
    const page = await h.newWindow('/', 'main');
    await page.waitForSelector('[data-connection="Tedit Pg"]');
    await page.click('[data-connection="Tedit Pg"]');
    await page.waitForSelector('.conn-row[data-connection="Tedit Pg"] .live-dot');
    await page.click(`.tree-row[data-node="${DB}"]`);
    await page.click('.tree-row[data-node="public"]');
    await page.click('.tree-row[data-node="Tables"]');
    await page.click('.tree-row[data-node="Tables"]', { button: 'right' });
    await page.click('.side-menu .menu-entry:has-text("Create Table")');
    await page.waitForSelector('[data-test="table-editor"][data-mode="create"]');
    await createGadgets(page);

    const created = await h.invoke(page, 'get_table_definition', { id, tableName: 'gadgets', schema: 'public' });
    assert.deepEqual(
      created.columns.map((c) => [c.name, c.dataType, c.length ?? null, c.isPrimaryKey, c.isAutoIncrement, c.isNullable]),
      [
        ['id', 'integer', null, true, true, false],
        ['label', 'character varying', '255', false, false, true],
        ['qty', 'integer', null, false, false, true],
      ],
    );
    await h.invoke(page, 'execute_query', { id, query: "INSERT INTO public.gadgets (label, qty) VALUES ('bolt', 5), ('nut', 7)" });

    await alterGadgets(page, 'table-editor-postgres.png');
    const altered = await h.invoke(page, 'get_table_definition', { id, tableName: 'gadgets', schema: 'public' });
    assert.deepEqual(
      altered.columns.map((c) => [c.name, c.dataType, c.length ?? null]),
      [
        ['id', 'integer', null],
        ['title', 'character varying', '255'],
        ['qty', 'bigint', null],
        ['price', 'numeric', '10,2'],
      ],
    );
    assert.equal(altered.columns[0].isAutoIncrement, true);
    const rows = await h.invoke(page, 'execute_query', { id, query: 'SELECT id, title, qty, price FROM public.gadgets ORDER BY id' });
    assert.deepEqual(rows.rows, [
      { id: 1, title: 'bolt', qty: 5, price: null },
      { id: 2, title: 'nut', qty: 7, price: null },
    ]);

    // PostgreSQL cannot place a column: the editor says so under the grid and
    // offers no place between the table's own columns for a new one.
    await page.click('[data-action="add-column"]');
    assert.match(await page.innerText('[data-test="column-places-note"]'), /added after the existing ones/);
    assert.equal(await row(page, 4).locator('[data-action="move-up"]').isDisabled(), true);
    assert.equal(await row(page, 1).locator('[data-action="move-down"]').isDisabled(), true);
    await h.shot(page, 'table-editor-postgres-places.png');
    const relevant = h.consoleErrors.filter((e) => !/favicon|net::ERR_ABORTED|Command \S+ not found/.test(e));
    assert.deepEqual(relevant, []);
    await page.close();
    dropPostgresDb(DB);
  },
);
