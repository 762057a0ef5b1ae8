// End-to-end tests of the routine and view editors through the real back end:
// write, save, reopen and save again stored procedures, functions and views on
// MariaDB (in a database of its own), and views on SQLite, checking each save with
// the read commands and by running the saved objects.
//
// Tabs are opened through the tabs store, as the object tree and the routine
// list do; the text is typed into the real code editor.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { addConnection, dropPostgresDb, missing, mysql, ownDatabase, postgres, startHarness } from './harness.mjs';

if (missing) console.log(`# e2e ${missing}`);

// The same name on both servers.
const DB = ownDatabase(import.meta.url);
let h;
let page;

before(async () => {
  if (missing) return;
  h = await startHarness();
  page = await h.newWindow('/', 'main');
  await page.waitForSelector('.welcome');
});

after(async () => {
  await h?.stop();
});

/** Runs a store action in the page: `pinia._s.get(store)[action](...args)`. */
function store(name, action, ...args) {
  return page.evaluate(
    async ([n, a, xs]) => {
      const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
      const s = pinia._s.get(n);
      const r = await s[a](...xs);
      return r === undefined ? null : JSON.parse(JSON.stringify(r));
    },
    [name, action, args],
  );
}

/** A snapshot of one tab of the tabs store. */
function tabState(id) {
  return page.evaluate((tabId) => {
    const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
    const t = pinia._s.get('tabs').tabs.find((x) => x.id === tabId);
    return t ? JSON.parse(JSON.stringify(t)) : null;
  }, id);
}

function addTab(tab) {
  return store('tabs', 'addTab', tab);
}

const sql = (id, query) => h.invoke(page, 'execute_query', { id, query });

/** The editor of the active tab: its root element selector. */
function editorOf(kind, tabId) {
  return `[data-test="${kind}-editor"][data-tab="${tabId}"]`;
}

/** Replaces the whole text of the code editor in that view, as typing would. */
async function typeText(root, text) {
  await page.click(`${root} .monaco-editor .view-lines`);
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  await page.keyboard.insertText(text);
}

async function expectToast(text) {
  await page.waitForSelector(`.toast:has-text(${JSON.stringify(text)})`, { timeout: 15000 });
}

async function waitSaved(root) {
  await page.waitForSelector(`${root} [data-action="save"]:not(:has-text("Saving..."))`);
}

async function connectNew(config) {
  const id = await addConnection(h, page, config);
  await store('connections', 'loadConnections');
  await store('connections', 'connect', id);
  return id;
}

