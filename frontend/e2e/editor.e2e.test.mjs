// End-to-end tests of the SQL editor against the real back end, on a SQLite
// file and on MariaDB: typing a script into the code editor, running it with the
// Run button and the keyboard, running only a selection, schema warnings and
// column completion from the schema cache, the SQL help panel, formatting, the
// right-click menu, theme following, a query pasted from the history-detail
// window, saving as a script, copying a result, and cancelling a long query.
//
// The run state is read from the window's own query store (the Vue app hangs on
// #app), so the tests see exactly what the result pane is given; the result
// pane's text is checked too. A script whose comment holds "; DELETE FROM t"
// must run its one real statement and leave the table alone.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import {
  activeContent,
  cancelLongQuery,
  checkCommentScript,
  clearRun,
  editorSel,
  openScript,
  runEntry,
  typeScript,
  waitForRunEnd,
} from './editorSteps.mjs';
import {
  addConnection,
  dropMariaDb,
  freshMariaDb,
  mariadbSql,
  missing,
  mysql,
  ownDatabase,
  startHarness,
  pageStore as store,
} from './harness.mjs';

const DB = ownDatabase(import.meta.url);

if (missing) console.log(`# e2e ${missing}`);

let h;
let dbPath;

before(async () => {
  if (missing) return;
  h = await startHarness();
  dbPath = path.join(h.work, 'editor.db');
  execFileSync('sqlite3', [
    dbPath,
    `CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT);
     INSERT INTO t(name) VALUES ('a'), ('b'), ('c');`,
  ]);
});

after(async () => {
  await h?.stop();
});

