// End-to-end tests of the table and routine lists against the real back end:
// open a database's table list from the object tree, filter and select, open a
// table's data, and empty and drop tables through the confirmation dialog, then
// check in the database itself that it really happened. On MariaDB also the
// routine list with a procedure and a function, opening one in its editor.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { addConnection, dropPostgresDb, missing, mysql, ownDatabase, postgres, startHarness, pageStore as store } from './harness.mjs';

const DB = ownDatabase(import.meta.url);

if (missing) console.log(`# e2e ${missing}`);

let h;

before(async () => {
  if (missing) return;
  h = await startHarness();
});

after(async () => {
  await h?.stop();
});

const activeTab = (page) => store(page, 'tabs', (s) => JSON.parse(JSON.stringify(s.tabs.find((t) => t.id === s.activeTabId) ?? null)));
const listRow = (name) => `[data-test="table-list"] tr.tl-row[data-table="${name.replace(/["\\]/g, '\\$&')}"]`;

async function rowNames(page) {
  return page.$$eval('[data-test="table-list"] tr.tl-row', (rows) => rows.map((r) => r.getAttribute('data-table')));
}

/** Opens the main window, connects the named connection and opens the list of its database node. */
async function openTableList(name, dbNode) {
  const page = await h.newWindow('/', 'main');
  await page.waitForSelector(`[data-connection="${name}"]`);
  await page.click(`[data-connection="${name}"]`);
  await page.waitForSelector('.conn-row .live-dot');
  await page.click(`.tree-row[data-node="${dbNode}"]`);
  await page.waitForSelector('[data-test="table-list"] tr.tl-row');
  return page;
}

/** Drops or empties through the dialog and waits for the toast. */
async function confirmAndWait(page, toast) {
  await page.waitForSelector('.confirm-card');
  await page.click('.confirm-ok');
  await page.waitForSelector(`.toast:has-text(${JSON.stringify(toast)})`);
}

