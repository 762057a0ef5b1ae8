// End-to-end layout checks of the main window at 1400×900 against the real back
// end on SQLite, each with a screenshot in test-artifacts/: the result grid of
// an editable table starts with its data (no empty action column), a typed-in
// row shows "Save row" and "Remove" whole, a table without a primary key says
// why its rows cannot be edited, the table editor's headers fit their columns,
// the toolbar treats SQLite's main database as chosen, and with many tabs the
// active tab and the new-tab button stay in the window, also when it narrows.
// At 1024×700, with a long connection name: the table toolbar's name and
// buttons do not overlap and no button is cut off, a cell edit's Save and
// Cancel hide no other cell of its row and answer the mouse where they lie
// over the next row, and Escape closes the connection dialog and a
// confirmation. At 1024×700 and at 1600×1000: the SQL editor's toolbar after a
// run keeps every button on one line and the connection's name whole, a date
// cell's editor shows the whole date beside its calendar button, and a
// refused value's message lies clear of the cell's Save and Cancel.
//
// "Fits" is measured, not looked at: a text is cut when its box scrolls
// (scrollWidth beyond clientWidth) or reaches past its cell.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { typeScript, waitForRunEnd } from './editorSteps.mjs';
import { addConnection, closeAllTabs, missing, pageStore, sessionRestored, startHarness } from './harness.mjs';

if (missing) console.log(`# e2e ${missing}`);

const VIEWPORT = { width: 1400, height: 900 };
let h;

before(async () => {
  if (missing) return;
  h = await startHarness();
});

after(async () => {
  await h?.stop();
});

/** Every element of `selector` whose text does not fit its own box or its cell. */
function cutTexts(page, selector) {
  return page.evaluate((sel) => {
    const out = [];
    for (const el of document.querySelectorAll(sel)) {
      if (el.offsetParent === null) continue;
      // The room inside the cell: its box without border and padding.
      const cell = el.closest('td, th') ?? el;
      const st = getComputedStyle(cell);
      const c = cell.getBoundingClientRect();
      const right = c.right - parseFloat(st.paddingRight) - parseFloat(st.borderRightWidth);
      const left = c.left + parseFloat(st.paddingLeft) + parseFloat(st.borderLeftWidth);
      const r = el.getBoundingClientRect();
      const own = el.clientWidth > 0 && el.scrollWidth > el.clientWidth + 1;
      if (own || (cell !== el && (r.right > right + 0.5 || r.left < left - 0.5))) out.push(el.textContent.trim());
    }
    return out;
  }, selector);
}

/** Whether an element lies wholly inside the window. */
function inWindow(page, selector) {
  return page.evaluate(
    ([sel, w]) => {
      const el = document.querySelector(sel);
      if (!el) return false;
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.left >= 0 && r.right <= w && r.top >= 0;
    },
    [selector, VIEWPORT.width],
  );
}

async function openTable(page, table) {
  const row = `.tree-row[data-node="${table}"]`;
  if (!(await page.isVisible(row))) {
    await page.click('.tree-row[data-node="Default"]');
    await page.click('.tree-row[data-node="Tables"]');
  }
  await page.click(row);
  await page.waitForSelector(`.tab-item.active:has-text("${table}")`);
  await page.waitForSelector('.tab-view:visible [data-test="data-grid"][data-state="table"]');
}

const grid = '.tab-view:visible [data-test="data-grid"]';
// The same for page.evaluate, which knows no :visible (cutTexts skips hidden ones).
const anyGrid = '[data-test="data-grid"]';

