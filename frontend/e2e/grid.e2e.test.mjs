// End-to-end tests of the result grid and the table data view against the real
// back end, on SQLite and on MariaDB: paging a table of more than one page,
// editing a cell (double click, type, Enter), NULL by Delete, a new row through
// Add Row and Save row, a 64-bit key next to its neighbour (9007199254740993
// beside ...992: the edit reaches that row only), and the HTML detail mode,
// which renders a cell under the page's content-security policy without
// running its script. Every write is checked in the database through
// execute_query, not only on screen.
//
// Each test starts from an empty session: the tabs of the tests before it
// would come back, connect their own connections in the background and grow
// their trees in the sidebar while this one clicks there (and their "items"
// tabs would answer its waits), a race the machine's speed decided. The tree
// is read within the test's own connection too.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import {
  addConnection,
  closeAllTabs,
  dropMariaDb,
  dropPostgresDb,
  mariadbSql,
  missing,
  mysql,
  ownDatabase,
  postgres,
  postgresSql,
  sessionRestored,
  startHarness,
  withToast,
} from './harness.mjs';

if (missing) console.log(`# e2e ${missing}`);

// The same name on both servers.
const DB = ownDatabase(import.meta.url);
let h;

const SCRIPT_CELL =
  '<b id="bold">bold</b><script>parent.__ran = 1; document.title = "ran"</script><img src="x" onerror="parent.__ran = 2">';

function seedSql(kind) {
  const bigKey = kind === 'sqlite' ? 'INTEGER PRIMARY KEY' : 'BIGINT PRIMARY KEY';
  const idType = kind === 'sqlite' ? 'INTEGER PRIMARY KEY' : 'INT PRIMARY KEY';
  const text = kind === 'mysql' ? 'VARCHAR(200)' : 'TEXT';
  const rows = [];
  for (let i = 1; i <= 1500; i++) rows.push(`(${i}, 'item ${i}', ${i % 17})`);
  return [
    `CREATE TABLE items (id ${idType}, name ${text}, qty INT, price NUMERIC(6,2))`,
    `INSERT INTO items (id, name, qty) VALUES ${rows.join(', ')}`,
    `CREATE TABLE big (id ${bigKey}, label ${text})`,
    // Out of key order: the grid shows the rows in key order on every server.
    `INSERT INTO big (id, label) VALUES (9007199254740992, 'even'), (9007199254740993, 'odd'), (1, '${SCRIPT_CELL.replace(/'/g, "''")}')`,
  ];
}

before(async () => {
  if (missing) return;
  h = await startHarness();
});

after(async () => {
  await h?.stop();
});

/** Rows of a statement run through the real command; cells as text so 64-bit keys stay exact. */
async function rowsOf(page, id, sql, database) {
  const text = await page.evaluate(
    ([i, q, d]) => window.__TARNWICK__.invoke('execute_query', { id: i, query: q, database: d }),
    [id, sql, database ?? null],
  );
  return JSON.parse(text).rows;
}

/** A tree row of `connName`'s own tree (the other connections have rows of the same names). */
const treeRow = (connName, node) => `.conn:has([data-connection="${connName}"]) .tree-row[data-node="${node}"]`;

async function openTable(page, connName, dbNode, table) {
  const tableRow = treeRow(connName, table);
  if (!(await page.isVisible(tableRow))) {
    if (!(await page.isVisible(treeRow(connName, dbNode)))) {
      await page.click(`[data-connection="${connName}"]`);
      await page.waitForSelector(treeRow(connName, dbNode));
    }
    await page.click(treeRow(connName, dbNode));
    await page.click(treeRow(connName, 'Tables'));
    await page.waitForSelector(tableRow);
  }
  await page.click(tableRow);
  await page.waitForSelector(`.tab-item.active:has-text("${table}")`);
}

const view = (page) => page.locator('.tab-view:visible [data-test="table-view"]');

async function cellOf(page, row, col) {
  return view(page).locator(`tr[data-row="${row}"] td[data-col="${col}"]`);
}

