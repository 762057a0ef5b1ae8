// Steps of the SQL editor's end-to-end tests that every server's editor test
// takes the same way: reading the active tab's run from the window's query
// store, typing a script, opening a script on a connection, and the two
// scenarios all servers share (a script whose comment holds "; DELETE FROM t",
// and stopping a long query from the toolbar).

import assert from 'node:assert/strict';
import { pageStore as store } from './harness.mjs';

/** The active tab's run entry, as plain data. */
export async function runEntry(page) {
  return store(page, 'query', (s) => {
    const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
    const id = pinia._s.get('tabs').activeTabId;
    const e = s.queryResults instanceof Map ? s.queryResults.get(id) : s.queryResults[id];
    if (!e) return null;
    return JSON.parse(
      JSON.stringify({ loading: e.loading, error: e.error, results: e.results, totalTimeMs: e.totalTimeMs }, (_, v) =>
        typeof v === 'bigint' ? Number(v) : v,
      ),
    );
  });
}

export async function waitForRunEnd(page, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  let last = null;
  while (Date.now() < end) {
    last = await runEntry(page);
    if (last && !last.loading && (last.error || last.results?.length || last.totalTimeMs !== undefined)) return last;
    await page.waitForTimeout(100);
  }
  throw new Error(`the run did not end: ${JSON.stringify(last)}`);
}

export async function activeContent(page) {
  return store(page, 'tabs', (s) => s.tabs.find((t) => t.id === s.activeTabId)?.content ?? null);
}

export async function clearRun(page) {
  await store(page, 'query', (s) => {
    const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
    const id = pinia._s.get('tabs').activeTabId;
    if (s.queryResults instanceof Map) s.queryResults.delete(id);
    else delete s.queryResults[id];
  });
}

export const editorSel = '[data-test="sql-editor"]:visible';

/** Replaces the editor's whole text by typing (closing any suggestion list on the way). */
export async function typeScript(page, lines) {
  await page.click(`${editorSel} .monaco-editor .view-lines`);
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  for (let i = 0; i < lines.length; i++) {
    if (i > 0) {
      await page.keyboard.press('Escape');
      await page.keyboard.press('Enter');
    }
    await page.keyboard.type(lines[i], { delay: 5 });
  }
  await page.keyboard.press('Escape');
  // The editor writes its text into the tab on every change.
  const expected = lines.join('\n');
  const end = Date.now() + 5000;
  let content;
  while (Date.now() < end) {
    content = await activeContent(page);
    if (content === expected) return;
    await page.waitForTimeout(50);
  }
  assert.equal(content, expected, 'the editor text reached the tab');
}

/** Opens the main window, connects the saved connection through the sidebar and opens a new script on it. */
export async function openScript(h, name, id, database) {
  const page = await h.newWindow('/', 'main');
  await page.waitForSelector(`[data-connection="${name}"]`);
  await page.click(`[data-connection="${name}"]`);
  await page.waitForSelector(`[data-connection="${name}"] .live-dot`);
  await store(page, 'tabs', (s, a) => s.createScript(a.id, a.database), { id, database: database ?? null });
  await page.waitForSelector(`${editorSel} .monaco-editor .view-lines`);
  return page;
}

export async function resultPaneText(page) {
  return page.evaluate(() => {
    const view = [...document.querySelectorAll('[data-tab-view]')].find((v) => v.offsetParent !== null);
    return view?.querySelector('.pane-bottom')?.textContent ?? '';
  });
}

export async function hasRealResultPane(page) {
  return page.evaluate(() => {
    const view = [...document.querySelectorAll('[data-tab-view]')].find((v) => v.offsetParent !== null);
    return !!view?.querySelector('.pane-bottom') && !view.querySelector('.pane-bottom [data-pending]');
  });
}

// Runs the comment script and checks that only its SELECT ran.
export async function checkCommentScript(h, page, countSql) {
  await typeScript(page, ['SELECT COUNT(*) AS n FROM t; -- x; DELETE FROM t']);
  await page.click(`${editorSel} [data-action="run"]`);
  const entry = await waitForRunEnd(page);
  assert.equal(entry.error ?? null, null, `no error: ${entry.error}`);
  assert.equal(entry.results.length, 1, 'one statement ran');
  assert.equal(Number(entry.results[0].rows[0].n), 3);
  const still = await h.invoke(page, 'execute_query', countSql);
  assert.equal(Number(still.rows[0].n), 3, 'the commented-out DELETE did not run');
  // The toolbar shows the run's duration.
  const pill = await page.textContent(`${editorSel} [data-test="run-time"]`);
  assert.match(pill.trim(), /^\d+ ms$|^\d+\.\d\d s$/);
  if (await hasRealResultPane(page)) {
    // The pane shows the one result set: its single row under the column n.
    await page.waitForFunction(() => {
      const view = [...document.querySelectorAll('[data-tab-view]')].find((v) => v.offsetParent !== null);
      return /1 rows?/.test(view?.querySelector('.pane-bottom')?.textContent ?? '');
    });
  }
}

/**
 * Runs `sql` and stops it from the toolbar. `running` (for a server) answers
 * whether the server is running the statement: the stop waits for it, as a
 * cancel sent before the statement arrives would find nothing to stop. An
 * in-process SQLite run is stopped at once; its stop flag holds for a
 * statement that has not started yet.
 */
export async function cancelLongQuery(page, sql, running) {
  await clearRun(page);
  await typeScript(page, [sql]);
  await page.click(`${editorSel} [data-action="run"]`);
  await page.waitForSelector(`${editorSel} [data-action="stop"]`);
  assert.equal(await page.getAttribute(`${editorSel} [data-test="run-time"]`, 'title'), 'Elapsed time');
  if (running) {
    const end = Date.now() + 15000;
    while (!(await running())) {
      if (Date.now() > end) throw new Error(`the server never ran ${sql}`);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    }
  }
  await page.click(`${editorSel} [data-action="stop"]`);
  const entry = await waitForRunEnd(page, 15000);
  assert.equal(entry.error, 'Query cancelled by user');
  await page.waitForSelector(`${editorSel} [data-action="run"]`);
  if (await hasRealResultPane(page)) {
    await page.waitForFunction(() => {
      const view = [...document.querySelectorAll('[data-tab-view]')].find((v) => v.offsetParent !== null);
      return (view?.querySelector('.pane-bottom')?.textContent ?? '').includes('Query cancelled by user');
    });
    assert.doesNotMatch(await resultPaneText(page), /1 rows?/, 'no result of the stopped query is shown');
  }
}
