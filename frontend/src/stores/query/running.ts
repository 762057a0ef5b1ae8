// Running a tab: its text (or its page statement) statement by statement under
// one execution id, the elapsed-time timer, cancelling, the history entry of
// each run, and single statements run outside a run (executeRawQuery).
//
// Invariants kept here:
//   - a tab never has two runs at once; the statements of a run are sent one
//     after another, each after the previous answer, under one execution id;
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
import { markRaw, toRaw } from 'vue';
import { dropRestOfRows, errorText, restOfRows, ROWS_DROPPED } from '@/bridge';
import type { QueryResult } from '@/types';
import { splitStatements } from '@/utils/sqlSplit';
import { useConnectionsStore } from '../connections';
import { useUiStore } from '../ui';
import { addQueryHistory } from './history';
import type { Paging } from './paging';
import {
  CANCELLED_TEXT,
  isRunning,
  LOG,
  newExecId,
  randomBase36,
  toCount,
  type QueryContext,
  type QueryHistoryRecord,
  type QueryRunState,
  type RunResult,
} from './state';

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
  const { queryResults, starting, rerun } = ctx;
  // Not reactive: bookkeeping of runs that no view draws.
  const timers = new Map<string, ReturnType<typeof setInterval>>();
  /** Execution ids whose cancel was asked; checked before each further statement. */
  const cancelled = new Set<string>();
  /** By tab: the answers of its run whose rows are still being parsed. */
  const parsing = new Map<string, unknown[]>();
  /**
   * By tab: the run that began last. A run still writing its history entry
   * when the next one begins (a page asked for at once) must leave the newer
   * run's start mark and any rerun asked of it alone: only the last run ends
   * the tab's start and takes up a rerun.
   */
  const latestRun = new Map<string, symbol>();

  /** Stops parsing the rows of the tab's run; its hand-over then fails. */
  function dropParsing(tabId: string) {
    for (const answer of parsing.get(tabId) ?? []) dropRestOfRows(answer);
    parsing.delete(tabId);
  }

  function stopTimer(tabId: string) {
    const t = timers.get(tabId);
    if (t !== undefined) clearInterval(t);
    timers.delete(tabId);
  }

  function startTimer(tabId: string) {
    stopTimer(tabId);
    const t = setInterval(() => {
      const entry = queryResults.value[tabId];
      if (entry && entry.loading && entry.startTime !== undefined) entry.elapsedMs = Date.now() - entry.startTime;
      else stopTimer(tabId);
    }, 100);
    timers.set(tabId, t);
  }

  function messagesOf(tabId: string): string[] {
    return queryResults.value[tabId]?.messages ?? [];
  }

  /** Forgets a tab: stops its timer, cancels its run and deletes its entry. */
  function dropTab(tabId: string) {
    stopTimer(tabId);
    dropParsing(tabId);
    const entry = queryResults.value[tabId];
    if (entry?.loading && entry.execId) {
      const execId = entry.execId;
      cancelled.add(execId);
      call('cancel_query', { execId }).catch((err) => console.error('Failed to cancel query:', err));
    }
    starting.delete(tabId);
    rerun.delete(tabId);
    delete queryResults.value[tabId];
  }

  /** Whether the run `execId` still owns the tab's entry (the tab was not closed meanwhile). */
  function owns(tabId: string, execId: string): boolean {
    return queryResults.value[tabId]?.execId === execId;
  }

  /**
   * Runs the tab's text (or `selectedText`) statement by statement. Never rejects:
   * failures end up in the tab's entry and in the history.
   */
  async function executeQueryInTab(tabId: string, selectedText?: string): Promise<void> {
    const tab = ctx.findTab(tabId);
    if (!tab) {
      console.warn(LOG, 'No tab with id', tabId);
      return;
    }
    if (tab.type === 'sql_query' && !tab.content) {
      console.warn(LOG, 'Nothing to run: the query tab is empty', tabId);
      return;
    }
    if (!tab.connectionId) {
      console.warn(LOG, 'The tab has no connection', tabId);
      return;
    }
    if (isRunning(queryResults.value[tabId]) || starting.has(tabId)) {
      console.warn(LOG, 'A run of this tab is in progress', tabId);
      return;
    }

    const connectionId = tab.connectionId;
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
      return;
    }
    let statements = splitStatements(text, ctx.connectionOf(connectionId)?.dbType);
    if (statements.length === 0) {
      console.warn(LOG, 'The text holds no statement', tabId);
      return;
    }

    const history = (fields: Pick<QueryHistoryRecord, 'durationMs' | 'status' | 'affectedRows'> & { errorMessage?: string }) => {
      const entry: QueryHistoryRecord = {
        id: randomBase36(7),
        query: text,
        timestamp: new Date().toISOString(),
        connectionId,
        database: tab.database ?? null,
        schema: tab.schema ?? null,
        durationMs: fields.durationMs,
        status: fields.status,
        affectedRows: fields.affectedRows,
      };
      if (fields.errorMessage !== undefined) entry.errorMessage = fields.errorMessage;
      entry.scriptId = tabId;
      return addQueryHistory(entry);
    };

    let execId: string | null = null;
    let schemaChanged = false;
    /** The answers of this run whose rows are still being parsed (see `parsing`). */
    const pendingAnswers: unknown[] = [];
    const conns = useConnectionsStore();
    const thisRun = Symbol(tabId);
    latestRun.set(tabId, thisRun);
    starting.add(tabId);
    try {
      if (!conns.connectedIds.has(connectionId)) {
        console.log(LOG, 'Connecting before the run', connectionId);
        await conns.connect(connectionId);
      }
      if (!starting.has(tabId)) return; // closed while connecting
      if (tab.type === 'table_data' && tableName) {
        // Read once the connection is open, like the count below.
        const order = await paging.pageOrder(tab, tableName, database, schema);
        if (!starting.has(tabId)) return;
        if (order.length > 0) {
          text = paging.pageQuery(tab, tableName, database, schema, order);
          statements = [text];
        }
      }
      starting.delete(tabId);
      // Counted alongside the page, not awaited; only once the connection is
      // open, or the count would fail with "Not connected" and stay unknown.
      if (countRows) void paging.fetchTotalRows(tabId);

      execId = newExecId(tabId);
      const startTime = Date.now();
      queryResults.value[tabId] = { loading: true, results: [], error: null, messages: messagesOf(tabId), execId, startTime, elapsedMs: 0 };
      startTimer(tabId);
      console.log(LOG, `Running ${statements.length} statement(s)`, execId);

      const results: RunResult[] = [];
      // A large result arrives with its first rows; the rest follow once those
      // are on screen (index of the result -> its complete rows).
      const pendingRows = new Map<number, Promise<unknown[]>>();
      parsing.set(tabId, pendingAnswers);
      let affected = 0;
      for (const [index, statement] of statements.entries()) {
        if (cancelled.has(execId)) throw CANCELLED_TEXT;
        if (isSchemaChange(statement)) schemaChanged = true;
        let answer: Awaited<ReturnType<typeof executeQueryFirstRowsFirst>>;
        try {
          answer = await executeQueryFirstRowsFirst({
            id: connectionId,
            query: statement,
            tableName,
            database,
            schema,
            execId,
            sessionKey: tabId,
          });
        } catch (err) {
          // A cancel is no fault of the statement it stopped.
          if (cancelled.has(execId)) throw err;
          throw statementFailureText(index, statements.length, statement, errorText(err));
        }
        const rest = restOfRows(answer);
        if (rest) {
          // A run that ends before its hand-over (Stop, a later statement's
          // error) drops the rest unawaited; that rejection is expected.
          rest.catch(() => undefined);
          pendingRows.set(results.length, rest);
          pendingAnswers.push(answer);
        }
        // A statement that answered several result sets shows each as a result
        // of its own, in order.
        const { moreResults, ...first } = answer;
        results.push({ ...first, query: statement });
        for (const more of moreResults ?? []) results.push({ ...more, query: statement });
        affected += toCount(answer?.affectedRows);
      }
      if (cancelled.has(execId)) {
        dropParsing(tabId);
        throw CANCELLED_TEXT;
      }

      stopTimer(tabId);
      const duration = Date.now() - startTime;
      let done: QueryRunState | null = null;
      if (owns(tabId, execId)) {
        done = { loading: false, results, error: null, messages: messagesOf(tabId), totalTimeMs: duration, elapsedMs: duration };
        // Until the rest of the rows is in, the run can still be stopped.
        if (pendingRows.size > 0) Object.assign(done, { rowsPending: true, execId });
        queryResults.value[tabId] = done;
      }
      const handOver = (async () => {
        for (const [index, rest] of pendingRows) {
          // Made rows are read past reactivity (the grid does so anyway): a
          // deep proxy would make every row of a large result an object.
          const rows = markRaw((await rest) as RunResult['rows']);
          // Through the store while the entry is still the one shown, so the
          // grid sees the new row count; a closed tab or a newer run only keeps
          // the history's count right.
          const live = queryResults.value[tabId];
          if (done && live && toRaw(live) === done) live.results[index].rows = rows;
          else results[index].rows = rows;
        }
        const live = queryResults.value[tabId];
        if (done && live && toRaw(live) === done && live.rowsPending) {
          live.rowsPending = false;
          delete live.execId;
        }
      })();
      handOvers.set(
        tabId,
        handOver.catch(() => undefined),
      );
      await handOver;
      const totalRows = results.reduce((sum, r) => sum + (Array.isArray(r.rows) ? r.rows.length : 0), 0);
      if (totalRows > 0) affected = totalRows;
      await history({ durationMs: duration, status: 'success', affectedRows: affected });
    } catch (err) {
      const message = err === ROWS_DROPPED ? CANCELLED_TEXT : errorText(err);
      console.error(LOG, 'Run failed:', message);
      stopTimer(tabId);
      const open = execId ? owns(tabId, execId) : starting.has(tabId);
      if (open) queryResults.value[tabId] = { loading: false, results: [], error: message, messages: messagesOf(tabId) };
      await history({ durationMs: 0, status: 'error', affectedRows: 0, errorMessage: message });
    } finally {
      const last = latestRun.get(tabId) === thisRun;
      if (last) {
        latestRun.delete(tabId);
        starting.delete(tabId);
      }
      if (execId) cancelled.delete(execId);
      // A run that failed or was cancelled stops parsing the rows it had.
      for (const answer of pendingAnswers) dropRestOfRows(answer);
      if (parsing.get(tabId) === pendingAnswers) parsing.delete(tabId);
      if (schemaChanged) void conns.refreshObjects(connectionId);
      if (last && rerun.delete(tabId) && ctx.findTab(tabId)) await executeQueryInTab(tabId);
    }
  }

  /** Asks the back end to stop the tab's run; its pending statement then fails. */
  // The hand-over of the remaining rows of each tab's last run (see rowsHandedOver).
  const handOvers = new Map<string, Promise<void>>();

  /**
   * Resolves once the rows of the tab's last run that came after its first rows
   * are in its results; at once when none were pending. Never rejects.
   */
  function rowsHandedOver(tabId: string): Promise<void> {
    return handOvers.get(tabId) ?? Promise.resolve();
  }

  async function cancelQuery(tabId: string): Promise<void> {
    const entry = queryResults.value[tabId];
    if (!isRunning(entry) || !entry?.execId) return;
    const execId = entry.execId;
    if (!entry.loading) {
      // Every statement has answered: only the parse of the rows is left.
      cancelled.add(execId);
      dropParsing(tabId);
      return;
    }
    // Also stops the run between two statements, where nothing is registered
    // under the id for the back end to abort.
    cancelled.add(execId);
    try {
      await call('cancel_query', { execId });
    } catch (err) {
      console.error('Failed to cancel query:', err);
    }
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