test(
  'SQLite: the table list opens, filters, opens a table, empties and drops through the dialog',
  { skip: missing ?? false, timeout: 120000 },
  async () => {
    const dbPath = path.join(h.work, 'lists.db');
    const sqlite = (sql) => execFileSync('sqlite3', [dbPath, sql], { encoding: 'utf8' }).trim();
    sqlite(`CREATE TABLE customers(id INTEGER PRIMARY KEY, name TEXT);
          CREATE TABLE orders(id INTEGER PRIMARY KEY, total REAL);
          CREATE TABLE orders_archive(id INTEGER PRIMARY KEY, total REAL);
          CREATE TABLE "we""ird <b>x</b>"(id INTEGER PRIMARY KEY);
          CREATE TABLE logs(id INTEGER PRIMARY KEY, msg TEXT);
          INSERT INTO customers(name) VALUES ('Ada'), ('Linus');
          INSERT INTO orders(total) VALUES (1), (2), (3);
          INSERT INTO logs(msg) VALUES ('a'), ('b');`);
    const setup = await h.newWindow('/', 'setup');
    await addConnection(h, setup, { name: 'ListsLite', dbType: 'sqlite', host: dbPath });
    await setup.close();

    const page = await openTableList('ListsLite', 'Default');
    assert.equal(await page.getAttribute('[data-test="table-list"]', 'data-kind'), 'sqlite');
    assert.deepEqual((await rowNames(page)).sort(), ['customers', 'logs', 'orders', 'orders_archive', 'we"ird <b>x</b>'].sort());
    assert.equal(await page.textContent('[data-test="connection-name"]'), 'ListsLite');

    // Filter, then clear it again.
    await page.fill('[data-test="table-filter"]', 'ORD');
    assert.deepEqual(await rowNames(page), ['orders', 'orders_archive']);
    assert.equal((await page.textContent('[data-test="table-list-footer"]')).trim(), '2 tables (filtered)');
    await page.fill('[data-test="table-filter"]', '');

    // Select two tables; the footer counts them.
    await page.click(listRow('customers'));
    await page.click(listRow('orders'), { modifiers: ['Control'] });
    assert.match(await page.textContent('[data-test="table-list-footer"]'), /· 2 selected$/);
    await h.shot(page, 'table-list.png');

    // Double click opens the table's data in a table_data tab.
    await page.dblclick(listRow('customers'));
    await page.waitForSelector('.tab-item.active:has-text("customers")');
    const dataTab = await activeTab(page);
    assert.equal(dataTab.type, 'table_data');
    assert.equal(dataTab.metadata.tableName, 'customers');
    await page.click('.tab-item:has-text("List:")');
    await page.waitForSelector(listRow('logs'));

    // Menu "Empty Table" on logs: the dialog, then the rows are really gone.
    await page.click(listRow('logs'), { button: 'right' });
    await page.click('[data-test="table-context-menu"] [data-action="empty"]');
    await page.waitForSelector('.confirm-card:has-text("Empty Table")');
    await confirmAndWait(page, 'Table "logs" emptied.');
    assert.equal(sqlite('SELECT COUNT(*) FROM logs'), '0');

    // Menu "Drop Table" on the table whose name holds a quote and markup: the
    // dialog shows the markup as text, and the quoted statement drops exactly it.
    const weird = 'we"ird <b>x</b>';
    await page.click(listRow(weird), { button: 'right' });
    await page.click('[data-test="table-context-menu"] [data-action="drop"]');
    await page.waitForSelector('.confirm-card .confirm-name');
    assert.equal(await page.textContent('.confirm-card .confirm-name'), weird);
    assert.equal(await page.$$eval('.confirm-card .confirm-body b', (b) => b.length), 0);
    await h.shot(page, 'table-list-confirm.png');
    await confirmAndWait(page, `Table "${weird}" dropped.`);
    await page.waitForFunction((n) => !document.querySelector(`tr.tl-row[data-table='${n}']`), weird);

    // Toolbar "Drop Table" on two selected tables.
    await page.click(listRow('orders'));
    await page.click(listRow('orders_archive'), { modifiers: ['Control'] });
    await page.click('[data-action="drop-selected"]');
    await page.waitForSelector('.confirm-card .confirm-name-list:has-text("orders, orders_archive")');
    await confirmAndWait(page, '2 table(s) dropped.');
    await page.waitForFunction(() => !document.querySelector("tr.tl-row[data-table='orders']"));
    assert.equal(
      sqlite("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name)"),
      'customers,logs',
    );
    // The list reloads after the drop: its rows are read once the reload shows them.
    await page.waitForSelector(listRow('customers'));
    assert.deepEqual((await rowNames(page)).sort(), ['customers', 'logs']);

    // The routine list of a SQLite file is empty.
    await store(page, 'tabs', (s, id) => s.openRoutineList(id, null, null), dataTab.connectionId);
    await page.waitForSelector('[data-test="routine-list"] tr.rl-empty:has-text("No routines found.")');
    assert.equal((await page.textContent('[data-test="routine-list-footer"]')).trim(), '0 routines');

    assert.deepEqual(
      h.consoleErrors.filter((e) => !/Failed to load resource|Command .* not found|query history|schema cache/.test(e)),
      [],
    );
    await page.close();
  },
);