// What the engine stores for 1.234 typed into a NUMERIC(6,2) cell: SQLite's
// NUMERIC affinity keeps the number, the servers round it to the scale.
const STORED_PRICE = { sqlite: '1.234', mysql: '1.23', postgres: '1.23' };

// The code editor's chunk (script or style sheet), which a table needs only for the cell detail's JSON mode.
const isEditorAsset = (url) => /\/assets\/monaco-[^/]*\.(js|css)(\?.*)?$/.test(url);

async function runGridScenario({ page, id, connName, dbNode, database, shotName, textType = 'CHAR', kind }) {
  // The first table of the page's session shows its rows without fetching the code editor.
  const editorAsked = [];
  const onRequest = (r) => {
    if (isEditorAsset(r.url())) editorAsked.push(r.url());
  };
  page.on('request', onRequest);
  await openTable(page, connName, dbNode, 'items');
  const v = view(page);
  await v.locator('[data-test="row-count"]:has-text("1000 rows of 1,500")').waitFor();
  assert.deepEqual(editorAsked, [], 'the table view fetched the code editor before its rows were shown');
  assert.equal(await v.locator('[data-test="page-text"]').innerText(), 'Page 1 of 2');
  // 1000 rows are drawn windowed.
  assert.ok((await v.locator('tr.grid-row').count()) < 100);

  // Page 2 and back.
  await v.locator('[data-action="next-page"]').click();
  await v.locator('[data-test="row-count"]:has-text("500 rows of 1,500")').waitFor();
  assert.equal(await (await cellOf(page, 0, 0)).innerText(), '1001');
  assert.equal(await v.locator('[data-action="next-page"]').isDisabled(), true);
  await v.locator('[data-action="first-page"]').click();
  await v.locator('[data-test="row-count"]:has-text("1000 rows of 1,500")').waitFor();
  assert.equal(await (await cellOf(page, 0, 0)).innerText(), '1');

  // Edit a cell: double click, type, Enter.
  const nameCell = await cellOf(page, 0, 1);
  assert.equal(await nameCell.innerText(), 'item 1');
  await nameCell.dblclick();
  const editor = v.locator('[data-test="cell-editor"]');
  await editor.fill('edited one');
  await withToast(page, 'Cell updated successfully', () => editor.press('Enter'));
  assert.equal(await (await cellOf(page, 0, 1)).innerText(), 'edited one');
  assert.deepEqual(await rowsOf(page, id, 'SELECT name FROM items WHERE id = 1', database), [{ name: 'edited one' }]);

  // A number column.
  await (await cellOf(page, 4, 2)).dblclick();
  await editor.fill('99');
  await withToast(page, 'Cell updated successfully', () => editor.press('Enter'));
  assert.deepEqual(await rowsOf(page, id, 'SELECT qty FROM items WHERE id = 5', database), [{ qty: 99 }]);

  // The cell shows what the database stored, not what was typed.
  await (await cellOf(page, 2, 3)).dblclick();
  await editor.fill('1.234');
  await withToast(page, 'Cell updated successfully', () => editor.press('Enter'));
  assert.equal(await (await cellOf(page, 2, 3)).innerText(), STORED_PRICE[kind]);
  const [stored] = await rowsOf(page, id, `SELECT CAST(price AS ${textType}) AS p FROM items WHERE id = 3`, database);
  assert.equal(stored.p, STORED_PRICE[kind]);

  // NULL with Delete.
  await (await cellOf(page, 1, 1)).click();
  await withToast(page, 'Cell updated successfully', () => page.keyboard.press('Delete'));
  assert.equal(await (await cellOf(page, 1, 1)).innerText(), 'NULL');
  assert.deepEqual(await rowsOf(page, id, 'SELECT name FROM items WHERE id = 2', database), [{ name: null }]);

  // A new row: Add Row, type the key, then the name, Save row.
  await v.locator('[data-action="add-row"]').click();
  const pending = v.locator('tr[data-pending="0"]');
  await pending.locator('[data-test="cell-editor"]').fill('2000');
  await pending.locator('[data-test="cell-editor"]').press('Enter');
  await pending.locator('td[data-col="1"]').click();
  await pending.locator('[data-test="cell-editor"]').fill('brand new');
  await pending.locator('[data-test="cell-editor"]').press('Enter');
  assert.equal(await pending.locator('td[data-col="2"]').innerText(), '(null)');
  await withToast(page, 'Row inserted successfully', () => pending.locator('[data-action="save-row"]').click());
  await pending.waitFor({ state: 'detached' });
  // The footer's total counts the new row.
  await v.locator('[data-test="row-count"]:has-text("1000 rows of 1,501")').waitFor();
  assert.deepEqual(await rowsOf(page, id, 'SELECT id, name, qty FROM items WHERE id = 2000', database), [
    { id: 2000, name: 'brand new', qty: null },
  ]);

  // The 64-bit key next to its neighbour.
  await openTable(page, connName, dbNode, 'big');
  const bv = view(page);
  await bv.locator('[data-test="row-count"]:has-text("3 rows")').waitFor();
  const ids = await bv.locator('td[data-col="0"]').allInnerTexts();
  assert.deepEqual(ids, ['1', '9007199254740992', '9007199254740993']);
  const oddLabel = bv.locator('tr[data-row="2"] td[data-col="1"]');
  assert.equal(await oddLabel.innerText(), 'odd');
  await oddLabel.dblclick();
  await bv.locator('[data-test="cell-editor"]').fill('odd changed');
  await withToast(page, 'Cell updated successfully', () => bv.locator('[data-test="cell-editor"]').press('Enter'));
  assert.deepEqual(await rowsOf(page, id, `SELECT CAST(id AS ${textType}) AS k, label FROM big WHERE id > 1 ORDER BY id`, database), [
    { k: '9007199254740992', label: 'even' },
    { k: '9007199254740993', label: 'odd changed' },
  ]);
  // NULL on that row by Delete, and the neighbour keeps its value.
  await oddLabel.click();
  await withToast(page, 'Cell updated successfully', () => page.keyboard.press('Delete'));
  assert.deepEqual(await rowsOf(page, id, `SELECT CAST(id AS ${textType}) AS k, label FROM big WHERE id > 1 ORDER BY id`, database), [
    { k: '9007199254740992', label: 'even' },
    { k: '9007199254740993', label: null },
  ]);

  // The HTML detail mode renders the markup and runs none of its script.
  assert.deepEqual(editorAsked, [], 'the grid fetched the code editor before the cell detail was opened');
  await bv.locator('tr[data-row="0"] td[data-col="1"]').click();
  await bv.locator('[data-action="toggle-text"]').click();
  await bv.locator('[data-test="cell-detail"]').waitFor();
  assert.match(await bv.locator('[data-test="cell-detail"]').innerText(), /Cell Detail: label/);
  // The JSON mode shows the cell in the code editor, which the open detail has loaded.
  await bv.locator('tr[data-row="1"] td[data-col="0"]').click();
  await bv.locator('[data-mode="json"]').click();
  await bv.locator('[data-test="detail-json"] .monaco-editor .view-lines:has-text("9007199254740992")').waitFor();
  assert.ok(editorAsked.length > 0, 'the JSON mode showed an editor that was never fetched');
  page.off('request', onRequest);
  await bv.locator('tr[data-row="0"] td[data-col="1"]').click();
  await bv.locator('[data-mode="html"]').click();
  const iframe = bv.locator('iframe[data-test="detail-html"]');
  assert.equal(await iframe.getAttribute('sandbox'), '');
  const frame = await (await iframe.elementHandle()).contentFrame();
  await frame.waitForSelector('#bold');
  assert.equal(await frame.locator('#bold').innerText(), 'bold');
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => window.__ran ?? null), null);
  assert.equal(await frame.evaluate(() => document.title), '');
  await page.waitForTimeout(200);
  if (shotName) await h.shot(page, shotName);
}

