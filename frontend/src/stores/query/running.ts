// Running a tab: its text (or its page statement) statement by statement under
// one execution id, the elapsed-time timer, cancelling, the history entry of
// each run, and single statements run outside a run (executeRawQuery).
//
// Invariants kept here:
//   - a tab never has two runs going at once (the one before may still be
//     writing its history entry); the statements of a run are sent one after
//     another, each after the previous answer, under one execution id;
//   - a run is one `TabRun`; it writes into the tab's entry only while that
//     entry is still its own, so the late answer of a closed tab's run leaves
//     the run of the tab opened again under its id alone;
//   - a failed run shows no results (not even those of statements that succeeded
//     before the failure) and writes one "error" history entry; in a run of
//     several statements its error names the failing one and how many ran;
//   - a statement that answers several result sets gives one result each, in
//     order, under the statement's text;
//   - a closed tab's state is dropped (and its run cancelled), so a tab opened
//     again under the same id starts empty;
//   - everything a tab runs carries the tab's id as `sessionKey`, so the back end
//     runs it on that tab's own server session;
//   - a run that sent a statement changing the schema (even one that failed
//     later) ends by reading the connection's objects again, so the tree and the
//     open table lists show what it created, changed or dropped;
//   - a large result is shown with its first rows while the rest is still being
//     parsed (`rowsPending`); the run ends only once all its rows are held, and
//     a cancel until then drops the rest and ends the run as cancelled.

import { call, executeQueryFirstRowsFirst } from '@/commands';
import { errorText, ROWS_DROPPED } from '@/bridge';
import type { QueryResult } from '@/types';
import { splitStatements } from '@/utils/sqlSplit';
import { useConnectionsStore } from '../connections';
import { useUiStore } from '../ui';
import { addQueryHistory } from './history';
import type { Paging } from './paging';
import { CANCELLED_TEXT, LOG, newExecId, randomBase36, type QueryContext, type QueryHistoryRecord, type QueryRunState } from './state';
import { TabRun, type RunPlan } from './tabRun';

