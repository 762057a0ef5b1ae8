// End-to-end test of the SQL editor's schema services in the real code editor,
// against a SQLite file whose object list went through the real schema cache:
// warnings on an unknown column and an unknown table, the columns offered after
// an alias and a dot, and a join condition that, once accepted, leaves a
// complete "ON a = b" in the text.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { addConnection, missing, sessionRestored, startHarness } from './harness.mjs';

if (missing) console.log(`# e2e ${missing}`);

let h;
let dbPath;

before(async () => {
  if (missing) return;
  h = await startHarness();
  dbPath = path.join(h.work, 'intel.db');
  execFileSync('sqlite3', [
    dbPath,
    `CREATE TABLE customer(id INTEGER PRIMARY KEY, name TEXT);
     CREATE TABLE orders(id INTEGER PRIMARY KEY, customer_id INTEGER, total REAL);`,
  ]);
});

after(async () => {
  await h?.stop();
});

const editorSel = '[data-test="sql-editor"]:visible';

function tabs(page, fn, arg) {
  return page.evaluate(
    ([body, a]) => {
      const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
      return new Function('s', 'a', `return (${body})(s, a);`)(pinia._s.get('tabs'), a);
    },
    [fn.toString(), arg],
  );
}

const activeContent = (page) => tabs(page, (s) => s.tabs.find((t) => t.id === s.activeTabId)?.content ?? null);

async function typeText(page, text) {
  await page.click(`${editorSel} .monaco-editor .view-lines`);
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  await page.keyboard.type(text, { delay: 10 });
}

/** The labels of the open suggestion list, as the editor shows them. */
async function suggestionLabels(page) {
  await page.waitForSelector('.suggest-widget.visible .monaco-list-row', { timeout: 5000 });
  return page.$$eval('.suggest-widget.visible .monaco-list-row .label-name', (els) => els.map((e) => e.textContent.trim()));
}

/**
 * Waits until the words under the warning squiggles of the editor's first
 * line are `want`, in order: the linter runs after a delay, and until then the
 * old markers stay (moved along with the edit).
 */
async function waitForMarked(page, want, timeout = 10000) {
  const marked = () =>
    page.evaluate(() => {
      const editor = [...document.querySelectorAll('[data-test="sql-editor"]')].find((e) => e.offsetParent !== null);
      const line = editor?.querySelector('.view-lines .view-line');
      if (!line) return null;
      const words = [];
      const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        for (const m of n.data.matchAll(/[\p{L}\p{N}_]+/gu)) {
          const r = document.createRange();
          r.setStart(n, m.index);
          r.setEnd(n, m.index + m[0].length);
          words.push({ text: m[0], box: r.getBoundingClientRect() });
        }
      }
      return [...editor.querySelectorAll('.squiggly-warning')].map((el) => {
        const box = el.getBoundingClientRect();
        const mid = box.left + box.width / 2;
        return words.find((w) => mid >= w.box.left && mid <= w.box.right)?.text ?? '?';
      });
    });
  const end = Date.now() + timeout;
  let seen = await marked();
  while (JSON.stringify(seen) !== JSON.stringify(want) && Date.now() < end) {
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    seen = await marked();
  }
  assert.deepEqual(seen, want);
}

test('SQLite: schema warnings, dot completion and a smart join condition', { skip: missing ?? false, timeout: 120000 }, async () => {
  const page = await h.newWindow('/', 'main');
  const id = await addConnection(h, page, { name: 'Intel', dbType: 'sqlite', host: dbPath });
  await page.reload();
  await sessionRestored(page);
  await page.waitForSelector('[data-connection="Intel"]');
  await page.click('[data-connection="Intel"]');
  await page.waitForSelector('[data-connection="Intel"] .live-dot');
  await h.invoke(page, 'refresh_schema_cache', { id });
  await tabs(page, (s, a) => s.createScript(a.id, null), { id });
  await page.waitForSelector(`${editorSel} .monaco-editor .view-lines`);

  // Warnings appear after the lint delay, one per unknown name.
  await typeText(page, 'SELECT nme FROM customer');
  await page.keyboard.press('Escape');
  await waitForMarked(page, ['nme']);
  // Hovering the marked word shows the linter's message.
  const box = await page.locator(`${editorSel} .squiggly-warning`).first().boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.waitForSelector('.monaco-hover:visible', { timeout: 5000 });
  const hover = await page.locator('.monaco-hover:visible').first().textContent();
  assert.match(hover, /Cột 'nme' không tìm thấy trong bất kỳ bảng nào đang được tham chiếu\./);
  assert.match(hover, /SQL Schema Linter/);
  await h.shot(page, 'sqlintel-lint.png');
  await typeText(page, 'SELECT name FROM custmer');
  await page.keyboard.press('Escape');
  await waitForMarked(page, ['custmer']);
  await typeText(page, 'SELECT c.name FROM customer c');
  await page.keyboard.press('Escape');
  await waitForMarked(page, []);

  // After "c." only the columns of customer are offered, in column order.
  await typeText(page, 'SELECT * FROM customer c WHERE c.');
  assert.deepEqual(await suggestionLabels(page), ['id', 'name']);
  await h.shot(page, 'sqlintel-dot.png');
  await page.keyboard.press('Escape');

  // Typing on through the general list (opened by the space after "o"), the
  // join condition replaces it right after ON; accepting it keeps the ON.
  await typeText(page, 'SELECT * FROM customer c JOIN orders o ON');
  assert.deepEqual(await suggestionLabels(page), ['ON o.customer_id = c.id']);
  await h.shot(page, 'sqlintel-join.png');
  await page.keyboard.press('Enter');
  const end = Date.now() + 5000;
  let content;
  while (Date.now() < end) {
    content = await activeContent(page);
    if (content?.endsWith('c.id')) break;
    await page.waitForTimeout(50);
  }
  assert.equal(content, 'SELECT * FROM customer c JOIN orders o ON o.customer_id = c.id');

  assert.deepEqual(
    h.consoleErrors.filter((e) => !/Failed to load resource|Command .* not found|Failed to (log|get) query history/.test(e)),
    [],
  );
});
