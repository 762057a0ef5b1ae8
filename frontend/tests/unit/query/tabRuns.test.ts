// Runs of one tab that meet: a Stop, a second run or a page asked for while
// the tab still opens its connection, a tab closed in the middle of its run,
// and the late answer of a run that a newer run of the tab has replaced.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { rowTurns } from '@/bridge';
import type { Tab } from '@/types';
import { removeFakeShell } from '../fakeShell';
import { deferred, openQueryStore, result, sqlTab, tableTab } from './queryFixtures';

afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
});

/**
 * A store whose connection is closed; each connect waits until the test
 * settles it, and each statement answers one row naming it.
 */
function connectingStore() {
  const store = openQueryStore('mySQL', false);
  const connects: ReturnType<typeof deferred>[] = [];
  store.shell.handlers.connect = () => {
    const d = deferred();
    connects.push(d);
    return d.promise;
  };
  store.shell.handlers.disconnect = () => null;
  store.shell.handlers.cancel_query = () => true;
  store.shell.handlers.execute_query = (a) => result([{ ran: a.query }]);
  /** Opens `tab` and starts its run; resolves once the run waits for its connection, which `connect` settles. */
  async function startRun(tab: Tab) {
    store.tabs.addTab(tab);
    const before = connects.length;
    const run = store.query.executeQueryInTab(tab.id);
    await vi.waitFor(() => expect(connects).toHaveLength(before + 1));
    return { run, connect: connects[before] };
  }
  const open = { serverVersion: null };
  const sent = () => store.shell.callsOf('execute_query').map((a) => a.query);
  return { ...store, startRun, open, sent };
}

describe('while the tab opens its connection', () => {
  it('Stop sends nothing and the run goes on once the connection is open', async () => {
    const { shell, query, startRun, open } = connectingStore();
    const { run, connect } = await startRun(sqlTab('SELECT 1'));
    await query.cancelQuery('q');
    connect.resolve(open);
    await run;
    expect(shell.callsOf('cancel_query')).toEqual([]);
    expect(query.queryResults.q).toMatchObject({
      loading: false,
      error: null,
      results: [expect.objectContaining({ rows: [{ ran: 'SELECT 1' }] })],
    });
  });

  it('a second run is ignored', async () => {
    const { shell, query, startRun, open, sent } = connectingStore();
    const { run, connect } = await startRun(sqlTab('SELECT 1'));
    await query.executeQueryInTab('q', 'SELECT 2');
    connect.resolve(open);
    await run;
    expect(sent()).toEqual(['SELECT 1']);
    expect(shell.callsOf('connect')).toHaveLength(1);
  });

  it('a page asked for runs after the run', async () => {
    const { query, startRun, open, sent } = connectingStore();
    const { run, connect } = await startRun(tableTab({ pagination: { page: 1, pageSize: 1000, total: 5000 } }));
    await query.changePage('td', 3);
    connect.resolve(open);
    await run;
    expect(sent()).toEqual(['SELECT * FROM `shop`.`orders` LIMIT 1000 OFFSET 0', 'SELECT * FROM `shop`.`orders` LIMIT 1000 OFFSET 2000']);
  });

  it('closing the tab ends the run there: nothing is sent, shown or written to the history', async () => {
    const { shell, query, tabs, startRun, open, sent } = connectingStore();
    const { run, connect } = await startRun(sqlTab('SELECT 1'));
    tabs.closeTab('q');
    connect.resolve(open);
    await run;
    expect(sent()).toEqual([]);
    expect(shell.callsOf('add_query_history')).toEqual([]);
    expect(query.queryResults.q).toBeUndefined();
  });

  it('a failed connect of a closed tab shows nothing in the tab opened again under its id', async () => {
    const { query, tabs, startRun, open } = connectingStore();
    const old = await startRun(sqlTab('SELECT 1'));
    tabs.closeTab('q');
    const next = await startRun(sqlTab('SELECT 2'));
    old.connect.reject('Access denied');
    await old.run;
    expect(query.queryResults.q).toBeUndefined();
    next.connect.resolve(open);
    await next.run;
    expect(query.queryResults.q).toMatchObject({ loading: false, error: null, results: [expect.objectContaining({ query: 'SELECT 2' })] });
  });
});