const SCHEMA_CHANGE = /^(?:\s+|--[^\n]*(?:\n|$)|#[^\n]*(?:\n|$)|\/\*[\s\S]*?\*\/)*(?:create|alter|drop|rename)\b/i;

/** Whether a statement creates, changes or drops an object (leading comments skipped). */
export function isSchemaChange(statement: string): boolean {
  return SCHEMA_CHANGE.test(statement);
}

/** The first line of a statement's text, cut to a length a message can hold. */
function firstLine(statement: string): string {
  const line = statement.trim().split(/\r?\n/, 1)[0].trim();
  return line.length > 60 ? `${line.slice(0, 60)}…` : line;
}

/**
 * The error of statement `index` (0-based) of a run of `count`: which one it
 * is, how it begins, and how many ran before it (their changes stand), then
 * the server's text. A run of one statement keeps the server's text alone.
 */
export function statementFailureText(index: number, count: number, statement: string, error: string): string {
  if (count <= 1) return error;
  const ran = index === 0 ? 'none ran before it' : index === 1 ? 'the one before it ran' : `the ${index} before it ran`;
  return `Statement ${index + 1} of ${count} failed ("${firstLine(statement)}"; ${ran}): ${error}`;
}

export function createRunner(ctx: QueryContext, paging: Pick<Paging, 'pageQuery' | 'pageOrder' | 'fetchTotalRows'>) {
  const { queryResults, runs } = ctx;

  /**
   * Runs the tab's text (or `selectedText`) statement by statement. Never rejects:
   * failures end up in the tab's entry and in the history.
   */
  async function executeQueryInTab(tabId: string, selectedText?: string): Promise<void> {
    const plan = planRun(tabId, selectedText);
    if (!plan) return;
    const run = begin(plan);
    try {
      if (!(await openConnection(run)) || !(await orderPage(run))) return; // closed meanwhile
      startSending(run);
      await sendStatements(run);
      showAnswers(run);
      await takeRestOfRows(run);
      await succeed(run);
    } catch (err) {
      await fail(run, err);
    } finally {
      await end(run);
    }
  }

  /** What the tab's run sends; null when a guard stops it (each says why on the console). */
  function planRun(tabId: string, selectedText: string | undefined): RunPlan | null {
    const tab = ctx.findTab(tabId);
    if (!tab) {
      console.warn(LOG, 'No tab with id', tabId);
      return null;
    }
    if (tab.type === 'sql_query' && !tab.content) {
      console.warn(LOG, 'Nothing to run: the query tab is empty', tabId);
      return null;
    }
    if (!tab.connectionId) {
      console.warn(LOG, 'The tab has no connection', tabId);
      return null;
    }
    if (runs.get(tabId)?.going) {
      console.warn(LOG, 'A run of this tab is in progress', tabId);
      return null;
    }
    let text = selectedText || tab.content || '';
    const { database, schema } = ctx.effectiveContext(tab);
    const tableName = tab.metadata?.tableName ?? null;
    let countRows = false;
    if (tab.type === 'table_data' && tableName) {
      text = paging.pageQuery(tab, tableName, database, schema);
      countRows = tab.pagination?.total === undefined;
    }
    if (!text.trim()) {
      console.warn(LOG, 'Nothing to run', tabId);
      return null;
    }
    const statements = splitStatements(text, ctx.connectionOf(tab.connectionId)?.dbType);
    if (statements.length === 0) {
      console.warn(LOG, 'The text holds no statement', tabId);
      return null;
    }
    return { tab, text, statements, tableName, database, schema, countRows };
  }

  /** Makes the run the tab's last one. */
  function begin(plan: RunPlan): TabRun {
    const run = new TabRun(queryResults, plan);
    // The run before may still be writing its history entry; a page asked for
    // of it is this run's to take up now, since only the tab's last run does.
    const before = runs.get(run.tabId);
    if (before?.rerunAsked) {
      before.rerunAsked = false;
      run.rerunAsked = true;
    }
    runs.set(run.tabId, run);
    return run;
  }

  /** Opens the tab's connection when it is not open; false when the tab was closed meanwhile. */
  async function openConnection(run: TabRun): Promise<boolean> {
    const conns = useConnectionsStore();
    if (!conns.connectedIds.has(run.connectionId)) {
      console.log(LOG, 'Connecting before the run', run.connectionId);
      await conns.connect(run.connectionId);
    }
    return !run.dropped;
  }

  /**
   * A table data tab's page, ordered by its key where the server keeps no
   * order, read once the connection is open; false when the tab was closed meanwhile.
   */
  async function orderPage(run: TabRun): Promise<boolean> {
    if (run.tab.type !== 'table_data' || !run.tableName) return true;
    const order = await paging.pageOrder(run.tab, run.tableName, run.database, run.schema);
    if (run.dropped) return false;
    if (order.length > 0) {
      run.text = paging.pageQuery(run.tab, run.tableName, run.database, run.schema, order);
      run.statements = [run.text];
    }
    return true;
  }

  /** Gives the run its execution id and shows the tab as loading, its timer going. */
  function startSending(run: TabRun) {
    // Counted alongside the page, not awaited; only once the connection is
    // open, or the count would fail with "Not connected" and stay unknown.
    if (run.countRows) void paging.fetchTotalRows(run.tabId);
    const execId = newExecId(run.tabId);
    run.execId = execId;
    run.startTime = Date.now();
    run.phase = 'sending';
    run.show({ loading: true, results: [], error: null, messages: run.messages(), execId, startTime: run.startTime, elapsedMs: 0 });
    run.startTimer();
    console.log(LOG, `Running ${run.statements.length} statement(s)`, execId);
  }

  /** Sends the statements one after another, each after the previous answer. */
  async function sendStatements(run: TabRun) {
    for (const [index, statement] of run.statements.entries()) {
      if (run.cancelled) throw CANCELLED_TEXT;
      if (isSchemaChange(statement)) run.schemaChanged = true;
      run.take(statement, await sendStatement(run, index, statement));
    }
    if (run.cancelled) {
      run.dropRows();
      throw CANCELLED_TEXT;
    }
  }

  async function sendStatement(run: TabRun, index: number, statement: string): Promise<QueryResult> {
    try {
      return await executeQueryFirstRowsFirst({
        id: run.connectionId,
        query: statement,
        tableName: run.tableName,
        database: run.database,
        schema: run.schema,
        execId: run.execId,
        sessionKey: run.tabId,
      });
    } catch (err) {
      // A cancel is no fault of the statement it stopped.
      if (run.cancelled) throw err;
      throw statementFailureText(index, run.statements.length, statement, errorText(err));
    }
  }

  /** Every statement has answered: the results go on show, with the first rows of a large one. */
  function showAnswers(run: TabRun) {
    run.stopTimer();
    run.durationMs = Date.now() - run.startTime;
    if (run.owns()) {
      const done: QueryRunState = {
        loading: false,
        results: run.results,
        error: null,
        messages: run.messages(),
        totalTimeMs: run.durationMs,
        elapsedMs: run.durationMs,
      };
      // Until the rest of the rows is in, the run can still be stopped.
      if (run.pending.length > 0) Object.assign(done, { rowsPending: true, execId: run.execId });
      run.show(done);
    }
    run.phase = run.pending.length > 0 ? 'handingOver' : 'finishing';
  }

  async function takeRestOfRows(run: TabRun) {
    const handOver = run.handOverRows();
    run.rowsIn = handOver.catch(() => undefined);
    await handOver;
  }

  /** The history entry of a run that succeeded; its count is the rows it read, else the rows it changed. */
  async function succeed(run: TabRun) {
    const totalRows = run.results.reduce((sum, r) => sum + (Array.isArray(r.rows) ? r.rows.length : 0), 0);
    const affectedRows = totalRows > 0 ? totalRows : run.affectedRows;
    await writeHistory(run, { durationMs: run.durationMs, status: 'success', affectedRows });
  }

  /** A failed run shows no results, only its error, and writes an "error" history entry. */
  async function fail(run: TabRun, err: unknown) {
    const message = err === ROWS_DROPPED ? CANCELLED_TEXT : errorText(err);
    console.error(LOG, 'Run failed:', message);
    run.stopTimer();
    if (run.owns()) run.show({ loading: false, results: [], error: message, messages: run.messages() });
    run.phase = 'finishing';
    await writeHistory(run, { durationMs: 0, status: 'error', affectedRows: 0, errorMessage: message });
  }

  function writeHistory(
    run: TabRun,
    fields: Pick<QueryHistoryRecord, 'durationMs' | 'status' | 'affectedRows'> & { errorMessage?: string },
  ): Promise<void> {
    const entry: QueryHistoryRecord = {
      id: randomBase36(7),
      query: run.text,
      timestamp: new Date().toISOString(),
      connectionId: run.connectionId,
      // The tab's own database and schema, not the ones the run fell back to.
      database: run.tab.database ?? null,
      schema: run.tab.schema ?? null,
      durationMs: fields.durationMs,
      status: fields.status,
      affectedRows: fields.affectedRows,
    };
    if (fields.errorMessage !== undefined) entry.errorMessage = fields.errorMessage;
    entry.scriptId = run.tabId;
    return addQueryHistory(entry);
  }

  /** Ends the run: drops rows it no longer needs, reads the schema again if it changed it, runs a page asked for meanwhile. */
  async function end(run: TabRun) {
    run.phase = 'ended';
    // A run that failed or was cancelled stops parsing the rows it had.
    run.dropRows();
    if (run.schemaChanged) void useConnectionsStore().refreshObjects(run.connectionId);
    const again = run.rerunAsked && runs.get(run.tabId) === run;
    run.rerunAsked = false;
    if (again && ctx.findTab(run.tabId)) await executeQueryInTab(run.tabId);
  }

  /** Forgets a tab: cancels its run, stops its timer and deletes its entry. */
  function dropTab(tabId: string) {
    runs.get(tabId)?.drop();
    runs.delete(tabId);
    delete queryResults.value[tabId];
  }

  /**
   * Resolves once the rows of the tab's last run that came after its first rows
   * are in its results; at once when none were pending. Never rejects.
   */
  function rowsHandedOver(tabId: string): Promise<void> {
    return runs.get(tabId)?.rowsIn ?? Promise.resolve();
  }

  /** Asks the back end to stop the tab's run; its pending statement then fails. */
  async function cancelQuery(tabId: string): Promise<void> {
    await runs.get(tabId)?.cancel();
  }

  /**
   * Runs one statement outside a run; reports through toasts and rethrows. With
   * `sessionKey` (the id of the tab it is done for) it runs on that tab's server
   * session, without it on the connection's shared one.
   */
  async function executeRawQuery(
    connectionId: string,
    statement: string,
    successText?: string,
    database?: string | null,
    schema?: string | null,
    sessionKey?: string,
  ): Promise<QueryResult> {
    const ui = useUiStore();
    try {
      const result = await call('execute_query', {
        id: connectionId,
        query: statement,
        tableName: null,
        database: database ?? null,
        schema: schema ?? null,
        ...(sessionKey ? { sessionKey } : {}),
      });
      if (successText) ui.showToast(successText, 'success');
      return result;
    } catch (err) {
      ui.showToast(errorText(err), 'error');
      throw err;
    }
  }

  return { executeQueryInTab, cancelQuery, rowsHandedOver, executeRawQuery, dropTab };
}
