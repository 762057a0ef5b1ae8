// The query store's runs: statements one by one, several result sets, failures, large results
// read in turns, cancelling, and what closing a tab does to its run.
import { watch } from 'vue';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { rowTurns } from '@/bridge';
import type { useQueryStore } from '@/stores/query';
import type { useTabsStore } from '@/stores/tabs';
import type { CellValue } from '@/types';
import { flush } from '../fakeShell';
import { deferred, endQueryTest, executed, history, result, setup, shell, sqlTab, tableTab } from './queryFixtures';

afterEach(endQueryTest);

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
    vi.spyOn(rowTurns, 'handOver').mockImplementation((fn) => void firsts.push(fn));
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
