// End-to-end test of a MongoDB connection against the wire-protocol peer of
// ./test.sh (scripts/test-servers/mongo.start.sh): the object tree lists the
// collections, a collection opens in its table-data tab (paged and counted by
// the driver), a script filters it with a JSON filter (a filter followed by
// more text is an error, never the whole collection), a field of the filtered
// document is edited in the grid, an array field is edited as JSON, a document
// is inserted through Add Row, and a document next to another is edited alone, its
// 64-bit integers exact on the way. Every write is checked on the server through
// the driver's own query texts, not only on screen. A connection saved without a
// database shows every database in its tree. Skips without the peer.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { addConnection, missing, pageStore as store, sessionRestored, startHarness, withToast } from './harness.mjs';

if (missing) console.log(`# e2e ${missing}`);

const mongo = process.env.TARNWICK_TEST_MONGO_PORT
  ? { host: process.env.TARNWICK_TEST_MONGO_HOST || '127.0.0.1', port: Number(process.env.TARNWICK_TEST_MONGO_PORT) }
  : null;
if (!missing && !mongo) console.log('# e2e skipped: TARNWICK_TEST_MONGO_PORT is not set (no MongoDB test peer)');

const OID_ANN = '65a1f0c2e4b0a1b2c3d4e5f6';
const OID_BOB = '65a1f0c2e4b0a1b2c3d4e5f7';
// A fresh database per run: the peer keeps its data in memory for its lifetime.
const DB = `e2e_docs_${process.pid}`;

let h;

before(async () => {
  if (missing || !mongo) return;
  h = await startHarness();
});

after(async () => {
  await h?.stop();
});

/** The raw answer text of a query text: 64-bit values stay exact in it. */
async function answerText(page, id, query) {
  return page.evaluate(([i, q, d]) => window.__TARNWICK__.invoke('execute_query', { id: i, query: q, database: d }), [id, query, DB]);
}

async function docs(page, id, query) {
  return JSON.parse(await answerText(page, id, query)).rows;
}

async function insert(page, id, table, data) {
  // Handed over as JSON text: the page's own JSON reader rebuilds the wrappers ("$oid", …).
  const args = JSON.stringify({ id, tableName: table, data, catalog: DB, schema: null });
  const failure = await page.evaluate(
    (a) =>
      window.__TARNWICK__.invoke('insert_row', JSON.parse(a)).then(
        () => null,
        (e) => String(e?.message ?? e),
      ),
    args,
  );
  assert.equal(failure, null, `insert into ${table}`);
}

const tabView = (page) => page.locator('.tab-view:visible');
const cellOf = (page, row, col) => tabView(page).locator(`tr[data-row="${row}"] td[data-col="${col}"]`);

/** The column index of `name` in the shown grid. */
async function columnIndex(page, name) {
  const heads = await tabView(page).locator('thead th').allInnerTexts();
  const i = heads.findIndex((t) => t.trim().split(/\s/)[0] === name);
  assert.ok(i >= 0, `column ${name} in ${JSON.stringify(heads)}`);
  return i;
}

/** The active tab's run entry, as plain data. */
async function runEntry(page) {
  return store(page, 'query', (s) => {
    const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
    const id = pinia._s.get('tabs').activeTabId;
    const e = s.queryResults instanceof Map ? s.queryResults.get(id) : s.queryResults[id];
    if (!e) return null;
    return JSON.parse(
      JSON.stringify({ loading: e.loading, error: e.error, count: e.results?.[0]?.rows?.length, totalTimeMs: e.totalTimeMs }),
    );
  });
}

async function runScript(page, text) {
  await store(
    page,
    'tabs',
    (s, t) => {
      s.tabs.find((x) => x.id === s.activeTabId).content = t;
    },
    text,
  );
  await store(page, 'query', (s) => {
    const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
    const id = pinia._s.get('tabs').activeTabId;
    if (s.queryResults instanceof Map) s.queryResults.delete(id);
    else delete s.queryResults[id];
  });
  await page.click('[data-test="sql-editor"]:visible [data-action="run"]');
  const end = Date.now() + 20000;
  let last = null;
  while (Date.now() < end) {
    last = await runEntry(page);
    if (last && !last.loading && (last.error || last.totalTimeMs !== undefined)) return last;
    await page.waitForTimeout(100);
  }
  throw new Error(`the run did not end: ${JSON.stringify(last)}`);
}