test('SQLite: page, edit, NULL, new row, 64-bit key, HTML detail', { skip: missing ?? false, timeout: 120000 }, async () => {
  const dbPath = path.join(h.work, 'grid.db');
  execFileSync('sqlite3', [dbPath, seedSql('sqlite').join(';\n') + ';']);
  const page = await h.newWindow('/', 'main');
  await page.waitForSelector('.sidebar');
  const id = await addConnection(h, page, { name: 'GridLite', dbType: 'sqlite', host: dbPath });
  await closeAllTabs(page);
  await page.reload();
  await sessionRestored(page);
  await page.waitForSelector('[data-connection="GridLite"]');
  await page.click('[data-connection="GridLite"]');
  await page.waitForSelector(treeRow('GridLite', 'Default'));
  await runGridScenario({ page, id, connName: 'GridLite', dbNode: 'Default', database: null, shotName: 'grid.png', kind: 'sqlite' });
  // Back on the first table, the grid with its edits, for the picture.
  await page.click('.tab-item:has-text("items")');
  await h.shot(page, 'grid-items.png');
  // The sandbox refusing the cell's script is the browser's own report of it;
  // the image of the cell asks the bridge for /x without a token.
  const blocked = h.consoleErrors.filter((e) => /Blocked script execution in 'about:srcdoc'/.test(e));
  assert.ok(blocked.length >= 1);
  const relevant = h.consoleErrors.filter(
    (e) => !/favicon|net::ERR_ABORTED|not found|Blocked script execution in 'about:srcdoc'|status of 403/.test(e),
  );
  assert.deepEqual(relevant, []);
  await page.close();
});