test(
  'SQLite: type, run, run a selection, lint, complete, help, format, menu, theme, paste, cancel',
  { skip: missing ?? false, timeout: 180000 },
  async () => {
    const setup = await h.newWindow('/', 'setup');
    const id = await addConnection(h, setup, { name: 'Lite', dbType: 'sqlite', host: dbPath });
    // Fill the schema cache, so the editor's completion and linter know table t.
    await h.invoke(setup, 'connect', { config: { id, name: 'Lite', dbType: 'sqlite', host: dbPath, port: 0, user: '' } });
    await h.invoke(setup, 'refresh_schema_cache', { id });
    await setup.close();
    const page = await openScript(h, 'Lite', id);
    const count = { id, query: 'SELECT COUNT(*) AS n FROM t' };

    await checkCommentScript(h, page, count);
    await h.shot(page, 'editor-result.png');

    // "Copy results" puts the result on the clipboard as tab-separated text: a
    // 64-bit integer with all its digits, a cell with a tab or a quote quoted,
    // NULL as an empty cell.
    await h.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(h.baseUrl).origin });
    await clearRun(page);
    await typeScript(page, [
      `SELECT 9007199254740993 AS big, 'a' || char(9) || 'b' AS tabbed, NULL AS missing UNION ALL SELECT 1, 'x"y', 'z'`,
    ]);
    await page.click(`${editorSel} [data-action="run"]`);
    await waitForRunEnd(page);
    const copy = page.locator('[data-test="result-pane"]:visible [data-action="copy"]');
    await copy.click();
    await page.waitForSelector('.toast:has-text("Copied 2 rows")');
    assert.equal(
      await page.evaluate(() => navigator.clipboard.readText()),
      'big\ttabbed\tmissing\n9007199254740993\t"a\tb"\t\n1\t"x""y"\tz',
    );
    await h.shot(page, 'editor-copy-results.png');

    // F5 with a selection runs only the selection; Ctrl+R runs everything anyway.
    await clearRun(page);
    await typeScript(page, ['SELECT 1 AS first;', 'SELECT 2 AS second;']);
    await page.keyboard.press('Home');
    await page.keyboard.press('Shift+End');
    await page.keyboard.press('F5');
    let entry = await waitForRunEnd(page);
    assert.deepEqual(
      entry.results.map((r) => r.columns),
      [['second']],
    );
    await clearRun(page);
    await page.keyboard.press('Control+R');
    entry = await waitForRunEnd(page);
    assert.deepEqual(
      entry.results.map((r) => r.columns),
      [['first'], ['second']],
    );

    // Execute Selection with nothing selected does nothing.
    await clearRun(page);
    await page.keyboard.press('End');
    await page.click(`${editorSel} [data-action="execute-selection"]`);
    await page.waitForTimeout(400);
    assert.equal(await runEntry(page), null);

    // The right-click menu: Cut, Copy and Execute Selection over a selection, else Paste.
    await page.click(`${editorSel} .monaco-editor .view-lines`, { button: 'right' });
    await page.waitForSelector('.context-menu');
    assert.deepEqual(await page.$$eval('.context-menu .context-label', (els) => els.map((e) => e.textContent.trim())), ['Paste']);
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 790);
    await page.waitForSelector('.context-menu', { state: 'detached' });
    await page.click(`${editorSel} .monaco-editor .view-lines`);
    await page.keyboard.press('Control+A');
    await page.click(`${editorSel} .monaco-editor .view-lines`, { button: 'right', position: { x: 20, y: 5 } });
    await page.waitForSelector('.context-menu');
    const labels = await page.$$eval('.context-menu .context-label', (els) => els.map((e) => e.textContent.trim()));
    if (labels.length === 3) assert.deepEqual(labels, ['Cut', 'Copy', 'Execute Selection']);
    else assert.deepEqual(labels, ['Paste'], 'a right-click outside the selection moves the cursor');
    await page.mouse.click(5, 790);

    // Format lays the text out with upper-case keywords and a two-space indent.
    await typeScript(page, ['select id, name from t where id = 1']);
    await page.click(`${editorSel} [data-action="format"]`);
    await page.waitForFunction(async () => {
      const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
      const tabs = pinia._s.get('tabs');
      return tabs.tabs.find((t) => t.id === tabs.activeTabId)?.content?.startsWith('SELECT\n  id,');
    });
    assert.equal(await activeContent(page), 'SELECT\n  id,\n  name\nFROM\n  t\nWHERE\n  id = 1');
    assert.equal(await store(page, 'tabs', (s) => s.tabs.find((t) => t.id === s.activeTabId).isDirty), true);

    // The linter marks a column that t does not have; completion offers t's columns after "t.".
    await typeScript(page, ['SELECT nme FROM t']);
    await page.waitForSelector(`${editorSel} .squiggly-warning`, { timeout: 5000 });
    // F8 opens the editor's own view of the next problem, with the linter's message.
    await page.keyboard.press('Control+Home');
    await page.keyboard.press('F8');
    await page.waitForSelector(`${editorSel} .marker-widget`, { timeout: 5000 });
    assert.match(
      await page.textContent(`${editorSel} .marker-widget`),
      /Cột 'nme' không tìm thấy trong bất kỳ bảng nào đang được tham chiếu\./,
    );
    await page.keyboard.press('Escape');
    await typeScript(page, ['SELECT t']);
    await page.keyboard.type('.');
    await page.waitForSelector(`${editorSel} .suggest-widget.visible`, { timeout: 5000 });
    const offered = await page.$$eval(`${editorSel} .suggest-widget .monaco-list-row .label-name`, (els) =>
      els.map((e) => e.textContent.trim()),
    );
    assert.deepEqual(offered.slice().sort(), ['id', 'name']);
    await page.keyboard.press('Escape');

    // Ctrl+H opens the SQL help beside the editor; "Chèn" inserts a template at the cursor.
    await typeScript(page, ['SELECT ']);
    await page.keyboard.press('Control+H');
    await page.waitForSelector(`${editorSel} [data-test="sql-help-panel"]`);
    await page.click(`${editorSel} [data-test="help-entry"] [data-action="help-insert"]`);
    await page.waitForFunction(async () => {
      const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
      const tabs = pinia._s.get('tabs');
      return (tabs.tabs.find((t) => t.id === tabs.activeTabId)?.content ?? '').length > 'SELECT '.length;
    });
    await h.shot(page, 'editor-help.png');
    assert.ok((await activeContent(page)).startsWith('SELECT '), 'the template went in after the typed text');
    await page.click(`${editorSel} .monaco-editor .view-lines`);
    await page.keyboard.press('Control+H');
    await page.waitForSelector(`${editorSel} [data-test="sql-help-panel"]`, { state: 'detached' });

    // The editor follows the interface theme.
    assert.equal(await page.$eval(`${editorSel} .monaco-editor`, (e) => e.classList.contains('vs-dark')), true);
    await store(page, 'ui', (s) => s.setTheme('light'));
    await page.waitForSelector(`${editorSel} .monaco-editor.vs`);
    await store(page, 'ui', (s) => s.setTheme('dark'));
    await page.waitForSelector(`${editorSel} .monaco-editor.vs-dark`);

    // "Text" toggles the tab's cell detail flag.
    await page.click(`${editorSel} [data-action="toggle-detail"]`);
    assert.equal(await store(page, 'tabs', (s) => s.tabs.find((t) => t.id === s.activeTabId).showDetail), true);

    // "Paste at Pointer" of the history-detail window puts the query at the cursor.
    await typeScript(page, ['SELECT ']);
    const detail = await h.newWindow('/history-detail', 'history-detail');
    await detail.evaluate(() => window.__TARNWICK__.emit('tw-paste-query-request', { query: 'name FROM t' }));
    await page.bringToFront();
    await page.waitForFunction(async () => {
      const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
      const tabs = pinia._s.get('tabs');
      return tabs.tabs.find((t) => t.id === tabs.activeTabId)?.content === 'SELECT name FROM t';
    });
    await detail.close();

    // A long recursive query is stopped by the Stop button.
    await cancelLongQuery(page, 'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT MAX(x) FROM c');
    await h.shot(page, 'editor-cancelled-sqlite.png');
    assert.deepEqual(
      h.consoleErrors.filter(
        (e) =>
          !/Failed to load resource|Command .* not found|Failed to (log|get) query history|Failed to load schema cache|Run failed: Query cancelled by user/.test(
            e,
          ),
      ),
      [],
    );
    await page.close();
  },
);