test(
  'MongoDB: tree, collection tab, filter, edit a field, insert a document, 64-bit values',
  { skip: missing ?? !mongo, timeout: 180000 },
  async () => {
    const page = await h.newWindow('/', 'main');
    await page.waitForSelector('.sidebar');
    const id = await addConnection(h, page, {
      name: 'DocsMongo',
      dbType: 'mongoDB',
      host: mongo.host,
      port: mongo.port,
      user: '',
      database: DB,
    });
    await page.reload();
    await sessionRestored(page);
    await page.waitForSelector('[data-connection="DocsMongo"]');
    await page.click('[data-connection="DocsMongo"]');
    await page.waitForSelector('[data-connection="DocsMongo"] .live-dot');

    await insert(page, id, 'people', { _id: { $oid: OID_ANN }, name: 'ann', age: 31, tags: ['a'] });
    await insert(page, id, 'people', { _id: { $oid: OID_BOB }, name: 'bob', age: 25, tags: ['b'] });
    // The peer turns every _id that is not an ObjectId into one, so the 64-bit
    // values stand in a field of their own (odd ones: the peer keeps a value a
    // double holds exactly as a double).
    await insert(page, id, 'big', { _id: { $oid: OID_ANN }, seq: { $numberLong: '9007199254740993' }, label: 'first' });
    await insert(page, id, 'big', { _id: { $oid: OID_BOB }, seq: { $numberLong: '9007199254740995' }, label: 'second' });
    await store(page, 'connections', (s, c) => s.refreshObjects(c), id);

    // The tree: the working database, its collections, and a collection's tab.
    await page.click('.tree-row[data-node="Default"]');
    await page.waitForSelector('.tree-row[data-node="Collections"]');
    // The database node opens the collection list.
    await page.waitForSelector('[data-test="table-list"] tr.tl-row[data-table="people"]');
    const listed = await page.$$eval('[data-test="table-list"] tr.tl-row', (rows) => rows.map((r) => r.getAttribute('data-table')));
    assert.deepEqual(listed.sort(), ['big', 'people']);
    await h.shot(page, 'mongo-list.png');
    await page.click('.tree-row[data-node="Collections"]');
    await page.waitForSelector('.tree-row[data-node="people"]');
    await page.click('.tree-row[data-node="people"]');
    await page.waitForSelector('.tab-item.active:has-text("people")');
    const people = page.locator('.tab-view:visible [data-test="table-view"]');
    await people.locator('[data-test="row-count"]:has-text("2 rows")').waitFor();
    assert.equal(await people.locator('[data-test="page-text"]').innerText(), 'Page 1 of 1');
    const nameCol = await columnIndex(page, 'name');
    assert.deepEqual(await people.locator(`td[data-col="${nameCol}"]`).allInnerTexts(), ['ann', 'bob']);
    await h.shot(page, 'mongo-collection.png');

    // A script on the connection: a JSON filter, then a filter with text after it.
    await store(page, 'tabs', (s, a) => s.createScript(a.id, a.db), { id, db: DB });
    await page.waitForSelector('[data-test="sql-editor"]:visible');
    const filtered = await runScript(page, 'people {"age": {"$gt": 30}}');
    assert.equal(filtered.error ?? null, null, `no error: ${filtered.error}`);
    assert.equal(filtered.count, 1);
    const bad = await runScript(page, 'people {"age": 1} limit 5');
    assert.match(bad.error ?? '', /not valid JSON/);
    assert.equal(bad.count, undefined, 'a bad filter answers no documents');
    await runScript(page, 'people {"age": {"$gt": 30}}');
    const grid = tabView(page);
    await grid.locator('tr[data-row="0"]').waitFor();
    assert.equal(await grid.locator('tr[data-row]').count(), 1);

    // Edit a field of the filtered document.
    const nameCell = cellOf(page, 0, await columnIndex(page, 'name'));
    assert.equal(await nameCell.innerText(), 'ann');
    await nameCell.dblclick();
    await grid.locator('[data-test="cell-editor"]').fill('ann edited');
    await withToast(page, 'Cell updated successfully', () => grid.locator('[data-test="cell-editor"]').press('Enter'));
    assert.deepEqual(
      (await docs(page, id, `people {"_id": {"$oid": "${OID_ANN}"}}`)).map((d) => d.name),
      ['ann edited'],
    );
    assert.deepEqual(
      (await docs(page, id, `people {"_id": {"$oid": "${OID_BOB}"}}`)).map((d) => d.name),
      ['bob'],
      'the other document is untouched',
    );

    // An array field is edited as JSON and stays an array on the server.
    const tagsCell = cellOf(page, 0, await columnIndex(page, 'tags'));
    assert.equal(await tagsCell.innerText(), '["a"]');
    await tagsCell.dblclick();
    await grid.locator('[data-test="cell-editor"]').fill('["x", "y"]');
    await withToast(page, 'Cell updated successfully', () => grid.locator('[data-test="cell-editor"]').press('Enter'));
    assert.deepEqual(
      (await docs(page, id, 'people {"tags": "y"}')).map((d) => d.tags),
      [['x', 'y']],
    );
    // A number field stays a number.
    const ageCell = cellOf(page, 0, await columnIndex(page, 'age'));
    await ageCell.dblclick();
    await grid.locator('[data-test="cell-editor"]').fill('32');
    await withToast(page, 'Cell updated successfully', () => grid.locator('[data-test="cell-editor"]').press('Enter'));
    assert.equal((await docs(page, id, 'people {"age": 32}')).length, 1);
    await h.shot(page, 'mongo-filtered-edit.png');

    // Insert a document through Add Row in the collection's tab; the server gives its _id.
    await page.click('.tree-row[data-node="big"]');
    await page.waitForSelector('.tab-item.active:has-text("big")');
    const big = page.locator('.tab-view:visible [data-test="table-view"]');
    await big.locator('[data-test="row-count"]:has-text("2 rows")').waitFor();
    const seqCol = await columnIndex(page, 'seq');
    const labelCol = await columnIndex(page, 'label');
    assert.deepEqual(await big.locator(`td[data-col="${seqCol}"]`).allInnerTexts(), ['9007199254740993', '9007199254740995']);

    await big.locator('[data-action="add-row"]').click();
    const pending = big.locator('tr[data-pending="0"]');
    await pending.locator('[data-test="cell-editor"]').press('Escape');
    await pending.locator(`td[data-col="${seqCol}"]`).click();
    await pending.locator('[data-test="cell-editor"]').fill('9007199254740997');
    await pending.locator('[data-test="cell-editor"]').press('Enter');
    await pending.locator(`td[data-col="${labelCol}"]`).click();
    await pending.locator('[data-test="cell-editor"]').fill('inserted');
    await pending.locator('[data-test="cell-editor"]').press('Enter');
    await withToast(page, 'Row inserted successfully', () => pending.locator('[data-action="save-row"]').click());
    await pending.waitFor({ state: 'detached' });
    const inserted = await answerText(page, id, 'big {"label": "inserted"}');
    assert.match(
      inserted,
      /"_id":\{"\$oid":"[0-9a-f]{24}"\},"seq":9007199254740997,"label":"inserted"/,
      'an ObjectId from the server, the number exact',
    );
    await big.locator('[data-test="row-count"]:has-text("3 rows")').waitFor();

    // The second document's label, next to the first: the edit lands on that one only.
    const secondRow = (await big.locator(`td[data-col="${seqCol}"]`).allInnerTexts()).indexOf('9007199254740995');
    assert.ok(secondRow >= 0);
    const secondLabel = big.locator(`tr[data-row="${secondRow}"] td[data-col="${labelCol}"]`);
    assert.equal(await secondLabel.innerText(), 'second');
    await secondLabel.dblclick();
    await big.locator('[data-test="cell-editor"]').fill('second changed');
    await withToast(page, 'Cell updated successfully', () => big.locator('[data-test="cell-editor"]').press('Enter'));
    // (Looked up by _id: the peer rewrites the other 64-bit fields of a
    // document it updates, which a real server keeps.)
    assert.match(await answerText(page, id, `big {"_id": {"$oid": "${OID_ANN}"}}`), /"seq":9007199254740993,"label":"first"/);
    assert.match(await answerText(page, id, `big {"_id": {"$oid": "${OID_BOB}"}}`), /"label":"second changed"/);
    await h.shot(page, 'mongo-insert-64bit.png');

    // The refused filter is logged by the store as a failed run; nothing else may be.
    const relevant = h.consoleErrors.filter(
      (e) => !/favicon|net::ERR_ABORTED|not found|status of 403|Run failed: The filter after/.test(e),
    );
    assert.deepEqual(relevant, []);
    await page.close();
  },
);