test(
  'SQLite at 1400×900: grid, keyless table, table editor, toolbar and a full tab strip fit',
  { skip: missing ?? false, timeout: 120000 },
  async () => {
    const dbPath = path.join(h.work, 'layout.db');
    execFileSync('sqlite3', [
      dbPath,
      [
        'CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, qty INT)',
        "INSERT INTO items VALUES (1, 'one', 1), (2, 'two', 2)",
        'CREATE TABLE loose (label TEXT, amount INT)',
        "INSERT INTO loose VALUES ('a', 1)",
      ].join(';\n') + ';',
    ]);
    const page = await h.newWindow('/', 'main', VIEWPORT);
    await page.waitForSelector('.sidebar');
    await addConnection(h, page, { name: 'LayoutLite', dbType: 'sqlite', host: dbPath });
    await page.reload();
    await sessionRestored(page);
    await page.click('[data-connection="LayoutLite"]');
    await page.waitForSelector('.tree-row[data-node="Default"]');

    // SQLite never names a database; its main one counts as chosen.
    for (const title of ['Create Table', 'New Script', 'Saved Scripts']) {
      assert.equal(await page.isDisabled(`.toolbar-btn[title="${title}"]`), false, `${title} is enabled`);
    }
    assert.equal(await page.isDisabled('.toolbar-btn[title="Edit Table"]'), true, 'Edit Table waits for a table');

    // An editable table: the first column is the data, and nothing is cut.
    await openTable(page, 'items');
    assert.equal(await page.isDisabled('.toolbar-btn[title="Edit Table"]'), false);
    const firstHead = await page.locator(`${grid} thead th`).first().getAttribute('data-col-name');
    assert.equal(firstHead, 'id', 'no empty action column ahead of the data');
    await page.click('.tab-view:visible [data-action="add-row"]');
    await page.waitForSelector(`${grid} tr[data-pending="0"]`);
    assert.deepEqual(await page.locator(`${grid} tr[data-pending="0"] .action-cell button`).allInnerTexts(), ['Save row', 'Remove']);
    assert.deepEqual(await cutTexts(page, `${anyGrid} .action-cell button`), []);
    await h.shot(page, 'layout-grid-new-row.png');
    // A text its column cannot take: the message under the typed-in cell is
    // drawn, not clipped away by its row.
    await page.fill(`${grid} tr[data-pending="0"] [data-test="cell-editor"]`, 'abc');
    await page.keyboard.press('Enter');
    await page.waitForSelector(`${grid} tr[data-pending="0"] [data-test="cell-error"]`);
    const messageShown = await page.evaluate(() => {
      const e = [...document.querySelectorAll('tr[data-pending="0"] [data-test="cell-error"]')].find((x) => x.offsetParent !== null);
      const r = e.getBoundingClientRect();
      return e.contains(document.elementFromPoint(r.left + r.width / 2, r.bottom - 3));
    });
    assert.equal(messageShown, true, 'the message under the cell is in sight');
    await h.shot(page, 'layout-grid-new-row-refused.png');
    await page.keyboard.press('Escape');
    await page.click(`${grid} [data-action="remove-row"]`);

    // A cell edit shows its own Save and Cancel, whole, beside the cell.
    await page.locator(`${grid} tr[data-row="0"] td[data-col="1"]`).dblclick();
    await page.waitForSelector(`${grid} [data-test="cell-actions"]`);
    assert.equal(await page.locator(`${grid} thead th`).count(), 3);
    await h.shot(page, 'layout-grid-edit.png');
    await page.keyboard.press('Escape');

    // A table without a primary key says why it cannot be edited.
    await openTable(page, 'loose');
    assert.equal(
      await page.locator(`${grid} [data-test="no-key-note"]`).innerText(),
      'This table has no primary key; rows cannot be edited here',
    );
    assert.deepEqual(await cutTexts(page, `${anyGrid} [data-test="no-key-note"]`), []);
    await h.shot(page, 'layout-no-key.png');

    // The table editor: every header fits, "Actions" and "Nullable" included.
    await page.click('.tab-item:has-text("items")');
    await page.click('.toolbar-btn[title="Edit Table"]');
    await page.waitForSelector('[data-test="table-editor"][data-mode="edit"] [data-test="column-row"]');
    assert.deepEqual(await cutTexts(page, '[data-test="table-editor"] thead th span'), []);
    assert.deepEqual(await cutTexts(page, '[data-test="table-editor"] [data-test="column-row"] button'), []);
    // The last column, with each row's remove button, is in view without scrolling.
    const actionsInView = await page.evaluate(() => {
      const editor = document.querySelector('[data-test="table-editor"]').getBoundingClientRect();
      const th = document.querySelector('[data-test="table-editor"] th[data-col="actions"]').getBoundingClientRect();
      return th.left >= editor.left && th.right <= editor.right;
    });
    assert.equal(actionsInView, true, 'the Actions column is in view');
    await h.shot(page, 'layout-table-editor.png');

    // Thirty tabs: the strip scrolls, the active (newest) tab and "+" stay in view.
    for (let i = 0; i < 30; i++) await page.click('.new-tab');
    await page.waitForFunction(() => document.querySelectorAll('.tab-item').length >= 33);
    await page.waitForFunction(() => {
      const el = document.querySelector('.tab-item.active');
      const strip = document.querySelector('[data-test="tabs-scroll"]');
      if (!el || !strip) return false;
      const r = el.getBoundingClientRect();
      const s = strip.getBoundingClientRect();
      return r.left >= s.left - 0.5 && r.right <= s.right + 0.5;
    });
    assert.equal(await inWindow(page, '.tab-item.active'), true, 'the active tab is in the window');
    assert.equal(await inWindow(page, '.new-tab'), true, 'the new-tab button is in the window');
    // Going back to the first tab scrolls it into view again.
    await page.evaluate(() =>
      document
        .querySelector('#app')
        .__vue_app__.config.globalProperties.$pinia._s.get('tabs')
        .activateTab(document.querySelector('.tab-item').dataset.tabId),
    );
    await page.waitForFunction(() => {
      const el = document.querySelector('.tab-item.active');
      const s = document.querySelector('[data-test="tabs-scroll"]').getBoundingClientRect();
      const r = el.getBoundingClientRect();
      return r.left >= s.left - 0.5 && r.right <= s.right + 0.5;
    });
    await h.shot(page, 'layout-many-tabs.png');
    // The last tab active, then a narrower window: the strip follows it.
    const activeInStrip = () => {
      const el = document.querySelector('.tab-item.active');
      const s = document.querySelector('[data-test="tabs-scroll"]').getBoundingClientRect();
      const r = el.getBoundingClientRect();
      return r.left >= s.left - 0.5 && r.right <= s.right + 0.5;
    };
    await page.evaluate(() => {
      const tabs = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('tabs');
      tabs.activateTab(tabs.tabs.at(-1).id);
    });
    await page.waitForFunction(activeInStrip);
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.waitForFunction(activeInStrip, undefined, { timeout: 5000 });
    await h.shot(page, 'layout-many-tabs-narrowed.png');
    assert.deepEqual(
      h.consoleErrors.filter((e) => !/favicon|net::ERR_ABORTED|not found/.test(e)),
      [],
    );
  },
);