test(
  'MariaDB: table list, empty and drop, and the routine list with a procedure and a function',
  { skip: missing ?? (mysql ? false : 'skipped: no MariaDB test server'), timeout: 180000 },
  async () => {
    const setup = await h.newWindow('/', 'setup');
    const base = { dbType: 'mySQL', host: mysql.host, port: mysql.port, user: mysql.user, password: mysql.password };
    const admin = await addConnection(h, setup, { ...base, name: 'Lists Admin', database: mysql.database });
    await h.invoke(setup, 'connect', { config: { id: admin, name: 'Lists Admin', ...base, database: mysql.database } });
    const run = (query) => h.invoke(setup, 'execute_query', { id: admin, query });
    for (const q of [
      `DROP DATABASE IF EXISTS ${DB}`,
      `CREATE DATABASE ${DB}`,
      `CREATE TABLE ${DB}.customers (id INT PRIMARY KEY AUTO_INCREMENT, name VARCHAR(20)) ENGINE=InnoDB`,
      `INSERT INTO ${DB}.customers (name) VALUES ('a'), ('b'), ('c')`,
      `CREATE TABLE ${DB}.\`odd\`\`name\` (id INT PRIMARY KEY) ENGINE=MyISAM`,
      `CREATE TABLE ${DB}.scratch (id INT PRIMARY KEY)`,
      `CREATE PROCEDURE ${DB}.add_customer(IN n VARCHAR(20)) INSERT INTO customers (name) VALUES (n)`,
      `CREATE FUNCTION ${DB}.customer_count() RETURNS INT READS SQL DATA RETURN (SELECT COUNT(*) FROM customers)`,
    ]) {
      await run(q);
    }
    await addConnection(h, setup, { ...base, name: 'Lists Maria', database: DB });

    const page = await openTableList('Lists Maria', DB);
    assert.equal(await page.getAttribute('[data-test="table-list"]', 'data-kind'), 'mySQL');
    assert.deepEqual((await rowNames(page)).sort(), ['customers', 'odd`name', 'scratch']);
    assert.equal(await page.textContent(`${listRow('odd`name')} .tl-badge`), 'MyISAM');
    await h.shot(page, 'table-list-mariadb.png');

    // Open one: a table_data tab on the right database.
    await page.dblclick(listRow('customers'));
    await page.waitForSelector('.tab-item.active:has-text("customers")');
    const dataTab = await activeTab(page);
    assert.equal(dataTab.type, 'table_data');
    assert.equal(dataTab.database, DB);
    await page.click('.tab-item:has-text("List:")');
    await page.waitForSelector(listRow('customers'));

    // Toolbar "Empty Table" on customers.
    await page.click(listRow('customers'));
    await page.click('[data-action="empty-selected"]');
    await page.waitForSelector('.confirm-card:has-text("Delete ALL rows from \\"customers\\"?")');
    await confirmAndWait(page, '1 table(s) emptied.');
    const count = await run(`SELECT COUNT(*) AS n FROM ${DB}.customers`);
    assert.equal(Number(count.rows[0].n), 0);

    // Menu "Drop Table" on the table with a backtick in its name.
    await page.click(listRow('odd`name'), { button: 'right' });
    await page.click('[data-test="table-context-menu"] [data-action="drop"]');
    await page.waitForSelector('.confirm-card .confirm-name:has-text("odd`name")');
    await confirmAndWait(page, 'Table "odd`name" dropped.');
    await page.waitForFunction(() => !document.querySelector("tr.tl-row[data-table='odd`name']"));
    const left = await run(`SELECT table_name AS t FROM information_schema.tables WHERE table_schema = '${DB}' ORDER BY 1`);
    assert.deepEqual(
      left.rows.map((r) => r.t ?? r.T ?? r.TABLE_NAME),
      ['customers', 'scratch'],
    );

    // The routine list, from the tree's Procedures node.
    await page.click('.tree-row[data-node="Procedures"]');
    await page.waitForSelector('[data-test="routine-list"] tr.rl-row');
    const routines = await page.$$eval('[data-test="routine-list"] tr.rl-row', (rows) =>
      rows.map((r) => r.getAttribute('data-routine')).sort(),
    );
    assert.deepEqual(routines, ['add_customer', 'customer_count']);
    const heads = await page.$$eval('[data-test="routine-list"] th', (th) => th.map((x) => x.textContent.trim()));
    assert.deepEqual(heads, ['Name', 'Type', 'Return Type', 'Created At', 'Modified At', 'Comment']);
    await page.fill('[data-test="routine-filter"]', 'count');
    assert.equal((await page.textContent('[data-test="routine-list-footer"]')).trim(), '1 routines (filtered from 2)');
    await h.shot(page, 'routine-list.png');
    await page.dblclick('[data-test="routine-list"] tr.rl-row[data-routine="customer_count"]');
    await page.waitForFunction(() => {
      const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
      const s = pinia._s.get('tabs');
      return s.tabs.find((t) => t.id === s.activeTabId)?.type === 'routine_editor';
    });
    const routineTab = await activeTab(page);
    assert.equal(routineTab.metadata.name, 'customer_count');
    assert.equal(routineTab.metadata.routineType, 'FUNCTION');
    assert.equal(routineTab.database, DB);

    await run(`DROP DATABASE IF EXISTS ${DB}`);
    await setup.close();
    await page.close();
  },
);

test(
  "PostgreSQL: the schema's table list empties, truncates and drops through the dialog",
  { skip: missing ?? (postgres ? false : 'skipped: no PostgreSQL test server'), timeout: 180000 },
  async () => {
    const setup = await h.newWindow('/', 'setup');
    const base = { dbType: 'postgreSQL', host: postgres.host, port: postgres.port, user: postgres.user, password: postgres.password };
    const admin = await addConnection(h, setup, { ...base, name: 'Lists Pg Admin', database: postgres.database });
    await h.invoke(setup, 'connect', { config: { id: admin, name: 'Lists Pg Admin', ...base, database: postgres.database } });
    await h.invoke(setup, 'execute_query', { id: admin, query: `DROP DATABASE IF EXISTS ${DB} WITH (FORCE)` });
    await h.invoke(setup, 'execute_query', { id: admin, query: `CREATE DATABASE ${DB}` });
    const id = await addConnection(h, setup, { ...base, name: 'Lists Pg', database: DB });
    await h.invoke(setup, 'connect', { config: { id, name: 'Lists Pg', ...base, database: DB } });
    const run = (query) => h.invoke(setup, 'execute_query', { id, query });
    for (const q of [
      'CREATE SCHEMA shop',
      'CREATE TABLE shop.customers (id serial PRIMARY KEY, name varchar(20))',
      "INSERT INTO shop.customers (name) VALUES ('a'), ('b'), ('c')",
      'CREATE TABLE shop.orders (id serial PRIMARY KEY, note text)',
      "INSERT INTO shop.orders (note) VALUES ('x'), ('y')",
      'CREATE TABLE shop."odd""name" (id int PRIMARY KEY)',
      "COMMENT ON TABLE shop.customers IS 'who buys'",
    ]) {
      await run(q);
    }
    await h.invoke(setup, 'disconnect', { id });

    // The tree holds the database, then its schemas; a schema opens its list.
    const page = await h.newWindow('/', 'main');
    await page.waitForSelector('[data-connection="Lists Pg"]');
    await page.click('[data-connection="Lists Pg"]');
    await page.waitForSelector('.conn-row .live-dot');
    await page.click(`.tree-row[data-node="${DB}"]`);
    await page.click('.tree-row[data-node="shop"]');
    // Opening the database node opened a list of its own; the schema's is the one shown.
    const vis = (sel) => `${sel} >> visible=true`;
    await page.waitForSelector(vis(listRow('customers')));
    assert.equal(await page.getAttribute(vis('[data-test="table-list"]'), 'data-kind'), 'postgreSQL');
    const shown = await page.$$eval('[data-test="table-list"] tr.tl-row', (rows) =>
      rows.filter((r) => r.offsetParent !== null).map((r) => r.getAttribute('data-table')),
    );
    assert.deepEqual(shown.sort(), ['customers', 'odd"name', 'orders']);
    assert.match(await page.textContent(vis(listRow('customers'))), /who buys/);
    await h.shot(page, 'table-list-postgres.png');

    await page.click(vis(listRow('customers')));
    await page.click(vis('[data-action="empty-selected"]'));
    await confirmAndWait(page, '1 table(s) emptied.');
    assert.equal(Number((await run('SELECT COUNT(*) AS n FROM shop.customers')).rows[0].n), 0);

    await page.click(vis(listRow('orders')), { button: 'right' });
    await page.click(vis('[data-test="table-context-menu"] [data-action="truncate"]'));
    await confirmAndWait(page, 'Table "orders" truncated.');
    assert.equal(Number((await run('SELECT COUNT(*) AS n FROM shop.orders')).rows[0].n), 0);

    await page.click(vis(listRow('odd"name')), { button: 'right' });
    await page.click(vis('[data-test="table-context-menu"] [data-action="drop"]'));
    await confirmAndWait(page, 'Table "odd"name" dropped.');
    await page.waitForFunction(
      () =>
        ![...document.querySelectorAll('tr.tl-row')].some((r) => r.offsetParent !== null && r.getAttribute('data-table') === 'odd"name'),
    );
    const left = await run("SELECT table_name AS t FROM information_schema.tables WHERE table_schema = 'shop' ORDER BY 1");
    assert.deepEqual(
      left.rows.map((r) => r.t),
      ['customers', 'orders'],
    );
    await page.close();
    dropPostgresDb(DB);
  },
);