// Saved without a database ("Auth Database (Optional)" left blank), the tree
// lists the server's databases, each with its own collections, where it said
// "No objects found" before; a collection opens from under its database.
test('MongoDB without a saved database: the tree lists every database', { skip: missing ?? !mongo, timeout: 120000 }, async () => {
  const page = await h.newWindow('/', 'main');
  await page.waitForSelector('.sidebar');
  const id = await addConnection(h, page, {
    name: 'AllMongo',
    dbType: 'mongoDB',
    host: mongo.host,
    port: mongo.port,
    user: '',
    database: '',
  });
  await page.reload();
  await sessionRestored(page);
  await page.click('[data-connection="AllMongo"]');
  await page.waitForSelector('[data-connection="AllMongo"] .live-dot');
  await insert(page, id, 'everywhere', { _id: { $oid: OID_ANN }, n: 1 });
  await store(page, 'connections', (s, c) => s.refreshObjects(c), id);

  await page.click(`.tree-row[data-node="${DB}"]`);
  await page.waitForSelector('[data-test="table-list"] tr.tl-row[data-table="everywhere"]');
  await page.waitForSelector('.tree-row[data-node="Collections"]');
  await page.click('.tree-row[data-node="Collections"]');
  await page.click('.tree-row[data-node="everywhere"]');
  await page.waitForSelector('.tab-item.active:has-text("everywhere")');
  await page.locator('.tab-view:visible [data-test="table-view"] [data-test="row-count"]:has-text("1 row")').waitFor();
  assert.equal(await page.locator('.tree-note:has-text("No objects found")').count(), 0);
  await h.shot(page, 'mongo-every-database.png');
  await page.close();
});