test(
  'MariaDB: run a script with a commented-out statement, and cancel SLEEP(30)',
  { skip: missing ?? (mysql ? false : 'skipped: no MariaDB test server'), timeout: 180000 },
  async () => {
    const setup = await h.newWindow('/', 'setup');
    const id = await freshMariaDb(h, setup, {
      name: 'Maria',
      database: DB,
      statements: [
        'CREATE TABLE t (id INT PRIMARY KEY AUTO_INCREMENT, name VARCHAR(20))',
        "INSERT INTO t (name) VALUES ('a'), ('b'), ('c')",
      ],
    });
    await setup.close();

    const page = await openScript(h, 'Maria', id, DB);
    await checkCommentScript(h, page, { id, query: 'SELECT COUNT(*) AS n FROM t', database: DB });
    await h.shot(page, 'editor-result-mariadb.png');
    await cancelLongQuery(
      page,
      'SELECT SLEEP(30)',
      async () =>
        mariadbSql(`SELECT COUNT(*) FROM information_schema.processlist WHERE info = 'SELECT SLEEP(30)' AND db = '${DB}'`).trim() !== '0',
    );

    // A MariaDB text formats with backticks kept and keywords upper-cased.
    await typeScript(page, ['select `name` from t where id in (1, 2)']);
    await page.click(`${editorSel} [data-action="format"]`);
    await page.waitForFunction(async () => {
      const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
      const tabs = pinia._s.get('tabs');
      return tabs.tabs.find((t) => t.id === tabs.activeTabId)?.content?.startsWith('SELECT');
    });
    assert.equal(await activeContent(page), 'SELECT\n  `name`\nFROM\n  t\nWHERE\n  id IN (1, 2)');

    // Ctrl+S asks for a name (the user takes the proposed "New Script.sql") and
    // reports the outcome in a toast; a failed save keeps the tab dirty.
    await page.evaluate(() => {
      window.__asked = [];
      window.prompt = (message, proposal) => (window.__asked.push([message, proposal]), proposal);
    });
    await page.click(`${editorSel} .monaco-editor .view-lines`);
    await page.keyboard.press('Control+S');
    await page.waitForSelector(
      '.toast:has-text("Script \\"New Script.sql\\" saved successfully."), .toast:has-text("Failed to save script: ")',
    );
    const saved = await store(page, 'tabs', (s) => {
      const t = s.tabs.find((x) => x.id === s.activeTabId);
      return { title: t.title, filePath: t.filePath ?? null, isDirty: t.isDirty };
    });
    assert.deepEqual(await page.evaluate(() => window.__asked), [['Enter a name for this script:', 'New Script.sql']]);
    if (saved.filePath) assert.deepEqual([saved.title, saved.isDirty], ['New Script.sql', false]);
    else assert.deepEqual([saved.title, saved.isDirty], ['New Script', true]);
    await page.close();
    dropMariaDb(DB);
  },
);

test(
  'keys typed right after a tab opens, before the code editor has arrived, are kept with the selection',
  { skip: missing ?? false, timeout: 60000 },
  async () => {
    // The code editor's chunk is held back until the test has typed; from
    // before the page loads, as tabs of earlier tests may be restored with it.
    let release;
    const held = new Promise((r) => (release = r));
    let asked = 0;
    const chunk = /\/assets\/SqlEditor-[^/?]*\.js/;
    await h.context.route(chunk, async (route) => {
      asked++;
      await held;
      await route.continue();
    });
    const page = await h.newWindow('/', 'main');
    await page.waitForSelector('.sidebar');
    await store(page, 'tabs', (s) => s.addTab({ id: 'early', title: 'Early', type: 'sql_query', connectionId: '', content: 'SELECT 1' }));
    const view = page.locator('[data-tab-view="early"]');
    const area = view.locator('[data-test="editor-stand-in-text"]');
    await area.click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' AS one');
    // "one" selected, backwards, in the stand-in.
    for (let i = 0; i < 3; i++) await page.keyboard.press('Shift+ArrowLeft');
    assert.equal(await view.locator('.monaco-editor').count(), 0, 'the code editor is not there yet');
    assert.ok(asked > 0, 'the code editor was asked for');
    assert.equal(await store(page, 'tabs', (s) => s.tabs.find((t) => t.id === 'early').content), 'SELECT 1 AS one');
    await h.shot(page, 'editor-stand-in.png');
    release();
    await view.locator('.monaco-editor .view-lines').waitFor();
    assert.equal(await area.count(), 0, 'the stand-in is gone');
    // Typing goes on in the code editor, over the selection handed to it.
    await page.keyboard.type('uno');
    await page.keyboard.press('Escape');
    const end = Date.now() + 5000;
    let content;
    while (Date.now() < end) {
      content = await store(page, 'tabs', (s) => s.tabs.find((t) => t.id === 'early').content);
      if (content === 'SELECT 1 AS uno') break;
      await page.waitForTimeout(50);
    }
    assert.equal(content, 'SELECT 1 AS uno');
    await h.shot(page, 'editor-after-stand-in.png');
    await h.context.unroute(chunk);
    await page.close();
  },
);