/** The boxes of the elements of `selector` that are shown (hidden tabs' are not), with their texts. */
function boxes(page, selector) {
  return page.evaluate((sel) => {
    return [...document.querySelectorAll(sel)]
      .filter((e) => e.offsetParent !== null)
      .map((e) => {
        const r = e.getBoundingClientRect();
        return { text: e.textContent.trim(), left: r.left, right: r.right, top: r.top, bottom: r.bottom };
      });
  }, selector);
}

test('SQLite at 1024×700: the table toolbar, a cell edit and Escape on dialogs', { skip: missing ?? false, timeout: 120000 }, async () => {
  const SMALL = { width: 1024, height: 700 };
  const NAME = 'Production Analytics Warehouse (read replica)';
  const dbPath = path.join(h.work, 'small.db');
  execFileSync('sqlite3', [
    dbPath,
    "CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_name TEXT, shipping_address TEXT, total REAL); INSERT INTO orders VALUES (1, 'Ada Lovelace', '12 Long Street, Springfield', 12.5), (2, 'Linus', '3 Short Rd', 99);",
  ]);
  const page = await h.newWindow('/', 'main', SMALL);
  await page.waitForSelector('.sidebar');
  await addConnection(h, page, { name: NAME, dbType: 'sqlite', host: dbPath });
  await page.reload();
  await sessionRestored(page);
  // The tabs the first test left come back and connect their own connection:
  // the tree is read within this connection only. Their connection's tree
  // opens above this one and moves its row down: the click waits for that
  // tree, or it may land where the row was a moment before.
  await page.waitForSelector('.conn:has([data-connection="LayoutLite"]) .tree-row[data-node="Default"]');
  const own = `.conn:has([data-connection="${NAME}"])`;
  await page.click(`[data-connection="${NAME}"]`);
  await page.click(`${own} .tree-row[data-node="Default"]`);
  await page.click(`${own} .tree-row[data-node="Tables"]`);
  await page.click(`${own} .tree-row[data-node="orders"]`);
  await page.waitForSelector('.tab-item.active:has-text("orders")');
  await page.waitForSelector('.tab-view:visible [data-test="data-grid"][data-state="table"]');

  // The name ends in an ellipsis before the first button; every button is
  // wholly inside the toolbar (the templates fold into their menu).
  const toolbar = (await boxes(page, '[data-test="table-toolbar"]'))[0];
  const name = (await boxes(page, '.tv-names'))[0];
  const buttons = await boxes(page, '[data-test="table-toolbar"] .tv-actions button');
  assert.ok(buttons.length >= 6, JSON.stringify(buttons));
  assert.ok(name.right <= buttons[0].left, `the name (to ${name.right}) reaches into Reload (from ${buttons[0].left})`);
  for (const b of buttons) assert.ok(b.left >= toolbar.left && b.right <= toolbar.right + 0.5, `cut off: ${JSON.stringify(b)}`);
  assert.equal(await page.isVisible('.tab-view:visible [data-action="generate-query"]'), true);
  await h.shot(page, 'layout-1024-toolbar.png');

  // A cell edit: Save and Cancel lie under the edited cell, clear of the next
  // column of its row.
  const cell = page.locator(`${grid} tr[data-row="0"] td[data-col="1"]`);
  await cell.dblclick();
  await page.waitForSelector(`${grid} [data-test="cell-actions"]`);
  const edited = (await boxes(page, `${anyGrid} tr[data-row="0"] td[data-col="1"]`))[0];
  const next = (await boxes(page, `${anyGrid} tr[data-row="0"] td[data-col="2"]`))[0];
  const actions = (await boxes(page, `${anyGrid} [data-test="cell-actions"]`))[0];
  assert.ok(actions.top >= edited.bottom - 2, `the buttons (from ${actions.top}) cover their row (to ${edited.bottom})`);
  assert.ok(actions.right <= next.left + 0.5, `the buttons (to ${actions.right}) cover the next column (from ${next.left})`);
  await h.shot(page, 'layout-1024-edit.png');
  await page.keyboard.press('Escape');
  await page.waitForSelector(`${grid} [data-test="cell-actions"]`, { state: 'detached' });

  // The buttons lie over the next row, and they take the mouse there: Cancel
  // drops the typed text, Save writes it. (A click that reached the cell below
  // instead would end the edit by saving it.)
  const nameOf = () => execFileSync('sqlite3', [dbPath, 'SELECT customer_name FROM orders WHERE id = 1']).toString().trim();
  for (const [button, expected] of [
    ['cancel-cell', 'Ada Lovelace'],
    ['save-cell', 'Ada King'],
  ]) {
    await cell.dblclick();
    await page.fill(`${grid} [data-test="cell-editor"]`, 'Ada King');
    await page.click(`${grid} [data-test="cell-actions"] [data-action="${button}"]`, { timeout: 5000 });
    await page.waitForSelector(`${grid} [data-test="cell-actions"]`, { state: 'detached' });
    await page.waitForFunction(
      ([sel, text]) => [...document.querySelectorAll(sel)].some((c) => c.offsetParent !== null && c.textContent.trim() === text),
      [`${anyGrid} tr[data-row="0"] td[data-col="1"]`, expected],
    );
    assert.equal(nameOf(), expected, `after ${button}`);
  }

  // Escape closes the connection dialog and a confirmation.
  await pageStore(page, 'connections', (s) => s.openNewConnectionModal('sqlite'));
  await page.waitForSelector('[data-test="connection-modal"]');
  await page.keyboard.press('Escape');
  await page.waitForSelector('[data-test="connection-modal"]', { state: 'detached' });
  await pageStore(page, 'ui', (s) => s.showConfirm('Drop Table', 'Drop it?', 'danger', null));
  await page.waitForSelector('.confirm-card');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.confirm-card', { state: 'detached' });
  assert.deepEqual(
    h.consoleErrors.filter((e) => !/favicon|net::ERR_ABORTED|not found/.test(e)),
    [],
  );
});