test(
  'MariaDB: write, save, reopen and re-save a procedure, a function and a view',
  { skip: missing ?? (mysql ? false : 'no MariaDB settings'), timeout: 180000 },
  async () => {
    const id = await connectNew({
      name: 'Maria',
      dbType: 'mySQL',
      host: mysql.host,
      port: mysql.port,
      user: mysql.user,
      password: mysql.password,
      database: mysql.database,
    });
    await sql(id, `DROP DATABASE IF EXISTS ${DB}`);
    await sql(id, `CREATE DATABASE ${DB}`);
    await sql(id, `CREATE TABLE ${DB}.items (id INT PRIMARY KEY, price DECIMAL(10,2) NOT NULL)`);
    await sql(id, `INSERT INTO ${DB}.items VALUES (1, 5.00), (2, 12.50)`);

    // A new procedure, in a routine tab that names no routine yet.
    await addTab({ id: 'routine-new-proc', title: 'New Routine', type: 'routine_editor', connectionId: id, database: DB });
    const proc = editorOf('routine', 'routine-new-proc');
    await page.waitForSelector(`${proc} .monaco-editor`);
    assert.equal((await page.textContent(`${proc} [data-test="location"]`)).trim(), DB);
    assert.equal(await page.isDisabled(`${proc} [data-action="save"]`), true);
    // No indentation: the code editor keeps a line's indentation on the next one.
    const procText =
      'CREATE PROCEDURE add_item(IN p_id INT, IN p_price DECIMAL(10,2))\nBEGIN\nINSERT INTO items VALUES (p_id, p_price);\nEND';
    await typeText(proc, procText);
    assert.deepEqual((await tabState('routine-new-proc')).content, procText);
    assert.equal((await tabState('routine-new-proc')).isDirty, true);
    await page.click(`${proc} [data-action="save"]`);
    await expectToast('PROCEDURE "add_item" saved successfully.');
    await waitSaved(proc);
    let tab = await tabState('routine-new-proc');
    assert.equal(tab.isDirty, false);
    assert.equal(tab.title, 'add_item');
    assert.equal(await page.isDisabled(`${proc} [data-action="save"]`), true);

    const list = await h.invoke(page, 'get_routine_list', { id, catalog: DB });
    const names = list.rows.map((r) => Object.values(r).join('|'));
    assert.ok(
      names.some((n) => n.includes('add_item')),
      `routine list: ${JSON.stringify(list.rows)}`,
    );
    let def = await h.invoke(page, 'get_routine_definition', { id, name: 'add_item', routineType: 'PROCEDURE', catalog: DB });
    assert.match(def.definition, /INSERT INTO items VALUES \(p_id, p_price\)/);
    await sql(id, `CALL ${DB}.add_item(3, 7.25)`);
    let rows = (await sql(id, `SELECT COUNT(*) AS n FROM ${DB}.items`)).rows;
    assert.equal(Number(rows[0].n), 3);

    // A new function, saved with Ctrl+S.
    await addTab({ id: 'routine-new-func', title: 'New Routine', type: 'routine_editor', connectionId: id, database: DB });
    const func = editorOf('routine', 'routine-new-func');
    await page.waitForSelector(`${func} .monaco-editor`);
    await typeText(func, 'CREATE FUNCTION with_tax(p DECIMAL(10,2)) RETURNS DECIMAL(10,2) DETERMINISTIC\nRETURN p * 1.10');
    await page.keyboard.press('Control+s');
    await expectToast('FUNCTION "with_tax" saved successfully.');
    await waitSaved(func);
    rows = (await sql(id, `SELECT ${DB}.with_tax(100) AS v`)).rows;
    assert.equal(String(rows[0].v), '110.00');

    // Reopen the function as the object tree does (lower-case type) and edit it.
    await store('tabs', 'editRoutine', id, 'with_tax', 'function', DB);
    const tabs = await page.evaluate(
      () => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('tabs').activeTabId,
    );
    const edit = editorOf('routine', tabs);
    await page.waitForSelector(`${edit} .view-lines:has-text("RETURN")`);
    assert.equal((await page.textContent(`${edit} [data-test="object-badge"]`)).trim(), 'function');
    await page.waitForTimeout(300);
    await h.shot(page, 'routine-editor.png');
    def = await h.invoke(page, 'get_routine_definition', { id, name: 'with_tax', routineType: 'function', catalog: DB });
    await typeText(edit, def.definition.replace('1.10', '1.20'));
    await page.click(`${edit} [data-action="save"]`);
    await expectToast('function "with_tax" saved successfully.');
    await waitSaved(edit);
    rows = (await sql(id, `SELECT ${DB}.with_tax(100) AS v`)).rows;
    assert.equal(String(rows[0].v), '120.00');

    // A text the server rejects: banner and failure toast, the old function stays.
    await typeText(edit, 'CREATE FUNCTION with_tax(p DECIMAL(10,2)) RETURNS DECIMAL(10,2) RETURN p * * 2');
    await page.click(`${edit} [data-action="save"]`);
    await page.waitForSelector(`${edit} [data-test="error-banner"]`);
    const banner = await page.textContent(`${edit} [data-test="error-banner"]`);
    assert.match(banner, /Failed to create routine: .*The original routine was restored\./s);
    await expectToast('Failed to save routine: Failed to create routine:');
    assert.equal((await tabState(tabs)).isDirty, true);
    rows = (await sql(id, `SELECT ${DB}.with_tax(100) AS v`)).rows;
    assert.equal(String(rows[0].v), '120.00');

    // A new routine whose text names an existing one is refused before anything is dropped.
    await addTab({ id: 'routine-clash', title: 'New Routine', type: 'routine_editor', connectionId: id, database: DB });
    const clash = editorOf('routine', 'routine-clash');
    await page.waitForSelector(`${clash} .monaco-editor`);
    await typeText(clash, 'CREATE FUNCTION with_tax(p INT) RETURNS INT RETURN 0');
    await page.click(`${clash} [data-action="save"]`);
    await page.waitForSelector(`${clash} [data-test="error-banner"]:has-text("already exists")`);
    rows = (await sql(id, `SELECT ${DB}.with_tax(100) AS v`)).rows;
    assert.equal(String(rows[0].v), '120.00');

    // A view: created new, checked, reopened and saved again.
    await addTab({ id: 'view-new', title: 'New View', type: 'view_editor', connectionId: id, database: DB });
    const view = editorOf('view', 'view-new');
    await page.waitForSelector(`${view} .monaco-editor`);
    assert.equal((await page.textContent(`${view} [data-test="object-badge"]`)).trim(), 'VIEW');
    await typeText(view, 'CREATE VIEW cheap_items AS SELECT id, price FROM items WHERE price < 10');
    await page.click(`${view} [data-action="save"]`);
    await expectToast('View "cheap_items" saved successfully.');
    await waitSaved(view);
    const vdef = await h.invoke(page, 'get_view_definition', { id, name: 'cheap_items', catalog: DB });
    assert.match(vdef.definition, /cheap_items/);
    rows = (await sql(id, `SELECT COUNT(*) AS n FROM ${DB}.cheap_items`)).rows;
    assert.equal(Number(rows[0].n), 2);

    await store('tabs', 'editView', id, 'cheap_items', DB);
    const vid = await page.evaluate(
      () => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('tabs').activeTabId,
    );
    const vedit = editorOf('view', vid);
    await page.waitForSelector(`${vedit} .view-lines:has-text("cheap_items")`);
    await typeText(vedit, vdef.definition.replace('< 10', '< 100'));
    await page.keyboard.press('Control+s');
    await expectToast('View "cheap_items" saved successfully.');
    await waitSaved(vedit);
    rows = (await sql(id, `SELECT COUNT(*) AS n FROM ${DB}.cheap_items`)).rows;
    assert.equal(Number(rows[0].n), 3);

    await sql(id, `DROP DATABASE IF EXISTS ${DB}`);
  },
);

