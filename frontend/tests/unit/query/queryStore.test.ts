import { watch } from 'vue';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { rowTurns } from '@/bridge';
import { messageLine, useQueryStore } from '@/stores/query';
import { useTabsStore } from '@/stores/tabs';
import { useUiStore } from '@/stores/ui';
import type { CellValue, DbType } from '@/types';
import { flush, removeFakeShell, type FakeShell } from '../fakeShell';
import { deferred, openQueryStore, result, sqlTab, tableTab } from './queryFixtures';

let shell: FakeShell;
/** The JSON text of every invocation, as the shell receives it. */
let wireTexts: string[];

function setup(dbType: DbType = 'mySQL', connected = true) {
  const store = openQueryStore(dbType, connected);
  shell = store.shell;
  const transport = window.__TARNWICK__!;
  const inner = transport.invoke.bind(transport);
  wireTexts = [];
  transport.invoke = (cmd, args) => {
    wireTexts.push(`${cmd} ${JSON.stringify(args)}`);
    return inner(cmd, args);
  };
  return store;
}

const executed = () => shell.callsOf('execute_query').map((a) => a.query);
const history = () => shell.callsOf('add_query_history').map((a) => a.entry as Record<string, unknown>);
const toasts = () => useUiStore().toasts.map((t) => [t.message, t.type]);

afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
});

