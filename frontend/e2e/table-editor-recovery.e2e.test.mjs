// End-to-end test of the table editor after a save that fails part of the way,
// on MariaDB, whose DDL cannot be rolled back: a column renamed (note → remark)
// and a column added with an unquoted text default, which the server refuses.
// The editor reads the table again, and the next save (with the default
// quoted) must send only what is still missing: before, every later save
// failed with "Unknown column 'note'". The rows survive throughout.
//
// Runs when the TARNWICK_TEST_MYSQL_* variables are set (its own database,
// named after this file, dropped and created afresh).

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { dropMariaDb, freshMariaDb, missing, mysql, ownDatabase, startHarness } from './harness.mjs';

const DB = ownDatabase(import.meta.url);

if (missing) console.log(`# e2e ${missing}`);

let h;

before(async () => {
  if (missing || !mysql) return;
  h = await startHarness();
});

after(async () => {
  await h?.stop();
});

const row = (page, i) => page.locator('[data-test="column-row"]').nth(i);
const cell = (page, i, f) => row(page, i).locator(`[data-field="${f}"]`);

test(
  'MariaDB: after an alter that ran only its rename, the next save adds the rest',
  { skip: missing ?? (mysql ? false : 'skipped: no MariaDB test server'), timeout: 180000 },
  async () => {
    const setup = await h.newWindow('/', 'setup');
    const id = await freshMariaDb(h, setup, {
      name: 'Recover Maria',
      database: DB,
      statements: ['CREATE TABLE notes (id INT PRIMARY KEY, note VARCHAR(50))', "INSERT INTO notes VALUES (1, 'keep me')"],
    });
    await setup.close();

    const page = await h.newWindow('/', 'main', { width: 1400, height: 900 });
    await page.click('[data-connection="Recover Maria"]');
    await page.click(`.tree-row[data-node="${DB}"]`);
    await page.click('.tree-row[data-node="Tables"]');
    await page.click('.tree-row[data-node="notes"]', { button: 'right' });
    await page.click('.side-menu .menu-entry:has-text("Edit Table")');
    await page.waitForSelector('[data-test="table-editor"][data-mode="edit"] [data-test="column-row"]');

    await cell(page, 1, 'name').fill('remark');
    await page.click('[data-action="add-column"]');
    await cell(page, 2, 'name').fill('kind');
    await cell(page, 2, 'defaultValue').fill('plain');
    await page.click('[data-action="save"]');
    await page.waitForSelector('[data-test="error-banner"]');
    await page.waitForSelector('[data-test="processing"]', { state: 'detached' });
    const firstError = await page.textContent('[data-test="error-banner"] .error-text');
    await h.shot(page, 'table-editor-failed-save.png');

    // Whatever part of the alter ran, the next save starts from the table as it is.
    const between = await h.invoke(page, 'get_table_definition', { id, tableName: 'notes', catalog: DB });
    const held = between.columns.map((c) => c.name);
    assert.ok(held[1] === 'note' || held[1] === 'remark', `unexpected columns ${held} after: ${firstError}`);

    await cell(page, 2, 'defaultValue').fill("'plain'");
    await page.click('[data-action="save"]');
    await page.waitForSelector('.toast:has-text("Table \\"notes\\" altered successfully.")');
    assert.equal(await page.isVisible('[data-test="error-banner"]'), false);

    const after = await h.invoke(page, 'get_table_definition', { id, tableName: 'notes', catalog: DB });
    assert.deepEqual(
      after.columns.map((c) => c.name),
      ['id', 'remark', 'kind'],
    );
    const { rows } = await h.invoke(page, 'execute_query', { id, query: `SELECT id, remark, kind FROM ${DB}.notes` });
    assert.deepEqual(rows, [{ id: 1, remark: 'keep me', kind: 'plain' }]);
    dropMariaDb(DB);
  },
);