test('SQLite: edit a view and create a new one, saving each twice', { skip: missing ?? false, timeout: 120000 }, async () => {
  const file = path.join(h.work, 'shop.db');
  execFileSync('sqlite3', [
    file,
    `CREATE TABLE orders(id INTEGER PRIMARY KEY, total REAL);
     INSERT INTO orders(total) VALUES (50), (150), (250);
     CREATE VIEW big_orders AS SELECT * FROM orders WHERE total > 100;`,
  ]);
  const id = await connectNew({ name: 'Shop', dbType: 'sqlite', host: file });

  await store('tabs', 'editView', id, 'big_orders');
  const vid = await page.evaluate(
    () => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('tabs').activeTabId,
  );
  const root = editorOf('view', vid);
  await page.waitForSelector(`${root} .view-lines:has-text("big_orders")`);
  let def = await h.invoke(page, 'get_view_definition', { id, name: 'big_orders' });
  await typeText(root, def.definition.replace('> 100', '> 200'));
  await page.click(`${root} [data-action="save"]`);
  await expectToast('View "big_orders" saved successfully.');
  await waitSaved(root);
  def = await h.invoke(page, 'get_view_definition', { id, name: 'big_orders' });
  assert.match(def.definition, /> 200/);
  let rows = (await sql(id, 'SELECT COUNT(*) AS n FROM big_orders')).rows;
  assert.equal(Number(rows[0].n), 1);

  // A text SQLite rejects leaves the old view as it was.
  await typeText(root, 'CREATE VIEW big_orders AS SELEC * FROM orders');
  await page.click(`${root} [data-action="save"]`);
  await page.waitForSelector(`${root} [data-test="error-banner"]`);
  await expectToast('Failed to save view:');
  rows = (await sql(id, 'SELECT COUNT(*) AS n FROM big_orders')).rows;
  assert.equal(Number(rows[0].n), 1);

  // A new view, then saved once more under the name it took on.
  await addTab({ id: 'view-new-lite', title: 'New View', type: 'view_editor', connectionId: id });
  const fresh = editorOf('view', 'view-new-lite');
  await page.waitForSelector(`${fresh} .monaco-editor`);
  await typeText(fresh, 'CREATE VIEW small_orders AS SELECT id FROM orders WHERE total < 100');
  await page.click(`${fresh} [data-action="save"]`);
  await expectToast('View "small_orders" saved successfully.');
  await waitSaved(fresh);
  assert.equal((await tabState('view-new-lite')).title, 'View: small_orders');
  rows = (await sql(id, 'SELECT COUNT(*) AS n FROM small_orders')).rows;
  assert.equal(Number(rows[0].n), 1);
  await typeText(fresh, 'CREATE VIEW small_orders AS SELECT id FROM orders WHERE total < 200');
  await page.keyboard.press('Control+s');
  await page.waitForFunction(() => document.querySelectorAll('.toast').length >= 1);
  await waitSaved(fresh);
  assert.equal(await page.isVisible(`${fresh} [data-test="error-banner"]`), false);
  rows = (await sql(id, 'SELECT COUNT(*) AS n FROM small_orders')).rows;
  assert.equal(Number(rows[0].n), 2);
  assert.match((await h.invoke(page, 'get_view_definition', { id, name: 'small_orders' })).definition, /< 200/);

  // Format goes through the application's SQL formatter; the edit counts as typing.
  await typeText(fresh, 'create view small_orders as select id from orders where total < 200');
  await page.click(`${fresh} [data-action="format"]`);
  await page.waitForFunction(() => {
    const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
    return /SELECT/.test(pinia._s.get('tabs').tabs.find((t) => t.id === 'view-new-lite')?.content ?? '');
  });
  assert.equal((await tabState('view-new-lite')).isDirty, true);

  // With a cached schema list, an unknown column gets a warning marker.
  await h.invoke(page, 'refresh_schema_cache', { id });
  await addTab({ id: 'view-lint-lite', title: 'New View', type: 'view_editor', connectionId: id });
  const linted = editorOf('view', 'view-lint-lite');
  await page.waitForSelector(`${linted} .monaco-editor`);
  await typeText(linted, 'CREATE VIEW bad AS SELECT totl FROM orders');
  await page.waitForSelector(`${linted} .squiggly-warning`, { timeout: 5000 });

  // SQLite has no stored routines: the routine editor shows the driver's answer.
  await store('tabs', 'editRoutine', id, 'nothing', 'procedure');
  const rid = await page.evaluate(
    () => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('tabs').activeTabId,
  );
  await page.waitForSelector(`${editorOf('routine', rid)} [data-test="error-banner"]`);
  await h.shot(page, 'routine-editor-sqlite.png');
});