describe('executeQueryInTab', () => {
  beforeEach(() => setup());

  it('runs the statements one by one under one execution id and writes one history entry', async () => {
    const { query, tabs } = setup();
    shell.handlers.execute_query = (a) => (a.query === 'SELECT 1' ? result([{ a: 1 }, { a: 2 }]) : result([], { affectedRows: 3 }));
    tabs.addTab(sqlTab("SELECT 1;\nUPDATE t SET a = ';';", { schema: undefined }));
    await query.executeQueryInTab('q');

    const calls = shell.callsOf('execute_query');
    expect(calls.map((c) => c.query)).toEqual(['SELECT 1', "UPDATE t SET a = ';'"]);
    const execId = calls[0].execId as string;
    expect(execId).toMatch(/^q-\d+-[0-9a-z]{6}$/);
    for (const c of calls)
      expect(c).toEqual({ id: 'c', query: c.query, tableName: null, database: 'shop', schema: null, execId, sessionKey: 'q' });

    const entry = query.queryResults.q;
    expect(entry.loading).toBe(false);
    expect(entry.error).toBeNull();
    expect(entry.results.map((r) => r.query)).toEqual(['SELECT 1', "UPDATE t SET a = ';'"]);
    expect(entry.results[0].rows).toEqual([{ a: 1 }, { a: 2 }]);
    expect(entry.execId).toBeUndefined();
    expect(entry.startTime).toBeUndefined();
    expect(entry.totalTimeMs).toBe(entry.elapsedMs);

    const [h] = history();
    expect(history().length).toBe(1);
    // The tab's own database (none), not the connection's; rows counted over affected.
    expect(Object.keys(h)).toEqual([
      'id',
      'query',
      'timestamp',
      'connectionId',
      'database',
      'schema',
      'durationMs',
      'status',
      'affectedRows',
      'scriptId',
    ]);
    expect(h).toMatchObject({
      query: "SELECT 1;\nUPDATE t SET a = ';';",
      connectionId: 'c',
      database: null,
      schema: null,
      status: 'success',
      affectedRows: 2,
      scriptId: 'q',
    });
    expect(h.id).toMatch(/^[0-9a-z]{7}$/);
    expect(new Date(h.timestamp as string).toISOString()).toBe(h.timestamp);
    expect(h.durationMs).toBe(entry.totalTimeMs);
  });

  it('a statement that answers several result sets gives one result each, in order, with its own columns', async () => {
    const { query, tabs } = setup('sqlServer');
    const second = result([{ b: 'two' }], { columnTypes: ['NVarchar'] });
    const empty = result([], { columns: ['c'], columnTypes: ['Int4'] });
    shell.handlers.execute_query = (a) =>
      a.query === 'EXEC three_sets' ? result([{ a: 1 }], { columnTypes: ['Int4'], moreResults: [second, empty] }) : result([{ z: 0 }]);
    tabs.addTab(sqlTab('EXEC three_sets; SELECT 0 AS z'));
    await query.executeQueryInTab('q');
    const entry = query.queryResults.q;
    expect(entry.error).toBeNull();
    expect(entry.results.map((r) => r.columns)).toEqual([['a'], ['b'], ['c'], ['z']]);
    expect(entry.results.map((r) => r.rows)).toEqual([[{ a: 1 }], [{ b: 'two' }], [], [{ z: 0 }]]);
    expect(entry.results[1].columnTypes).toEqual(['NVarchar']);
    expect(entry.results.map((r) => r.query)).toEqual(['EXEC three_sets', 'EXEC three_sets', 'EXEC three_sets', 'SELECT 0 AS z']);
    expect(entry.results[0]).not.toHaveProperty('moreResults');
    expect(history()[0].affectedRows).toBe(3);
  });

  it('the affected count of a run without rows is the sum of the statements', async () => {
    const { query, tabs } = setup();
    shell.handlers.execute_query = () => result([], { affectedRows: 2 });
    tabs.addTab(sqlTab('DELETE FROM a; DELETE FROM b'));
    await query.executeQueryInTab('q');
    expect(history()[0].affectedRows).toBe(4);
  });

  it('runs the selection instead of the content', async () => {
    const { query, tabs } = setup();
    shell.handlers.execute_query = () => result();
    tabs.addTab(sqlTab('SELECT 1; SELECT 2'));
    await query.executeQueryInTab('q', 'SELECT 2');
    expect(executed()).toEqual(['SELECT 2']);
    expect(history()[0].query).toBe('SELECT 2');
  });

  it('the first failure ends the run: no results, the error, and an error history entry with duration 0', async () => {
    const { query, tabs } = setup();
    shell.handlers.execute_query = (a) => {
      if (a.query === 'SELECT bad') throw "Unknown column 'bad'";
      return result([{ a: 1 }]);
    };
    tabs.addTab(sqlTab('SELECT 1; SELECT bad; SELECT 3', { database: 'shop' }));
    query.addTabMessage('q', 'earlier');
    await query.executeQueryInTab('q');
    expect(executed()).toEqual(['SELECT 1', 'SELECT bad']);
    const entry = query.queryResults.q;
    const named = `Statement 2 of 3 failed ("SELECT bad"; the one before it ran): Unknown column 'bad'`;
    expect(entry).toMatchObject({ loading: false, results: [], error: named });
    expect(entry.messages.length).toBe(1);
    const [h] = history();
    expect(Object.keys(h)).toEqual([
      'id',
      'query',
      'timestamp',
      'connectionId',
      'database',
      'schema',
      'durationMs',
      'status',
      'affectedRows',
      'errorMessage',
      'scriptId',
    ]);
    expect(h).toMatchObject({
      database: 'shop',
      durationMs: 0,
      status: 'error',
      affectedRows: 0,
      errorMessage: named,
      scriptId: 'q',
    });
  });

  it('a text of only semicolons and comments runs nothing and leaves the entry untouched', async () => {
    const { query, tabs } = setup();
    tabs.addTab(sqlTab(' ; ;\n-- nothing; here\n;'));
    await query.executeQueryInTab('q');
    expect(shell.calls.length).toBe(0);
    expect(query.queryResults.q).toBeUndefined();
  });

  it.each([
    ['no tab', () => undefined, 'nope'],
    ['an empty query tab, even with a selection', (tabs: ReturnType<typeof useTabsStore>) => tabs.addTab(sqlTab('')), 'q'],
    ['a tab without connection', (tabs: ReturnType<typeof useTabsStore>) => tabs.addTab(sqlTab('SELECT 1', { connectionId: '' })), 'q'],
  ])('stops silently for %s', async (_name, prepare, id) => {
    const { query, tabs } = setup();
    prepare(tabs);
    await query.executeQueryInTab(id, 'SELECT 1');
    expect(shell.calls.length).toBe(0);
  });

  it.each<[string, string, string]>([
    [
      'the third of four',
      'INSERT INTO t VALUES (1);\nINSERT INTO t VALUES (2);\n-- dup\nINSERT INTO t VALUES (1),\n  (3);\nSELECT 1',
      'Statement 3 of 4 failed ("-- dup"; the 2 before it ran): Duplicate entry \'1\'',
    ],
    [
      'the first of two',
      'INSERT INTO t VALUES (1); SELECT 1',
      'Statement 1 of 2 failed ("INSERT INTO t VALUES (1)"; none ran before it): Duplicate entry \'1\'',
    ],
    [
      'the second, a long one',
      `SELECT 1; INSERT INTO t VALUES (1, '${'x'.repeat(80)}')`,
      `Statement 2 of 2 failed ("INSERT INTO t VALUES (1, '${'x'.repeat(34)}…"; the one before it ran): Duplicate entry '1'`,
    ],
    ['a run of one statement', 'INSERT INTO t VALUES (1)', "Duplicate entry '1'"],
  ])('a failing statement of a script is named: %s', async (_n, text, error) => {
    const { query, tabs } = setup();
    // A key already taken fails: the first insert of 1 of a run goes in.
    let ones = text.includes('(2)') ? 1 : 0;
    shell.handlers.execute_query = (a) => {
      if (String(a.query).includes('VALUES (1') && ones-- <= 0) throw "Duplicate entry '1'";
      return result();
    };
    tabs.addTab(sqlTab(text));
    await query.executeQueryInTab('q');
    expect(query.queryResults.q).toMatchObject({ loading: false, results: [], error });
    expect(history()[0]).toMatchObject({ status: 'error', errorMessage: error });
  });

  it('a second run of a loading tab is ignored', async () => {
    const { query, tabs } = setup();
    const pending = deferred();
    shell.handlers.execute_query = () => pending.promise;
    tabs.addTab(sqlTab('SELECT 1'));
    const first = query.executeQueryInTab('q');
    await flush();
    expect(query.queryResults.q.loading).toBe(true);
    await query.executeQueryInTab('q');
    expect(executed()).toEqual(['SELECT 1']);
    pending.resolve(result());
    await first;
    expect(query.queryResults.q.loading).toBe(false);
  });

  it('opens the connection first; a failed connect ends the run as an error', async () => {
    const { query, tabs } = setup('mySQL', false);
    shell.handlers.execute_query = () => result();
    tabs.addTab(sqlTab('SELECT 1'));
    await query.executeQueryInTab('q');
    expect(shell.callsOf('connect').length).toBe(1);
    expect(executed()).toEqual(['SELECT 1']);

    const again = setup('mySQL', false);
    shell.handlers.connect = () => {
      throw 'Access denied';
    };
    again.tabs.addTab(sqlTab('SELECT 1'));
    await again.query.executeQueryInTab('q');
    expect(executed()).toEqual([]);
    expect(again.query.queryResults.q).toMatchObject({ loading: false, results: [], error: 'Access denied' });
    expect(history()[0]).toMatchObject({ status: 'error', durationMs: 0, errorMessage: 'Access denied' });
  });

  it('refreshes elapsedMs every 100 ms while loading', async () => {
    vi.useFakeTimers();
    const { query, tabs } = setup();
    const pending = deferred();
    shell.handlers.execute_query = () => pending.promise;
    tabs.addTab(sqlTab('SELECT SLEEP(1)'));
    const run = query.executeQueryInTab('q');
    await vi.advanceTimersByTimeAsync(350);
    expect(query.queryResults.q.elapsedMs).toBeGreaterThanOrEqual(300);
    pending.resolve(result());
    await run;
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('the next page asked for at once', () => {
  it('runs although the run before it is still writing its history entry (a server whose pages need an order)', async () => {
    const { query, tabs } = setup('postgreSQL');
    tabs.addTab(tableTab({ pagination: { page: 1, pageSize: 1000, total: 1500 } }));
    shell.handlers.get_table_definition = () => ({ name: 'orders', columns: [{ name: 'id', dataType: 'int4', isPrimaryKey: true }] });
    shell.handlers.execute_query = () => result([{ id: 1 }]);
    const historyWritten = deferred();
    shell.handlers.add_query_history = () => historyWritten.promise;
    const first = query.executeQueryInTab('td');
    await vi.waitFor(() => expect(shell.callsOf('add_query_history')).toHaveLength(1), { timeout: 60000 });
    // Page 1 is on show; its run still waits for its history entry.
    expect(query.queryResults.td.loading).toBe(false);
    const order = deferred();
    shell.handlers.get_table_definition = () => order.promise;
    const next = query.changePage('td', 2);
    await vi.waitFor(() => expect(shell.callsOf('get_table_definition')).toHaveLength(2), { timeout: 60000 });
    // The first run ends while the second reads the page order.
    historyWritten.resolve(null);
    await first;
    order.resolve({ name: 'orders', columns: [{ name: 'id', dataType: 'int4', isPrimaryKey: true }] });
    await next;
    await vi.waitFor(() => expect(executed().filter((q) => / OFFSET 1000/.test(String(q)))).toHaveLength(1), { timeout: 60000 });
    expect(query.queryResults.td.loading).toBe(false);
  });
});

describe('a run that changes the schema', () => {
  it.each<[string, string, boolean]>([
    ['a CREATE', 'CREATE TABLE gadgets (id INT)', true],
    ['an ALTER after a comment', '-- widen\nALTER TABLE t ADD c INT', true],
    ['a DROP after a block comment', '/* old */ drop view v', true],
    ['a RENAME', 'RENAME TABLE a TO b', true],
    ['a failing DDL statement after a select', 'SELECT 1; DROP TABLE missing', true],
    ['only reads and writes', "SELECT 'create table'; UPDATE t SET a = 1", false],
  ])('%s reads the connection objects again: %s', async (_n, text, refreshed) => {
    const { query, tabs } = setup();
    shell.handlers.execute_query = (a) => {
      if (a.query === 'DROP TABLE missing') throw "Unknown table 'missing'";
      return result();
    };
    tabs.addTab(sqlTab(text));
    await query.executeQueryInTab('q');
    await flush();
    expect(shell.callsOf('get_objects')).toEqual(refreshed ? [{ id: 'c' }] : []);
  });
});

describe('a large result', () => {
  it('is shown with its first rows, then all of them; the history counts all', async () => {
    const { query, tabs } = setup();
    const rows = Array.from({ length: 90000 }, (_, i) => ({ id: 9007199254740993n + 2n * BigInt(i), note: `a "},{" note ${i}` }));
    const text = JSON.stringify({
      columns: ['id', 'note'],
      columnTypes: ['INTEGER', 'TEXT'],
      rows: [],
      affectedRows: 0,
      executionTimeMs: 1,
      primaryKeys: ['id'],
      tableName: 't',
    }).replace('"rows":[]', '"rows":[' + rows.map((r) => `{"id":${r.id},"note":${JSON.stringify(r.note)}}`).join(',') + ']');
    expect(text.length).toBeGreaterThan(4 << 20);
    shell.handlers.execute_query = () => 'RAW:' + text;
    tabs.addTab(sqlTab('SELECT * FROM t'));
    // The rows shown at the moment loading ends, seen synchronously: a poll
    // could come after the rest of the rows were parsed.
    let firstShown = -1;
    const stop = watch(
      () => query.queryResults.q?.loading,
      (loading) => {
        if (loading === false && firstShown < 0) firstShown = query.queryResults.q.results[0]?.rows.length ?? 0;
      },
      { flush: 'sync' },
    );
    const run = query.executeQueryInTab('q');
    await vi.waitFor(() => expect(firstShown).toBeGreaterThanOrEqual(0), { timeout: 60000 });
    stop();
    expect(firstShown).toBeGreaterThan(0);
    expect(firstShown).toBeLessThan(rows.length);
    // The rest of the rows is handed over after the first ones were painted;
    // waiting for that hand-over, not for some later moment, makes them all be there.
    await query.rowsHandedOver('q');
    expect(query.queryResults.q.results[0].rows).toEqual(rows);
    expect(query.queryResults.q.rowsPending).toBe(false);
    expect(query.queryResults.q.execId).toBeUndefined();
    await run;
    expect(query.queryResults.q.results[0].tableName).toBe('t');
    expect(history()[0].affectedRows).toBe(rows.length);
  });
});

describe('a large result whose rows are still being read', () => {
  const ROWS = 90000;
  const answer = () =>
    `{"columns":["id","v"],"columnTypes":["INTEGER","TEXT"],"rows":[${Array.from({ length: ROWS }, (_, i) => `{"id":${i},"v":"${'x'.repeat(40)} ${i}"}`).join(',')}],"affectedRows":0,"executionTimeMs":1,"primaryKeys":["id"],"tableName":"t"}`;
  let turns: (() => void)[];

  beforeEach(() => {
    // The turns of the rows' parse run only when the test says so.
    turns = [];
    vi.spyOn(rowTurns, 'next').mockImplementation((fn) => void turns.push(fn));
  });

  async function startLargeRun() {
    const { query, tabs } = setup();
    const text = answer();
    shell.handlers.execute_query = () => 'RAW:' + text;
    shell.handlers.cancel_query = () => true;
    tabs.addTab(sqlTab('SELECT * FROM t'));
    const run = query.executeQueryInTab('q');
    // The first rows' parse of a long answer: slow on a loaded machine, so wait long.
    await vi.waitFor(() => expect(query.queryResults.q?.rowsPending).toBe(true), { timeout: 60000 });
    return { query, tabs, run };
  }

  it('shows its first rows, takes no second run, and is complete once every turn has run', async () => {
    const { query, run } = await startLargeRun();
    const entry = query.queryResults.q;
    expect(entry.loading).toBe(false);
    expect(entry.execId).toBeTruthy();
    expect(entry.results[0].rows.length).toBeGreaterThan(0);
    expect(entry.results[0].rows.length).toBeLessThan(ROWS);
    await query.executeQueryInTab('q');
    expect(executed()).toHaveLength(1);
    while (turns.length > 0) turns.shift()!();
    await run;
    expect(query.queryResults.q).toMatchObject({ rowsPending: false, error: null });
    expect(query.queryResults.q.results[0].rows).toHaveLength(ROWS);
    expect(history()[0]).toMatchObject({ status: 'success', affectedRows: ROWS });
  });

  it('an edit of a row deep in the result is kept however many rows are read after it', async () => {
    const { query, run } = await startLargeRun();
    while (turns.length > 0) turns.shift()!();
    await run;
    shell.handlers.update_row = () => ({ affectedRows: 1, query: 'UPDATE `t` SET `v` = ...' });
    const shown = query.queryResults.q.results[0];
    await query.updateCellValue('q', shown.rows[50000] as Record<string, CellValue>, 'v', 'edited', shown);
    expect(shell.callsOf('update_row')[0]).toMatchObject({ tableName: 't', pks: { id: 50000 }, column: 'v', value: 'edited' });
    // As a scroll through the whole result would read them.
    let seen = 0;
    for (const r of shown.rows) if (r) seen++;
    expect(seen).toBe(ROWS);
    expect(shown.rows[50000]).toEqual({ id: 50000, v: 'edited' });
    expect(shown.rows[50001]).toEqual({ id: 50001, v: `${'x'.repeat(40)} 50001` });
  });

  it.each([
    ['Stop', (query: ReturnType<typeof useQueryStore>) => query.cancelQuery('q')],
    ['closing the tab', (_q: ReturnType<typeof useQueryStore>, tabs: ReturnType<typeof useTabsStore>) => tabs.closeTab('q')],
  ])('%s drops the rest at once: nothing more is parsed and the run ends cancelled', async (_what, stop) => {
    const { query, tabs, run } = await startLargeRun();
    turns.shift()!();
    await stop(query, tabs);
    await run;
    const entry = query.queryResults.q;
    if (entry) expect(entry).toMatchObject({ loading: false, results: [], error: 'Query cancelled by user' });
    expect(history()).toEqual([expect.objectContaining({ status: 'error', errorMessage: 'Query cancelled by user' })]);
    // The statement had answered: there is nothing for the server to stop.
    expect(shell.callsOf('cancel_query')).toEqual([]);
    const parse = vi.spyOn(JSON, 'parse');
    while (turns.length > 0) turns.shift()!();
    expect(parse).not.toHaveBeenCalled();
  });
  it('Stop while the answer waits for the frame before its first rows ends the run cancelled, the rest never parsed', async () => {
    const firsts: (() => void)[] = [];
    vi.spyOn(rowTurns, 'first').mockImplementation((fn) => void firsts.push(fn));
    const { query, tabs } = setup();
    shell.handlers.execute_query = () => 'RAW:' + answer();
    shell.handlers.cancel_query = () => true;
    tabs.addTab(sqlTab('SELECT * FROM t'));
    const run = query.executeQueryInTab('q');
    await vi.waitFor(() => expect(firsts).toHaveLength(1), { timeout: 60000 });
    expect(query.queryResults.q.loading).toBe(true);
    await query.cancelQuery('q');
    firsts.shift()!();
    await vi.waitFor(() => expect(firsts).toHaveLength(1), { timeout: 60000 });
    firsts.shift()!();
    await run;
    expect(query.queryResults.q).toMatchObject({ loading: false, results: [], error: 'Query cancelled by user' });
    expect(history()).toEqual([expect.objectContaining({ status: 'error', errorMessage: 'Query cancelled by user' })]);
    const parse = vi.spyOn(JSON, 'parse');
    while (turns.length > 0) turns.shift()!();
    expect(parse).not.toHaveBeenCalled();
  });
});

describe('cancelQuery', () => {
  it('sends cancel_query with the run id; the pending statement fails and the run ends as an error', async () => {
    const { query, tabs } = setup();
    const pending = deferred();
    shell.handlers.execute_query = () => pending.promise;
    shell.handlers.cancel_query = () => {
      pending.reject('Query cancelled by user');
      return true;
    };
    tabs.addTab(sqlTab('SELECT SLEEP(10); SELECT 2'));
    const run = query.executeQueryInTab('q');
    await flush();
    const execId = query.queryResults.q.execId;
    await query.cancelQuery('q');
    await run;
    expect(shell.callsOf('cancel_query')).toEqual([{ execId }]);
    expect(executed()).toEqual(['SELECT SLEEP(10)']);
    expect(query.queryResults.q).toMatchObject({ loading: false, results: [], error: 'Query cancelled by user' });
    expect(history()[0]).toMatchObject({ status: 'error', errorMessage: 'Query cancelled by user' });
  });

  it('a cancel that lands between two statements still stops the run', async () => {
    const { query, tabs } = setup();
    const pending = deferred();
    shell.handlers.execute_query = () => pending.promise;
    shell.handlers.cancel_query = () => false; // nothing registered at that moment
    tabs.addTab(sqlTab('SELECT 1; SELECT 2'));
    const run = query.executeQueryInTab('q');
    await flush();
    const cancelled = query.cancelQuery('q');
    pending.resolve(result());
    await Promise.all([cancelled, run]);
    expect(executed()).toEqual(['SELECT 1']);
    expect(query.queryResults.q.error).toBe('Query cancelled by user');
  });

  it('does nothing for a finished run', async () => {
    const { query, tabs } = setup();
    shell.handlers.execute_query = () => result();
    shell.handlers.cancel_query = () => true;
    tabs.addTab(sqlTab('SELECT 1'));
    await query.executeQueryInTab('q');
    await query.cancelQuery('q');
    await query.cancelQuery('unknown');
    expect(shell.callsOf('cancel_query')).toEqual([]);
  });
});

describe('table data paging', () => {
  it('page 3 of 1000 sends offset 2000 and, without a total, the count (read from TOTAL too)', async () => {
    const { query, tabs } = setup();
    shell.handlers.execute_query = (a) => (String(a.query).startsWith('SELECT COUNT') ? result([{ TOTAL: '2500' }]) : result([{ id: 1 }]));
    tabs.addTab(tableTab({ pagination: { page: 3, pageSize: 1000 } }));
    await query.executeQueryInTab('td');
    await flush();
    const calls = shell.callsOf('execute_query');
    expect(calls).toContainEqual({
      id: 'c',
      query: 'SELECT COUNT(*) as total FROM `shop`.`orders`',
      tableName: null,
      database: 'shop',
      schema: null,
      sessionKey: 'td',
    });
    expect(calls).toContainEqual({
      id: 'c',
      query: 'SELECT * FROM `shop`.`orders` LIMIT 1000 OFFSET 2000',
      tableName: 'orders',
      database: 'shop',
      schema: null,
      execId: expect.any(String),
      sessionKey: 'td',
    });
    expect(tabs.tabs[0].pagination).toEqual({ page: 3, pageSize: 1000, total: 2500 });
  });

  it('on a closed connection the count is sent after connecting', async () => {
    const { query, tabs } = setup('mySQL', false);
    shell.handlers.execute_query = (a) => (String(a.query).startsWith('SELECT COUNT') ? result([{ total: 7 }]) : result());
    tabs.addTab(tableTab());
    await query.executeQueryInTab('td');
    await flush();
    expect(shell.calls.map((c) => c.cmd).slice(0, 2)).toEqual(['connect', 'get_objects']);
    expect(tabs.tabs[0].pagination!.total).toBe(7);
  });

  it('fetchTotalRows creates the pagination, reads total, and only logs a failure', async () => {
    const { query, tabs } = setup();
    shell.handlers.execute_query = () => result([{ total: 42 }]);
    tabs.tabs.push(tableTab());
    await query.fetchTotalRows('td');
    expect(tabs.tabs[0].pagination).toEqual({ page: 1, pageSize: 1000, total: 42 });

    shell.handlers.execute_query = () => result([]);
    await query.fetchTotalRows('td');
    expect(tabs.tabs[0].pagination!.total).toBe(0);

    shell.handlers.execute_query = () => {
      throw 'gone';
    };
    await expect(query.fetchTotalRows('td')).resolves.toBeUndefined();
    expect(tabs.tabs[0].pagination!.total).toBe(0);
  });

  it.each([
    [2500, 3, 'OFFSET 2000'],
    [1000, 1, 'OFFSET 0'],
    [1001, 2, 'OFFSET 1000'],
  ])('goToLastPage with %i rows goes to page %i', async (total, page, offset) => {
    const { query, tabs } = setup();
    shell.handlers.execute_query = (a) => (String(a.query).startsWith('SELECT COUNT') ? result([{ total }]) : result());
    tabs.addTab(tableTab());
    await query.goToLastPage('td');
    expect(tabs.tabs[0].pagination!.page).toBe(page);
    expect(executed().at(-1)).toBe(`SELECT * FROM \`shop\`.\`orders\` LIMIT 1000 ${offset}`);
  });

  it('goToLastPage with 0 rows does nothing', async () => {
    const { query, tabs } = setup();
    shell.handlers.execute_query = () => result([{ total: 0 }]);
    tabs.addTab(tableTab());
    await query.goToLastPage('td');
    expect(executed()).toEqual(['SELECT COUNT(*) as total FROM `shop`.`orders`']);
  });

  it('a page asked for while the tab runs is run after that run', async () => {
    const { query, tabs } = setup();
    const first = deferred();
    shell.handlers.execute_query = (a) => (String(a.query).includes('OFFSET 0') ? first.promise : result());
    tabs.addTab(tableTab({ pagination: { page: 1, pageSize: 1000, total: 5000 } }));
    const run = query.executeQueryInTab('td');
    await flush();
    await query.changePage('td', 5);
    first.resolve(result());
    await run;
    expect(executed()).toEqual([
      'SELECT * FROM `shop`.`orders` LIMIT 1000 OFFSET 0',
      'SELECT * FROM `shop`.`orders` LIMIT 1000 OFFSET 4000',
    ]);
  });

  const keyed = [
    { name: 'note', dataType: 'text', isNullable: true, isPrimaryKey: false, isAutoIncrement: false },
    { name: 'region', dataType: 'int', isNullable: false, isPrimaryKey: true, isAutoIncrement: false },
    { name: 'id', dataType: 'int', isNullable: false, isPrimaryKey: true, isAutoIncrement: false },
  ];
  // The columns of the table's definition; null: it cannot be read, and the page
  // runs unordered.
  it.each([
    ['sqlite', keyed, 'SELECT * FROM "shop"."orders" LIMIT 1000 OFFSET 1000', 0],
    ['sqlServer', null, 'SELECT * FROM [shop].[orders] ORDER BY (SELECT NULL) OFFSET 1000 ROWS FETCH NEXT 1000 ROWS ONLY', 1],
    ['sqlServer', keyed, 'SELECT * FROM [shop].[orders] ORDER BY [region], [id] OFFSET 1000 ROWS FETCH NEXT 1000 ROWS ONLY', 1],
    ['postgreSQL', keyed, 'SELECT * FROM "shop"."orders" ORDER BY "region", "id" LIMIT 1000 OFFSET 1000', 1],
    ['postgreSQL', null, 'SELECT * FROM "shop"."orders" LIMIT 1000 OFFSET 1000', 1],
  ] as const)('the page statement on %s, table columns %j', async (dbType, columns, text, reads) => {
    const { query, tabs } = setup(dbType);
    shell.handlers.execute_query = () => result();
    shell.handlers.get_table_definition = () => {
      if (!columns) throw 'permission denied';
      return { name: 'orders', columns };
    };
    tabs.addTab(tableTab({ pagination: { page: 2, pageSize: 1000, total: 3000 } }));
    await query.executeQueryInTab('td');
    expect(shell.callsOf('get_table_definition')).toEqual(
      Array(reads).fill({ id: 'c', tableName: 'orders', catalog: 'shop', schema: null, sessionKey: 'td' }),
    );
    expect(executed()).toEqual([text]);
    expect(history().map((e) => e.query)).toEqual([text]);
    expect(query.queryResults.td.error).toBeNull();
  });

  it('goToFirstPage runs page 1', async () => {
    const { query, tabs } = setup();
    shell.handlers.execute_query = () => result();
    tabs.addTab(tableTab({ pagination: { page: 4, pageSize: 50, total: 400 } }));
    await query.goToFirstPage('td');
    expect(executed()).toEqual(['SELECT * FROM `shop`.`orders` LIMIT 50 OFFSET 0']);
  });
});

describe('quoting', () => {
  it.each([
    ['mySQL', 'order', 'shop', null, '`shop`.`order`'],
    ['mySQL', 'a`b', null, null, '`a``b`'],
    ['sqlServer', 'orders', 'shop', 'dbo', '[shop].[dbo].[orders]'],
    ['sqlServer', 'a]b', null, null, '[a]]b]'],
    ['postgreSQL', 'orders', 'shop', 'public', '"shop"."public"."orders"'],
    ['sqlite', 'a"b', null, '', '"a""b"'],
  ] as const)('%s %s', (dbType, name, catalog, schema, expected) => {
    const { query } = setup(dbType);
    expect(query.getQualifiedName('c', name, catalog, schema)).toBe(expected);
  });

  it('an empty name quotes to the empty text', () => {
    const { query } = setup();
    expect(query.quoteIdentifier('c', '')).toBe('');
  });
});

describe('generateTableQuery', () => {
  const columns = [
    { name: 'id', dataType: 'int', isNullable: false, isPrimaryKey: true, isAutoIncrement: true },
    { name: 'name', dataType: 'text', isNullable: true, isPrimaryKey: false, isAutoIncrement: false },
  ];

  it.each([
    ['SELECT', true, 'SELECT * FROM `shop`.`users` \nWHERE `id` = ?;'],
    ['INSERT', true, 'INSERT INTO `shop`.`users` (`id`, `name`) \nVALUES (?, ?);'],
    ['UPDATE', true, 'UPDATE `shop`.`users` \nSET \nWHERE `id` = ?;'],
    ['DELETE', true, 'DELETE FROM `shop`.`users` \nWHERE `id` = ?;'],
    ['UPDATE', false, 'UPDATE `shop`.`users` \nSET \nWHERE id = ?;'],
  ] as const)('%s (primary key: %s)', async (kind, withPk, text) => {
    const { query, tabs } = setup();
    shell.handlers.get_table_definition = () => ({
      name: 'users',
      columns: columns.map((c) => ({ ...c, isPrimaryKey: withPk && c.isPrimaryKey })),
    });
    await query.generateTableQuery('c', 'users', kind, 'shop', null);
    expect(shell.callsOf('get_table_definition')).toEqual([{ id: 'c', tableName: 'users', catalog: 'shop', schema: null }]);
    expect(tabs.tabs[0]).toMatchObject({
      title: `${kind}: users`,
      type: 'sql_query',
      connectionId: 'c',
      database: 'shop',
      content: text,
      isDirty: false,
    });
    expect(tabs.tabs[0].id).toMatch(/^query-c-\d+$/);
  });

  it("asked from a tab, the table is read on that tab's session", async () => {
    const { query } = setup();
    shell.handlers.get_table_definition = () => ({ name: 'tmp', columns });
    await query.generateTableQuery('c', 'tmp', 'SELECT', 'shop', null, 'td');
    expect(shell.callsOf('get_table_definition')).toEqual([{ id: 'c', tableName: 'tmp', catalog: 'shop', schema: null, sessionKey: 'td' }]);
  });

  it('on MongoDB the read template is the collection name and an empty filter; the others are refused', async () => {
    const { query, tabs } = setup('mongoDB');
    await query.generateTableQuery('c', 'people', 'SELECT', 'shop');
    expect(tabs.tabs.map((t) => [t.title, t.content, t.database])).toEqual([['SELECT: people', 'people {}', 'shop']]);
    for (const kind of ['INSERT', 'UPDATE', 'DELETE'] as const) await query.generateTableQuery('c', 'people', kind, 'shop');
    expect(tabs.tabs.length).toBe(1);
    expect(shell.callsOf('get_table_definition')).toEqual([]);
    expect(toasts().map(([, type]) => type)).toEqual(['error', 'error', 'error']);
    expect(toasts()[0][0]).toBe('INSERT templates are not supported for MongoDB: edit documents in the grid');
  });

  it('a failure shows a toast and opens no tab', async () => {
    const { query, tabs } = setup();
    shell.handlers.get_table_definition = () => {
      throw 'Table not found';
    };
    await query.generateTableQuery('c', 'users', 'SELECT');
    expect(tabs.tabs).toEqual([]);
    expect(toasts()).toEqual([['Failed to generate query: Table not found', 'error']]);
  });
});

describe('row edits', () => {
  const BIG = 9007199254740993n;

  it('updateCellValue sends a 64-bit key exactly and stores the value', async () => {
    const { query, tabs } = setup();
    shell.handlers.update_row = () => ({ affectedRows: 1, query: "UPDATE `t` SET `name` = 'x' WHERE `id` = 9007199254740993" });
    tabs.addTab(tableTab({ schema: null }));
    const shown = result([], { primaryKeys: ['id'], tableName: 't' });
    const row = { id: BIG, name: 'old' };
    await query.updateCellValue('td', row, 'name', 'x', shown);
    const wire = wireTexts.find((t) => t.startsWith('update_row '))!;
    expect(wire).toContain('9007199254740993');
    expect(wire).not.toContain('9007199254740992');
    expect(shell.callsOf('update_row')[0]).toEqual({
      id: 'c',
      tableName: 't',
      pks: { id: '9007199254740993' },
      column: 'name',
      value: 'x',
      catalog: 'shop',
      schema: null,
      sessionKey: 'td',
    });
    expect(row.name).toBe('x');
    expect(toasts()).toEqual([['Cell updated successfully', 'success']]);
    expect(query.queryResults.td.messages).toEqual([expect.stringMatching(/^\[\d\d:\d\d:\d\d\] UPDATE `t` SET/)]);
  });

  it('on MongoDB a 64-bit key, value or field goes as the 64-bit integer wrapper, never as a string', async () => {
    const { query, tabs } = setup('mongoDB');
    shell.handlers.update_row = () => ({ affectedRows: 1, query: 'db.t.updateOne(...)' });
    shell.handlers.insert_row = () => ({ affectedRows: 1, query: 'db.t.insertOne(...)' });
    shell.handlers.execute_query = () => result();
    tabs.addTab(tableTab({ schema: null }));
    const shown = result([], { primaryKeys: ['_id'], tableName: 't' });
    await query.updateCellValue('td', { _id: BIG, n: 1 }, 'n', BIG + 2n, shown);
    await query.updateCellValue('td', { _id: { $oid: '65a1f0c2e4b0a1b2c3d4e5f6' } }, 'doc', { a: [BIG], b: 7n }, shown);
    await query.insertRow('td', { seq: BIG, small: 5n, name: 'x' }, shown);
    const updates = shell.callsOf('update_row');
    expect(updates.map((u) => [u.pks, u.value])).toEqual([
      [{ _id: { $numberLong: '9007199254740993' } }, { $numberLong: '9007199254740995' }],
      [{ _id: { $oid: '65a1f0c2e4b0a1b2c3d4e5f6' } }, { a: [{ $numberLong: '9007199254740993' }], b: 7 }],
    ]);
    expect(shell.callsOf('insert_row')[0].data).toEqual({ seq: { $numberLong: '9007199254740993' }, small: 5, name: 'x' });
  });

  // The result shows id, price, a computed column and updated; the table also
  // has a column `note` the tab's query does not show.
  it.each([
    [
      'the stored row replaces the typed value, and a cell a trigger set shows too',
      { id: 1, price: '1.23', updated: 'by trigger', note: 'n' },
      { id: 1, price: '1.23', doubled: 2, updated: 'by trigger' },
    ],
    [
      'a column the stored row does not name keeps its value',
      { id: 1, price: '1.23' },
      { id: 1, price: '1.23', doubled: 2, updated: null },
    ],
    ['without a stored row the typed value stays', undefined, { id: 1, price: '1.234', doubled: 2, updated: null }],
  ])('after an update %s', async (_n, stored, shownAfter) => {
    const { query, tabs } = setup('postgreSQL');
    shell.handlers.update_row = () => ({ affectedRows: 1, query: 'UPDATE', ...(stored && { row: stored }) });
    tabs.addTab(tableTab());
    const shown = result([], { columns: ['id', 'price', 'doubled', 'updated'], primaryKeys: ['id'], tableName: 't' });
    const row: Record<string, CellValue> = { id: 1, price: '1.00', doubled: 2, updated: null };
    await query.updateCellValue('td', row, 'price', '1.234', shown);
    expect(row).toEqual(shownAfter);
    // The cells keep the result's column order; no column of the table alone is added.
    expect(Object.keys(row)).toEqual(['id', 'price', 'doubled', 'updated']);
    expect(toasts()).toEqual([['Cell updated successfully', 'success']]);
  });

  it('an update that changes no row warns, keeps the old value and still logs the statement', async () => {
    const { query, tabs } = setup();
    shell.handlers.update_row = () => ({ affectedRows: 0, query: 'UPDATE t SET a = 1 WHERE id = 5' });
    tabs.addTab(tableTab());
    const row = { id: 5, a: 0 };
    await query.updateCellValue('td', row, 'a', 1, result([], { primaryKeys: ['id'], tableName: 't' }));
    expect(row.a).toBe(0);
    expect(toasts()).toEqual([['No row was changed', 'warning']]);
    expect(query.queryResults.td.messages[0]).toMatch(/UPDATE t SET a = 1 WHERE id = 5$/);
  });

  it.each([
    ['the error text', 'Duplicate entry', 'Duplicate entry'],
    ['a fallback for an empty error', '', 'Failed to update cell'],
  ])('a failed update shows %s and rethrows', async (_n, error, text) => {
    const { query, tabs } = setup();
    shell.handlers.update_row = () => {
      throw error;
    };
    tabs.addTab(tableTab());
    const row = { id: 1, a: 0 };
    await expect(query.updateCellValue('td', row, 'a', 1, result([], { primaryKeys: ['id'], tableName: 't' }))).rejects.toBe(error);
    expect(row.a).toBe(0);
    expect(toasts()).toEqual([[text, 'error']]);
  });

  it.each([
    ['no primary key', { primaryKeys: [], tableName: 't' }],
    ['no table name', { primaryKeys: ['id'], tableName: null }],
  ])('updateCellValue stops without %s', async (_n, extra) => {
    const { query, tabs } = setup();
    tabs.addTab(tableTab());
    await query.updateCellValue('td', { id: 1 }, 'a', 1, result([], extra));
    expect(shell.callsOf('update_row')).toEqual([]);
  });

  it('insertRow sends only filled values, runs the tab again and confirms', async () => {
    const { query, tabs } = setup();
    shell.handlers.insert_row = () => ({ affectedRows: 1, query: "INSERT INTO t (a) VALUES ('x')" });
    shell.handlers.execute_query = () => result();
    tabs.addTab(tableTab({ pagination: { page: 1, pageSize: 1000, total: 1 } }));
    await query.insertRow('td', { a: 'x', b: '', c: null, d: undefined, e: 0 }, result([], { tableName: 't' }));
    expect(shell.callsOf('insert_row')).toEqual([
      { id: 'c', tableName: 't', data: { a: 'x', e: 0 }, catalog: 'shop', schema: null, sessionKey: 'td' },
    ]);
    expect(executed()).toEqual(['SELECT * FROM `shop`.`orders` LIMIT 1000 OFFSET 0', 'SELECT COUNT(*) as total FROM `shop`.`orders`']);
    expect(toasts()).toEqual([['Row inserted successfully', 'success']]);
    expect(query.queryResults.td.messages[0]).toMatch(/INSERT INTO t \(a\) VALUES \('x'\)$/);
  });

  it.each([
    ['a known total is counted anew after the page', 2, ['page', 'count']],
    ['an unknown total is counted once, by the run', undefined, ['count', 'page']],
  ])('after an insert %s', async (_n, before, statements) => {
    const { query, tabs } = setup();
    let rows = 2;
    shell.handlers.insert_row = () => {
      rows += 1;
      return { affectedRows: 1, query: 'INSERT' };
    };
    shell.handlers.execute_query = (a) =>
      String(a.query).startsWith('SELECT COUNT') ? result([{ total: rows }]) : result([{ id: 1 }], { tableName: 'orders' });
    tabs.addTab(tableTab({ pagination: { page: 1, pageSize: 1000, total: before } }));
    await query.insertRow('td', { id: 3 }, result([], { tableName: 'orders' }));
    await flush();
    expect(executed().map((q) => (String(q).startsWith('SELECT COUNT') ? 'count' : 'page'))).toEqual(statements);
    expect(tabs.tabs[0].pagination?.total).toBe(3);
  });

  it('an insert that adds no row warns and does not run the tab again', async () => {
    const { query, tabs } = setup();
    shell.handlers.insert_row = () => ({ affectedRows: 0, query: 'INSERT IGNORE INTO t (a) VALUES (1)' });
    tabs.addTab(tableTab());
    await query.insertRow('td', { a: 1 }, result([], { tableName: 't' }));
    expect(executed()).toEqual([]);
    expect(toasts()).toEqual([['No row was inserted', 'warning']]);
    expect(query.queryResults.td.messages.length).toBe(1);
  });

  it('a failed insert shows the fallback text and rethrows', async () => {
    const { query, tabs } = setup();
    shell.handlers.insert_row = () => {
      throw '';
    };
    tabs.addTab(tableTab());
    await expect(query.insertRow('td', { a: 1 }, result([], { tableName: 't' }))).rejects.toBe('');
    expect(toasts()).toEqual([['Failed to insert row', 'error']]);
  });
});

describe('tab sessions', () => {
  it('the page, its count, an edit, an insert and the run after it all go to the session of the tab that shows the rows', async () => {
    const { query, tabs } = setup();
    shell.handlers.execute_query = (a) =>
      String(a.query).startsWith('SELECT COUNT')
        ? result([{ total: 1 }])
        : result([{ id: 1 }], { primaryKeys: ['id'], tableName: 'orders' });
    shell.handlers.update_row = () => ({ affectedRows: 1, query: 'UPDATE' });
    shell.handlers.insert_row = () => ({ affectedRows: 1, query: 'INSERT' });
    tabs.addTab(tableTab());
    tabs.addTab({ ...tableTab(), id: 'other', metadata: { tableName: 'items' } });
    await query.executeQueryInTab('td');
    await flush();
    const shown = query.queryResults.td.results[0];
    await query.updateCellValue('td', { id: 1, a: 0 }, 'a', 1, shown);
    await query.insertRow('td', { a: 2 }, shown);
    await query.executeQueryInTab('other');
    await flush();
    const keys = shell.calls
      .filter((c) => ['execute_query', 'update_row', 'insert_row'].includes(c.cmd))
      .map((c) => [c.cmd, c.args.sessionKey]);
    expect(keys).toEqual([
      ['execute_query', 'td'],
      ['execute_query', 'td'],
      ['update_row', 'td'],
      ['insert_row', 'td'],
      ['execute_query', 'td'],
      ['execute_query', 'td'],
      ['execute_query', 'other'],
      ['execute_query', 'other'],
    ]);
  });
});

describe('closing a tab', () => {
  it('drops its state: a table tab opened again starts without results', async () => {
    const { query, tabs } = setup();
    shell.handlers.execute_query = () => result([{ total: 1, id: 1 }]);
    tabs.addTab(tableTab());
    await query.executeQueryInTab('td');
    expect(query.queryResults.td.results.length).toBe(1);
    tabs.closeTab('td');
    expect(query.queryResults.td).toBeUndefined();
    tabs.addTab(tableTab());
    expect(query.queryResults.td).toBeUndefined();
  });

  it('cancels a running run, stops its timer, and the run does not bring the entry back', async () => {
    vi.useFakeTimers();
    const { query, tabs } = setup();
    const pending = deferred();
    shell.handlers.execute_query = () => pending.promise;
    shell.handlers.cancel_query = () => true;
    shell.handlers.disconnect = () => null;
    tabs.addTab(sqlTab('SELECT SLEEP(5)'));
    const run = query.executeQueryInTab('q');
    await vi.advanceTimersByTimeAsync(0);
    const execId = query.queryResults.q.execId;
    tabs.closeTab('q');
    expect(query.queryResults.q).toBeUndefined();
    expect(vi.getTimerCount()).toBe(0);
    pending.reject('Query cancelled by user');
    await run;
    expect(query.queryResults.q).toBeUndefined();
    expect(shell.callsOf('cancel_query')).toEqual([{ execId }]);
    // The statement is stopped before the tab's session is released.
    expect(shell.calls.map((c) => c.cmd).filter((c) => c === 'cancel_query' || c === 'disconnect')).toEqual(['cancel_query', 'disconnect']);
    expect(shell.callsOf('disconnect')).toEqual([{ id: 'c', sessionKey: 'q' }]);
  });

  it('a declined close keeps the state', async () => {
    const { query, tabs } = setup();
    tabs.addTab(sqlTab('SELECT 1', { isDirty: true }));
    query.addTabMessage('q', 'kept');
    vi.spyOn(window, 'confirm').mockReturnValue(false);
    tabs.closeTab('q');
    expect(query.queryResults.q.messages.length).toBe(1);
  });
});

describe('lists, scripts, raw statements, history, messages', () => {
  it.each([
    ['table list', 'table_list', 'get_table_list', 'loadTableList'],
    ['routine list', 'routine_list', 'get_routine_list', 'loadRoutineList'],
  ] as const)(
    '%s: catalog falls back to the metadata and the connection; a failure is the entry error',
    async (_n, type, command, action) => {
      const { query, tabs } = setup();
      shell.handlers[command] = () => result([{ name: 'users' }]);
      tabs.addTab({ id: 'l', title: 'L', type, connectionId: 'c', metadata: { schema: 'main' } });
      await query[action]('l');
      expect(shell.callsOf(command)).toEqual([{ id: 'c', catalog: 'shop', schema: 'main', sessionKey: 'l' }]);
      expect(query.queryResults.l).toMatchObject({ loading: false, error: null, messages: [] });
      expect(query.queryResults.l.results[0].rows).toEqual([{ name: 'users' }]);

      shell.handlers[command] = () => {
        throw 'Not connected';
      };
      await query[action]('l');
      expect(query.queryResults.l).toMatchObject({ loading: false, results: [], error: 'Not connected' });
    },
  );

  it('loadScripts answers the list and rethrows a failure', async () => {
    const { query } = setup();
    shell.handlers.list_scripts = () => [{ name: 'a.sql', path: '/p/a.sql', createdAt: 'x', modifiedAt: 'y' }];
    await expect(query.loadScripts('c', 'shop', null)).resolves.toHaveLength(1);
    expect(shell.callsOf('list_scripts')).toEqual([{ connectionId: 'c', database: 'shop', schema: null }]);
    shell.handlers.list_scripts = () => {
      throw 'disk';
    };
    await expect(query.loadScripts('c', null, null)).rejects.toBe('disk');
  });

  it('executeRawQuery: success toast when asked; a failure toasts the text and rethrows', async () => {
    const { query } = setup();
    shell.handlers.execute_query = () => result();
    await query.executeRawQuery('c', 'TRUNCATE t', 'Table "t" truncated', 'shop');
    // Outside a tab it names no session; done for a tab it runs on that tab's.
    await query.executeRawQuery('c', 'DROP TABLE t', undefined, null, null, 'tl');
    expect(shell.callsOf('execute_query')).toEqual([
      { id: 'c', query: 'TRUNCATE t', tableName: null, database: 'shop', schema: null },
      { id: 'c', query: 'DROP TABLE t', tableName: null, database: null, schema: null, sessionKey: 'tl' },
    ]);
    shell.handlers.execute_query = () => {
      throw 'locked';
    };
    await expect(query.executeRawQuery('c', 'DROP TABLE t')).rejects.toBe('locked');
    expect(toasts()).toEqual([
      ['Table "t" truncated', 'success'],
      ['locked', 'error'],
    ]);
  });

  it('history calls never fail outward', async () => {
    const { query } = setup();
    shell.handlers.get_query_history = () => [{ id: 'a' }];
    expect(await query.getQueryHistory()).toEqual([{ id: 'a' }]);
    delete shell.handlers.get_query_history;
    delete shell.handlers.add_query_history;
    expect(await query.getQueryHistory()).toEqual([]);
    expect(await query.clearQueryHistory()).toBe(false);
    await expect(
      query.addQueryHistory({
        id: 'x',
        query: 'q',
        timestamp: 't',
        connectionId: 'c',
        database: null,
        schema: null,
        durationMs: 0,
        status: 'success',
        affectedRows: 0,
      }),
    ).resolves.toBeUndefined();
  });

  it('a message line carries the local time', () => {
    expect(messageLine('done', new Date(2026, 0, 2, 3, 4, 5))).toBe('[03:04:05] done');
    const { query } = setup();
    query.addTabMessage('x', 'hello');
    expect(query.queryResults.x).toMatchObject({ loading: false, results: [], error: null });
    expect(query.queryResults.x.messages[0]).toMatch(/^\[\d\d:\d\d:\d\d\] hello$/);
  });
});