/** The pairs of boxes that overlap, each named by its text. */
function overlaps(list) {
  const out = [];
  for (let i = 0; i < list.length; i++) {
    for (let j = i + 1; j < list.length; j++) {
      const a = list[i];
      const b = list[j];
      if (a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5)
        out.push(`${a.text} / ${b.text}`);
    }
  }
  return out;
}

// At both sizes, on SQLite: the SQL editor's toolbar after a run (every button on
// one line, the connection's name whole, nothing overlapping), a date cell's
// editor (its value whole beside the calendar button) and a refused cell value
// (its message clear of the cell's Save and Cancel).
for (const [size, NAME] of [
  [{ width: 1024, height: 700 }, 'World MariaDB'],
  [{ width: 1600, height: 1000 }, 'World MariaDB (wide)'],
]) {
  test(
    `SQLite at ${size.width}×${size.height}: editor toolbar after a run, date editor, cell message`,
    { skip: missing ?? false, timeout: 120000 },
    async () => {
      const dbPath = path.join(h.work, `world-${size.width}.db`);
      execFileSync('sqlite3', [
        dbPath,
        "CREATE TABLE cities (id INTEGER PRIMARY KEY, d DATE, price REAL); INSERT INTO cities VALUES (1, '2024-02-29', 12.5);",
      ]);
      const page = await h.newWindow('/', 'main', size);
      await page.waitForSelector('.sidebar');
      const id = await addConnection(h, page, { name: NAME, dbType: 'sqlite', host: dbPath });
      await page.reload();
      await sessionRestored(page);
      await closeAllTabs(page);
      const own = `.conn:has([data-connection="${NAME}"])`;
      await page.click(`[data-connection="${NAME}"]`);
      await page.waitForSelector(`${own} .live-dot`);
      await page.click(`${own} .tree-row[data-node="Default"]`);

      // A run: the time pill joins the toolbar.
      await pageStore(page, 'tabs', (s, c) => s.createScript(c, null, null), id);
      await page.waitForSelector('[data-test="sql-editor"]:visible .monaco-editor .view-lines');
      await typeScript(page, ['SELECT 1 AS n']);
      await page.click('[data-test="sql-editor"]:visible [data-action="run"]');
      await page.waitForSelector('[data-test="sql-editor"]:visible [data-test="run-time"]');
      await waitForRunEnd(page);
      const bar = '[data-test="sql-editor"]:visible .editor-toolbar';
      const parts = await boxes(page, '.editor-toolbar .toolbar-left > *, .editor-toolbar .toolbar-right > *');
      assert.deepEqual(overlaps(parts), [], 'toolbar parts overlap');
      const barBox = (await boxes(page, '.editor-toolbar'))[0];
      for (const p of parts)
        assert.ok(p.left >= barBox.left - 0.5 && p.right <= barBox.right + 0.5, `outside the toolbar: ${JSON.stringify(p)}`);
      const run = (await boxes(page, '.editor-toolbar [data-action="run"]'))[0];
      for (const action of ['ask-ai', 'format', 'toggle-detail']) {
        const b = (await boxes(page, `.editor-toolbar [data-action="${action}"]`))[0];
        assert.ok(b.bottom - b.top <= run.bottom - run.top + 0.5, `${action} takes two lines: ${JSON.stringify(b)}`);
      }
      assert.deepEqual(await cutTexts(page, '.editor-toolbar .conn-name'), []);
      // A button's text lies within its box (scrollWidth counts the AI button's glow, drawn past it).
      const cutLabels = await page.evaluate(() =>
        [...document.querySelectorAll('.editor-toolbar button')]
          .filter((b) => b.offsetParent !== null)
          .filter((b) => {
            const range = document.createRange();
            range.selectNodeContents(b);
            const t = range.getBoundingClientRect();
            const r = b.getBoundingClientRect();
            return t.width > 0 && (t.left < r.left - 0.5 || t.right > r.right + 0.5);
          })
          .map((b) => b.textContent.trim()),
      );
      assert.deepEqual(cutLabels, []);
      assert.equal((await page.locator(`${bar} .conn-name`).innerText()).trim(), NAME);
      await h.shot(page, `layout-${size.width}-editor-toolbar.png`);

      // The date editor shows the whole date beside its calendar button.
      await page.click(`${own} .tree-row[data-node="Tables"]`);
      await page.click(`${own} .tree-row[data-node="cities"]`);
      await page.waitForSelector('.tab-view:visible [data-test="data-grid"][data-state="table"]');
      await page.locator(`${grid} tr[data-row="0"] td[data-col="1"]`).dblclick();
      await page.waitForSelector(`${grid} [data-test="cell-editor"]`);
      const dateEditor = await page.evaluate(() => {
        const input = [...document.querySelectorAll('[data-test="cell-editor"]')].find((e) => e.offsetParent !== null);
        const cell = input.closest('td').getBoundingClientRect();
        const button = input.parentElement.querySelector('.picker-btn').getBoundingClientRect();
        const r = input.getBoundingClientRect();
        return {
          value: input.value,
          cut: input.scrollWidth > input.clientWidth,
          inCell: r.left >= cell.left - 0.5 && button.right <= cell.right + 0.5,
          beside: r.right <= button.left + 0.5,
        };
      });
      assert.deepEqual(dateEditor, { value: '2024-02-29', cut: false, inCell: true, beside: true });
      await h.shot(page, `layout-${size.width}-date-editor.png`);
      await page.keyboard.press('Escape');
      await page.waitForSelector(`${grid} [data-test="cell-editor"]`, { state: 'detached' });

      // A refused value: its message lies clear of Save and Cancel, which stay clickable.
      await page.locator(`${grid} tr[data-row="0"] td[data-col="2"]`).dblclick();
      await page.fill(`${grid} [data-test="cell-editor"]`, 'abc');
      await page.click(`${grid} [data-test="cell-actions"] [data-action="save-cell"]`);
      await page.waitForSelector(`${grid} [data-test="cell-error"]`);
      const message = await boxes(page, `${anyGrid} [data-test="cell-error"]`);
      const buttons = await boxes(page, `${anyGrid} [data-test="cell-actions"] button`);
      assert.match(message[0].text, /holds floating-point numbers: "abc" is not a number/);
      assert.deepEqual(overlaps([...message, ...buttons]), [], 'the message lies over the buttons');
      await h.shot(page, `layout-${size.width}-cell-message.png`);
      await page.click(`${grid} [data-test="cell-actions"] [data-action="cancel-cell"]`);
      await page.waitForSelector(`${grid} [data-test="cell-editor"]`, { state: 'detached' });
      await closeAllTabs(page);
      await page.close();
    },
  );
}