test(
  'PostgreSQL: write and save a function and a view, reopen the view and save it again',
  { skip: missing ?? (postgres ? false : 'no PostgreSQL settings'), timeout: 180000 },
  async () => {
    const base = { dbType: 'postgreSQL', host: postgres.host, port: postgres.port, user: postgres.user, password: postgres.password };
    const admin = await connectNew({ name: 'Pg Admin', ...base, database: postgres.database });
    await sql(admin, `DROP DATABASE IF EXISTS ${DB} WITH (FORCE)`);
    await sql(admin, `CREATE DATABASE ${DB}`);
    const id = await connectNew({ name: 'Pg Routines', ...base, database: DB });
    await sql(id, 'CREATE TABLE items (id int PRIMARY KEY, price numeric(10,2) NOT NULL)');
    await sql(id, 'INSERT INTO items VALUES (1, 5.00), (2, 12.50), (3, 50.00)');

    await addTab({ id: 'pg-func', title: 'New Routine', type: 'routine_editor', connectionId: id, database: DB });
    const func = editorOf('routine', 'pg-func');
    await page.waitForSelector(`${func} .monaco-editor`);
    await typeText(func, 'CREATE FUNCTION with_tax(p numeric) RETURNS numeric LANGUAGE sql AS $$ SELECT p * 1.10 $$');
    await page.click(`${func} [data-action="save"]`);
    await expectToast('saved successfully.');
    await waitSaved(func);
    let rows = (await sql(id, 'SELECT with_tax(100) AS v')).rows;
    assert.equal(String(rows[0].v), '110.00');
    const def = await h.invoke(page, 'get_routine_definition', { id, name: 'with_tax', routineType: 'function', schema: 'public' });
    assert.match(def.definition, /CREATE OR REPLACE FUNCTION public\.with_tax\(p numeric\)/);

    await addTab({ id: 'pg-view', title: 'New View', type: 'view_editor', connectionId: id, database: DB });
    const view = editorOf('view', 'pg-view');
    await page.waitForSelector(`${view} .monaco-editor`);
    await typeText(view, 'CREATE VIEW cheap_items AS SELECT id, price FROM items WHERE price < 10');
    await page.click(`${view} [data-action="save"]`);
    await expectToast('View "cheap_items" saved successfully.');
    await waitSaved(view);
    rows = (await sql(id, 'SELECT COUNT(*) AS n FROM cheap_items')).rows;
    assert.equal(Number(rows[0].n), 1);

    const vdef = await h.invoke(page, 'get_view_definition', { id, name: 'cheap_items', schema: 'public' });
    assert.match(vdef.definition, /^CREATE OR REPLACE VIEW "public"\."cheap_items" AS\n/);
    await store('tabs', 'editView', id, 'cheap_items', DB);
    const vid = await page.evaluate(
      () => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('tabs').activeTabId,
    );
    const vedit = editorOf('view', vid);
    await page.waitForSelector(`${vedit} .view-lines:has-text("cheap_items")`);
    await typeText(vedit, vdef.definition.replace('< 10', '< 20'));
    await page.keyboard.press('Control+s');
    await expectToast('View "cheap_items" saved successfully.');
    await waitSaved(vedit);
    rows = (await sql(id, 'SELECT COUNT(*) AS n FROM cheap_items')).rows;
    assert.equal(Number(rows[0].n), 2);
    dropPostgresDb(DB);
  },
);