describe('a tab closed in the middle of its run and opened again', () => {
  // How the statement of the closed tab's run ends, after the tab was opened
  // again and its new run began.
  it.each([
    ['answers after all', (d: ReturnType<typeof deferred>) => d.resolve(result([{ old: 1 }]))],
    ['fails as cancelled', (d: ReturnType<typeof deferred>) => d.reject('Query cancelled by user')],
  ])('the old statement %s: the new run keeps its state, its timer and its answer', async (_n, settleOld) => {
    vi.useFakeTimers();
    const { shell, query, tabs } = openQueryStore();
    shell.handlers.cancel_query = () => true;
    shell.handlers.disconnect = () => null;
    const answers = [deferred(), deferred()];
    shell.handlers.execute_query = () => answers[shell.callsOf('execute_query').length - 1].promise;
    tabs.addTab(sqlTab('SELECT 1'));
    const old = query.executeQueryInTab('q');
    await vi.advanceTimersByTimeAsync(0);
    const oldExecId = query.queryResults.q.execId;
    tabs.closeTab('q');
    tabs.addTab(sqlTab('SELECT 2'));
    const next = query.executeQueryInTab('q');
    await vi.advanceTimersByTimeAsync(0);
    const execId = query.queryResults.q.execId;
    expect(execId).not.toBe(oldExecId);

    settleOld(answers[0]);
    await old;
    expect(query.queryResults.q).toMatchObject({ loading: true, execId, results: [], error: null });
    await vi.advanceTimersByTimeAsync(350);
    expect(query.queryResults.q.elapsedMs).toBeGreaterThanOrEqual(300);

    answers[1].resolve(result([{ b: 2 }]));
    await next;
    expect(query.queryResults.q).toMatchObject({ loading: false, error: null, results: [expect.objectContaining({ rows: [{ b: 2 }] })] });
    expect(shell.callsOf('cancel_query')).toEqual([{ execId: oldExecId }]);
    expect(shell.callsOf('add_query_history').map((a) => a.entry as { query: string; status: string })).toEqual([
      expect.objectContaining({ query: 'SELECT 1', status: 'error' }),
      expect.objectContaining({ query: 'SELECT 2', status: 'success' }),
    ]);
    expect(vi.getTimerCount()).toBe(0);
  });
  it("the old statement's answer leaves the rows of the new run's large result to come in", async () => {
    // Past the size from which an answer's rows come in after its first ones.
    const ROWS = 80000;
    const pad = 'x'.repeat(48);
    const large = `{"columns":["id","v"],"columnTypes":["INTEGER","TEXT"],"rows":[${Array.from({ length: ROWS }, (_, i) => `{"id":${i},"v":"${pad}"}`).join(',')}],"affectedRows":0,"executionTimeMs":1,"primaryKeys":[],"tableName":null}`;
    const turns: (() => void)[] = [];
    vi.spyOn(rowTurns, 'next').mockImplementation((fn) => void turns.push(fn));
    const { shell, query, tabs } = openQueryStore();
    shell.handlers.cancel_query = () => true;
    shell.handlers.disconnect = () => null;
    const oldAnswer = deferred();
    shell.handlers.execute_query = () => (shell.callsOf('execute_query').length === 1 ? oldAnswer.promise : 'RAW:' + large);
    tabs.addTab(sqlTab('SELECT 1'));
    const old = query.executeQueryInTab('q');
    await vi.waitFor(() => expect(query.queryResults.q?.loading).toBe(true));
    tabs.closeTab('q');
    tabs.addTab(sqlTab('SELECT id FROM big'));
    const next = query.executeQueryInTab('q');
    await vi.waitFor(() => expect(query.queryResults.q?.rowsPending).toBe(true), { timeout: 60000 });
    oldAnswer.resolve(result([{ old: 1 }]));
    await old;
    while (turns.length > 0) turns.shift()!();
    await next;
    expect(query.queryResults.q).toMatchObject({ loading: false, rowsPending: false, error: null });
    expect(query.queryResults.q.results[0].rows).toHaveLength(ROWS);
  });
});
