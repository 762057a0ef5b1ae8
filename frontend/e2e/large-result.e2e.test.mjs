// End-to-end test of a large result (an answer of more than 4 MB, whose rows
// beyond the first ones are read after the first rows are painted) against the
// real back end on SQLite: its first rows are on screen while the rest is being
// read, Stop at that moment ends the run as cancelled and nothing of it comes
// back, and a run left alone fills the grid with every row, the last one
// reachable by scrolling, and all of them copied by "Copy results".
//
// The page's clock is held (Playwright's fake clock) from before the run until
// the first rows are on screen, so the rest of the rows cannot be read before
// the test has looked: the reading goes on from one animation frame to the
// next, and a held clock gives no frames to the page's script. The first rows
// are handed over right after a frame, and the rest is read from the frame
// after that one on, so the held clock is moved on a frame at a time until the
// first rows are shown.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { addConnection, missing, pageStore as store, sessionRestored, startHarness } from './harness.mjs';

if (missing) console.log(`# e2e ${missing}`);

const ROWS = 120000;
const TAB = 'large-result-tab';
let h;

before(async () => {
  if (missing) return;
  h = await startHarness();
});

after(async () => {
  await h?.stop();
});

test(
  'a large result: first rows at once, Stop while the rest is read, then every row',
  { skip: missing ?? false, timeout: 180000 },
  async () => {
    const dbPath = path.join(h.work, 'large.db');
    execFileSync('sqlite3', [
      dbPath,
      `CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, email TEXT, city TEXT, qty INTEGER, note TEXT);
     WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ${ROWS})
     INSERT INTO t SELECT x, 'name ' || x, 'user' || x || '@example.com', 'Lyon', x % 97, 'a "quoted" note },{ ' || x FROM c;`,
    ]);
    const page = await h.newWindow('/', 'main');
    await page.waitForSelector('.sidebar');
    const id = await addConnection(h, page, { name: 'Large', dbType: 'sqlite', host: dbPath });
    await page.reload();
    await sessionRestored(page);
    await page.waitForSelector('[data-connection="Large"]');
    await page.click('[data-connection="Large"]');
    await page.waitForSelector('[data-connection="Large"] .live-dot');
    await store(
      page,
      'tabs',
      (s, a) => s.addTab({ id: a.tab, title: 'Large', type: 'sql_query', connectionId: a.id, content: 'SELECT * FROM t' }),
      {
        id,
        tab: TAB,
      },
    );
    const view = page.locator(`[data-tab-view="${TAB}"]`);
    await view.locator('.monaco-editor .view-lines').waitFor();
    await page.clock.install();
    const entry = () =>
      store(
        page,
        'query',
        (s, tab) => JSON.parse(JSON.stringify(s.queryResults[tab] ?? null, (_k, v) => (typeof v === 'bigint' ? String(v) : v))),
        TAB,
      );
    const rowCount = () => store(page, 'query', (s, tab) => s.queryResults[tab]?.results?.[0]?.rows?.length ?? -1, TAB);
    const holdClock = async () => page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    const pending = view.locator('[data-test="rows-pending"]');
    const framesUntilFirstRows = async () => {
      for (let i = 0; i < 2000 && !(await pending.isVisible()); i++) await page.clock.runFor(16);
      await pending.waitFor();
    };

    // Stop while the rest of the rows is being read.
    await holdClock();
    await view.locator('[data-action="run"]').click();
    await framesUntilFirstRows();
    await view.locator('tr.grid-row[data-row="0"]').waitFor();
    const first = await rowCount();
    assert.ok(first > 0 && first < ROWS, `only the first rows are in (${first})`);
    // A copy taken now would hold only some of the rows.
    assert.equal(await view.locator('[data-action="copy"]').isDisabled(), true);
    await h.shot(page, 'large-result-reading.png');
    await view.locator('[data-action="stop"]').click();
    await view.locator('[data-test="pane-error"]:has-text("Query cancelled by user")').waitFor();
    await view.locator('[data-action="run"]').waitFor();
    await page.clock.resume();
    // Frames run again; none of them brings the dropped rows back.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 50)))));
    const stopped = await entry();
    assert.equal(stopped.error, 'Query cancelled by user');
    assert.deepEqual(stopped.results, []);
    assert.equal(stopped.rowsPending ?? false, false);
    const history = await h.invoke(page, 'get_query_history');
    assert.equal(history[0]?.status, 'error');

    // A run left alone: the first rows, then all of them.
    await holdClock();
    await view.locator('[data-action="run"]').click();
    await framesUntilFirstRows();
    await page.clock.resume();
    await view.locator('[data-test="rows-pending"]').waitFor({ state: 'detached', timeout: 60000 });
    assert.equal(await rowCount(), ROWS);
    await view.locator(`[data-test="row-count"]:has-text("${ROWS} rows")`).waitFor();
    await view.locator('[data-test="grid-scroll"]').evaluate((el) => (el.scrollTop = el.scrollHeight));
    const last = view.locator(`tr.grid-row[data-row="${ROWS - 1}"]`);
    await last.waitFor();
    assert.equal(await last.locator('td[data-col="0"]').innerText(), String(ROWS));
    assert.equal(await last.locator('td[data-col="5"]').innerText(), `a "quoted" note },{ ${ROWS}`);
    // A row deep in the result, read from the store and drawn after a scroll to it.
    const DEEP = 77777;
    const deepRow = await store(
      page,
      'query',
      (s, a) => {
        const r = s.queryResults[a.tab].results[0].rows[a.index];
        return { ...r, id: String(r.id), qty: String(r.qty) };
      },
      { tab: TAB, index: DEEP - 1 },
    );
    assert.deepEqual(deepRow, {
      id: String(DEEP),
      name: `name ${DEEP}`,
      email: `user${DEEP}@example.com`,
      city: 'Lyon',
      qty: String(DEEP % 97),
      note: `a "quoted" note },{ ${DEEP}`,
    });
    await view.locator('[data-test="grid-scroll"]').evaluate((el, top) => (el.scrollTop = top), (DEEP - 1) * 26);
    const deep = view.locator(`tr.grid-row[data-row="${DEEP - 1}"]`);
    await deep.waitFor();
    assert.equal(await deep.locator('td[data-col="0"]').innerText(), String(DEEP));
    assert.equal(await deep.locator('td[data-col="2"]').innerText(), `user${DEEP}@example.com`);
    assert.equal(await deep.locator('td[data-col="5"]').innerText(), `a "quoted" note },{ ${DEEP}`);
    await h.shot(page, 'large-result-all.png');

    // "Copy results" copies every row, the ones held as text too, in order.
    await h.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(h.baseUrl).origin });
    await view.locator('[data-action="copy"]').click();
    await page.waitForSelector(`.toast:has-text("Copied ${ROWS} rows")`);
    const lines = (await page.evaluate(() => navigator.clipboard.readText())).split('\n');
    assert.equal(lines.length, ROWS + 1);
    assert.equal(lines[0], 'id\tname\temail\tcity\tqty\tnote');
    const line = (n) => `${n}\tname ${n}\tuser${n}@example.com\tLyon\t${n % 97}\t"a ""quoted"" note },{ ${n}"`;
    for (const n of [1, DEEP, ROWS]) assert.equal(lines[n], line(n));
    await page.close();
  },
);