test('MariaDB: page, edit, NULL, new row, 64-bit key, HTML detail', { skip: missing ?? !mysql, timeout: 120000 }, async () => {
  mariadbSql(`DROP DATABASE IF EXISTS ${DB}; CREATE DATABASE ${DB};`);
  mariadbSql(seedSql('mysql').join(';\n') + ';', DB);
  const page = await h.newWindow('/', 'main');
  await page.waitForSelector('.sidebar');
  const id = await addConnection(h, page, {
    name: 'GridMaria',
    dbType: 'mySQL',
    host: mysql.host,
    port: mysql.port,
    user: mysql.user,
    password: mysql.password,
  });
  await closeAllTabs(page);
  await page.reload();
  await sessionRestored(page);
  await page.waitForSelector('[data-connection="GridMaria"]');
  await page.click('[data-connection="GridMaria"]');
  await page.waitForSelector(treeRow('GridMaria', DB));
  await runGridScenario({ page, id, connName: 'GridMaria', dbNode: DB, database: DB, shotName: 'grid-mariadb.png', kind: 'mysql' });
  dropMariaDb(DB);
  await page.close();
});

test('PostgreSQL: page, edit, NULL, new row, 64-bit key, HTML detail', { skip: missing ?? !postgres, timeout: 180000 }, async () => {
  dropPostgresDb(DB);
  postgresSql(`CREATE DATABASE ${DB}`);
  postgresSql(seedSql('postgres').join(';\n') + ';', DB);
  // New versions of the first 600 rows go to the end of the full heap: read in
  // stored order, page 1 would start at 601 and page 2 would repeat rows.
  postgresSql('UPDATE items SET qty = qty WHERE id <= 600', DB);
  const page = await h.newWindow('/', 'main');
  await page.waitForSelector('.sidebar');
  const id = await addConnection(h, page, {
    name: 'GridPg',
    dbType: 'postgreSQL',
    host: postgres.host,
    port: postgres.port,
    user: postgres.user,
    password: postgres.password,
    database: DB,
  });
  await closeAllTabs(page);
  await page.reload();
  await sessionRestored(page);
  await page.waitForSelector('[data-connection="GridPg"]');
  await page.click('[data-connection="GridPg"]');
  // The tree holds the database, then its schemas.
  await page.waitForSelector(treeRow('GridPg', DB));
  await page.click(treeRow('GridPg', DB));
  await page.waitForSelector(treeRow('GridPg', 'public'));
  await runGridScenario({
    page,
    id,
    connName: 'GridPg',
    dbNode: 'public',
    database: DB,
    shotName: 'grid-postgres.png',
    textType: 'TEXT',
    kind: 'postgres',
  });
  await page.close();
  dropPostgresDb(DB);
});
