// The query store of one window: for every open tab the state of its last or
// current run (`queryResults`), and every database action the views start:
// running a tab's text statement by statement and cancelling it, paging and
// counting a table's rows, editing and inserting rows, loading table, routine and
// script lists, building SQL templates for a table, quoting identifiers, and the
// query history.
//
// Invariants kept here:
//   - a tab never has two runs at once; the statements of a run are sent one
//     after another, each after the previous answer, under one execution id;
//   - a failed run shows no results (not even those of statements that succeeded
//     before the failure) and writes one "error" history entry;
//   - a closed tab's state is dropped (and its run cancelled), so a tab opened
//     again under the same id starts empty;
//   - a row edit that the server reports as changing nothing is not shown as
//     done: the grid keeps the old value and a warning says so;
//   - row keys travel unchanged: a 64-bit key arrives as bigint and the bridge
//     sends it exactly;
//   - everything a tab runs (its statements, its row count, its grid edits, its
//     list) carries the tab's id as `sessionKey`, so the back end runs it on that
//     tab's own server session: a grid edit changes the temporary table the
//     tab's SELECT read, and one tab's ROLLBACK never undoes another tab's work.

import { defineStore } from 'pinia';
import { ref, toRaw } from 'vue';
import { errorText, invoke, restOfRows } from '@/bridge';
import type { CellValue, QueryHistoryEntry, QueryResult, RowChangeResult, ScriptInfo, TableDefinition, Tab } from '@/types';
import { qualifiedNameFor, quoteIdentifierFor } from '@/utils/sql';
import { splitStatements } from '@/utils/sqlSplit';
import { useConnectionsStore } from './connections';
import { useTabsStore } from './tabs';
import { useUiStore } from './ui';

export type TemplateKind = 'SELECT' | 'INSERT' | 'UPDATE' | 'DELETE';

/** One statement's answer as a run keeps it: the result and the statement's text. */
export interface RunResult extends QueryResult {
  query: string;
}

/** The state of one tab's last or current run. */
export interface QueryRunState {
  loading: boolean;
  results: RunResult[];
  error: string | null;
  /** The tab's message log, kept across runs. */
  messages: string[];
  /** Only while loading. */
  execId?: string;
  /** Only while loading: milliseconds since the epoch. */
  startTime?: number;
  elapsedMs?: number;
  totalTimeMs?: number;
}

/** The record add_query_history receives. */
export interface QueryHistoryRecord extends QueryHistoryEntry {
  database: string | null;
  schema: string | null;
}

export const PAGE_SIZE = 1000;
export const CANCELLED_TEXT = 'Query cancelled by user';
const LOG = '[queryStore]';

function randomBase36(length: number): string {
  let s = '';
  while (s.length < length) s += Math.random().toString(36).substring(2);
  return s.substring(0, length);
}

function newExecId(tabId: string): string {
  return `${tabId}-${Date.now()}-${randomBase36(6)}`;
}

function two(n: number): string {
  return String(n).padStart(2, '0');
}

/** "[HH:MM:SS] text" in local time. */
export function messageLine(text: string, now = new Date()): string {
  return `[${two(now.getHours())}:${two(now.getMinutes())}:${two(now.getSeconds())}] ${text}`;
}

function toCount(value: unknown): number {
  if (typeof value === 'bigint') return Number(value);
  const n = typeof value === 'number' ? value : Number(value ?? 0);
  return Number.isFinite(n) ? n : 0;
}

export const useQueryStore = defineStore('query', () => {
  const queryResults = ref<Record<string, QueryRunState>>({});

  // Not reactive: bookkeeping of runs that no view draws.
  const timers = new Map<string, ReturnType<typeof setInterval>>();
  /** Tabs between the guards of a run and its loading state (opening the connection). */
  const starting = new Set<string>();
  /** Execution ids whose cancel was asked; checked before each further statement. */
  const cancelled = new Set<string>();
  /** Tabs whose page changed while a run was in progress: run again when it ends. */
  const rerun = new Set<string>();

  const tabsStore = useTabsStore();

  // A closed tab's state goes with it (a table tab opened again must not show the
  // old rows, error or timer). Closing can be declined (unsaved changes), so the
  // tab list is checked after the action.
  tabsStore.$onAction(({ name, args, after }) => {
    if (name !== 'closeTab') return;
    const tabId = args[0] as string;
    after(() => {
      if (!tabsStore.tabs.some((t) => t.id === tabId)) dropTab(tabId);
    });
  });

  function findTab(tabId: string): Tab | undefined {
    return tabsStore.tabs.find((t) => t.id === tabId);
  }

  function connectionOf(connectionId: string) {
    return useConnectionsStore().connections.find((c) => c.id === connectionId);
  }

  // ---- quoting -------------------------------------------------------------

  function quoteIdentifier(connectionId: string, name: string): string {
    return quoteIdentifierFor(connectionOf(connectionId)?.dbType, name);
  }

  function getQualifiedName(connectionId: string, name: string, catalog?: string | null, schema?: string | null): string {
    return qualifiedNameFor(connectionOf(connectionId)?.dbType, name, catalog, schema);
  }

  // ---- timers and entries --------------------------------------------------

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

  function addTabMessage(tabId: string, text: string) {
    let entry = queryResults.value[tabId];
    if (!entry) {
      queryResults.value[tabId] = { loading: false, results: [], error: null, messages: [] };
      entry = queryResults.value[tabId];
    }
    entry.messages.push(messageLine(text));
  }

  /** Forgets a tab: stops its timer, cancels its run and deletes its entry. */
  function dropTab(tabId: string) {
    stopTimer(tabId);
    const entry = queryResults.value[tabId];
    if (entry?.loading && entry.execId) {
      const execId = entry.execId;
      cancelled.add(execId);
      invoke('cancel_query', { execId }).catch((err) => console.error('Failed to cancel query:', err));
    }
    starting.delete(tabId);
    rerun.delete(tabId);
    delete queryResults.value[tabId];
  }

  /** Whether the run `execId` still owns the tab's entry (the tab was not closed meanwhile). */
  function owns(tabId: string, execId: string): boolean {
    return queryResults.value[tabId]?.execId === execId;
  }

  // ---- history ---------------------------------------------------------------

  async function addQueryHistory(entry: QueryHistoryRecord): Promise<void> {
    try {
      await invoke('add_query_history', { entry });
    } catch (err) {
      console.error('Failed to log query history:', err);
    }
  }

  async function getQueryHistory(): Promise<QueryHistoryEntry[]> {
    try {
      const list = await invoke<QueryHistoryEntry[]>('get_query_history');
      return Array.isArray(list) ? list : [];
    } catch (err) {
      console.error('Failed to get query history:', err);
      return [];
    }
  }

  /** Never rejects; resolves false when the history could not be cleared. */
  async function clearQueryHistory(): Promise<boolean> {
    try {
      await invoke('clear_query_history');
      return true;
    } catch (err) {
      console.error('Failed to clear query history:', err);
      return false;
    }
  }

  // ---- running a tab ---------------------------------------------------------

  function effectiveContext(tab: Tab) {
    const database = tab.database || connectionOf(tab.connectionId)?.database || null;
    const schema = tab.schema || null;
    return { database, schema };
  }

  /** The page statement of a table data tab. */
  function pageQuery(tab: Tab, table: string, database: string | null, schema: string | null): string {
    const pg = tab.pagination ?? { page: 1, pageSize: PAGE_SIZE };
    const size = pg.pageSize;
    const offset = (Math.max(1, pg.page) - 1) * size;
    const target = getQualifiedName(tab.connectionId, table, database, schema);
    // SQL Server has no LIMIT; its own paging form needs an ORDER BY.
    if (connectionOf(tab.connectionId)?.dbType === 'sqlServer') {
      return `SELECT * FROM ${target} ORDER BY (SELECT NULL) OFFSET ${offset} ROWS FETCH NEXT ${size} ROWS ONLY`;
    }
    return `SELECT * FROM ${target} LIMIT ${size} OFFSET ${offset}`;
  }

  /**
   * Runs the tab's text (or `selectedText`) statement by statement. Never rejects:
   * failures end up in the tab's entry and in the history.
   */
  async function executeQueryInTab(tabId: string, selectedText?: string): Promise<void> {
    const tab = findTab(tabId);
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
    if (queryResults.value[tabId]?.loading || starting.has(tabId)) {
      console.warn(LOG, 'A run of this tab is in progress', tabId);
      return;
    }

    const connectionId = tab.connectionId;
    let text = selectedText || tab.content || '';
    const { database, schema } = effectiveContext(tab);
    const tableName = tab.metadata?.tableName ?? null;
    let countRows = false;
    if (tab.type === 'table_data' && tableName) {
      text = pageQuery(tab, tableName, database, schema);
      countRows = tab.pagination?.total === undefined;
    }
    if (!text.trim()) {
      console.warn(LOG, 'Nothing to run', tabId);
      return;
    }
    const statements = splitStatements(text, connectionOf(connectionId)?.dbType);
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
    starting.add(tabId);
    try {
      const conns = useConnectionsStore();
      if (!conns.connectedIds.has(connectionId)) {
        console.log(LOG, 'Connecting before the run', connectionId);
        await conns.connect(connectionId);
      }
      if (!starting.has(tabId)) return; // closed while connecting
      starting.delete(tabId);
      // Counted alongside the page, not awaited; only once the connection is
      // open, or the count would fail with "Not connected" and stay unknown.
      if (countRows) void fetchTotalRows(tabId);

      execId = newExecId(tabId);
      const startTime = Date.now();
      queryResults.value[tabId] = { loading: true, results: [], error: null, messages: messagesOf(tabId), execId, startTime, elapsedMs: 0 };
      startTimer(tabId);
      console.log(LOG, `Running ${statements.length} statement(s)`, execId);

      const results: RunResult[] = [];
      // A large result arrives with its first rows; the rest follow once those
      // are on screen (index of the result -> its complete rows).
      const pendingRows = new Map<number, Promise<unknown[]>>();
      let affected = 0;
      for (const statement of statements) {
        if (cancelled.has(execId)) throw CANCELLED_TEXT;
        const answer = await invoke<QueryResult>(
          'execute_query',
          { id: connectionId, query: statement, tableName, database, schema, execId, sessionKey: tabId },
          { firstRowsFirst: true },
        );
        const rest = restOfRows(answer);
        if (rest) pendingRows.set(results.length, rest);
        results.push({ ...answer, query: statement });
        affected += toCount(answer?.affectedRows);
      }
      if (cancelled.has(execId)) throw CANCELLED_TEXT;

      stopTimer(tabId);
      const duration = Date.now() - startTime;
      let done: QueryRunState | null = null;
      if (owns(tabId, execId)) {
        done = { loading: false, results, error: null, messages: messagesOf(tabId), totalTimeMs: duration, elapsedMs: duration };
        queryResults.value[tabId] = done;
      }
      const handOver = (async () => {
        for (const [index, rest] of pendingRows) {
          const rows = (await rest) as RunResult['rows'];
          // Through the store while the entry is still the one shown, so the
          // grid sees the new row count; a closed tab or a newer run only keeps
          // the history's count right.
          const live = queryResults.value[tabId];
          if (done && live && toRaw(live) === done) live.results[index].rows = rows;
          else results[index].rows = rows;
        }
      })();
      handOvers.set(tabId, handOver.catch(() => undefined));
      await handOver;
      const totalRows = results.reduce((sum, r) => sum + (Array.isArray(r.rows) ? r.rows.length : 0), 0);
      if (totalRows > 0) affected = totalRows;
      await history({ durationMs: duration, status: 'success', affectedRows: affected });
    } catch (err) {
      const message = errorText(err);
      console.error(LOG, 'Run failed:', message);
      stopTimer(tabId);
      const open = execId ? owns(tabId, execId) : starting.has(tabId);
      if (open) queryResults.value[tabId] = { loading: false, results: [], error: message, messages: messagesOf(tabId) };
      await history({ durationMs: 0, status: 'error', affectedRows: 0, errorMessage: message });
    } finally {
      starting.delete(tabId);
      if (execId) cancelled.delete(execId);
      if (rerun.delete(tabId) && findTab(tabId)) await executeQueryInTab(tabId);
    }
  }

  // The hand-over of the remaining rows of each tab's last run (see rowsHandedOver).
  const handOvers = new Map<string, Promise<void>>();

  /**
   * Resolves once the rows of the tab's last run that came after its first rows
   * are in its results; at once when none were pending. Never rejects.
   */
  function rowsHandedOver(tabId: string): Promise<void> {
    return handOvers.get(tabId) ?? Promise.resolve();
  }

  /** Asks the back end to stop the tab's run; its pending statement then fails. */
  async function cancelQuery(tabId: string): Promise<void> {
    const entry = queryResults.value[tabId];
    if (!entry?.loading || !entry.execId) return;
    const execId = entry.execId;
    // Also stops the run between two statements, where nothing is registered
    // under the id for the back end to abort.
    cancelled.add(execId);
    try {
      await invoke<boolean>('cancel_query', { execId });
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
      const args: Record<string, unknown> = {
        id: connectionId,
        query: statement,
        tableName: null,
        database: database ?? null,
        schema: schema ?? null,
      };
      if (sessionKey) args.sessionKey = sessionKey;
      const result = await invoke<QueryResult>('execute_query', args);
      if (successText) ui.showToast(successText, 'success');
      return result;
    } catch (err) {
      ui.showToast(errorText(err), 'error');
      throw err;
    }
  }

  // ---- paging ------------------------------------------------------------------

  /** Counts the rows of a table data tab's table into its pagination; failures are only logged. */
  async function fetchTotalRows(tabId: string): Promise<void> {
    const tab = findTab(tabId);
    const table = tab?.metadata?.tableName;
    if (!tab || tab.type !== 'table_data' || !table) return;
    const { database, schema } = effectiveContext(tab);
    try {
      const answer = await invoke<QueryResult>('execute_query', {
        id: tab.connectionId,
        query: `SELECT COUNT(*) as total FROM ${getQualifiedName(tab.connectionId, table, database, schema)}`,
        tableName: null,
        database,
        schema,
        sessionKey: tabId,
      });
      let total = 0;
      const first = answer?.rows?.[0] as Record<string, CellValue> | undefined;
      if (first) {
        const raw = first.total ?? first.TOTAL ?? 0;
        const parsed = parseInt(String(raw), 10);
        total = Number.isFinite(parsed) ? parsed : 0;
      }
      tab.pagination = { ...(tab.pagination ?? { page: 1, pageSize: PAGE_SIZE }), total };
    } catch (err) {
      console.error(LOG, 'Failed to count rows:', err);
    }
  }

  async function changePage(tabId: string, page: number): Promise<void> {
    const tab = findTab(tabId);
    if (!tab) return;
    if (!tab.pagination) {
      if (tab.type !== 'table_data') return;
      tab.pagination = { page: 1, pageSize: PAGE_SIZE };
    }
    tab.pagination.page = Math.max(1, Math.floor(page) || 1);
    // A page asked for while the tab runs (its first page, say) must not be lost.
    if (queryResults.value[tabId]?.loading || starting.has(tabId)) {
      rerun.add(tabId);
      return;
    }
    await executeQueryInTab(tabId);
  }

  async function goToFirstPage(tabId: string): Promise<void> {
    await changePage(tabId, 1);
  }

  async function goToLastPage(tabId: string): Promise<void> {
    const tab = findTab(tabId);
    if (!tab) return;
    if (tab.pagination?.total === undefined) await fetchTotalRows(tabId);
    const pg = tab.pagination;
    if (!pg || pg.total === undefined || pg.total <= 0) return;
    await changePage(tabId, Math.max(1, Math.ceil(pg.total / pg.pageSize)));
  }

  // ---- row edits -------------------------------------------------------------------

  /** Writes one cell through update_row; reports through toasts and rethrows. */
  async function updateCellValue(tabId: string, row: Record<string, CellValue>, column: string, value: CellValue, result: QueryResult): Promise<void> {
    const tab = findTab(tabId);
    if (!tab || !result || !result.primaryKeys?.length || !result.tableName) {
      console.error('Cannot update cell: missing metadata');
      return;
    }
    // Key values go as they are: a bigint key stays exact down to the wire.
    const pks: Record<string, CellValue> = {};
    for (const name of result.primaryKeys) pks[name] = row[name];
    const ui = useUiStore();
    let answer: RowChangeResult;
    try {
      answer = await invoke<RowChangeResult>('update_row', {
        id: tab.connectionId,
        tableName: result.tableName,
        pks,
        column,
        value: value ?? null,
        catalog: tab.database ?? null,
        schema: tab.schema ?? null,
        sessionKey: tabId,
      });
    } catch (err) {
      ui.showToast(errorText(err) || 'Failed to update cell', 'error');
      throw err;
    }
    if (toCount(answer?.affectedRows) === 0) {
      // The key matched no row (deleted meanwhile) or the value was already there.
      ui.showToast('No row was changed', 'warning');
    } else {
      row[column] = value ?? null;
      ui.showToast('Cell updated successfully', 'success');
    }
    if (answer?.query) addTabMessage(tabId, answer.query);
  }

  /** Inserts one row through insert_row and runs the tab again; reports through toasts and rethrows. */
  async function insertRow(tabId: string, values: Record<string, CellValue | undefined>, result: QueryResult): Promise<void> {
    const tab = findTab(tabId);
    if (!tab?.connectionId || !result?.tableName) {
      console.error(LOG, 'Cannot insert row: missing metadata');
      return;
    }
    const data: Record<string, CellValue> = {};
    for (const [k, v] of Object.entries(values)) if (v !== '' && v !== null && v !== undefined) data[k] = v;
    const ui = useUiStore();
    let answer: RowChangeResult;
    try {
      answer = await invoke<RowChangeResult>('insert_row', {
        id: tab.connectionId,
        tableName: result.tableName,
        data,
        catalog: tab.database ?? null,
        schema: tab.schema ?? null,
        sessionKey: tabId,
      });
    } catch (err) {
      ui.showToast(errorText(err) || 'Failed to insert row', 'error');
      throw err;
    }
    if (toCount(answer?.affectedRows) === 0) {
      ui.showToast('No row was inserted', 'warning');
    } else {
      await executeQueryInTab(tabId);
      ui.showToast('Row inserted successfully', 'success');
    }
    if (answer?.query) addTabMessage(tabId, answer.query);
  }

  // ---- lists ---------------------------------------------------------------------

  async function loadList(tabId: string, type: 'table_list' | 'routine_list', command: 'get_table_list' | 'get_routine_list') {
    const tab = findTab(tabId);
    if (!tab || tab.type !== type) return;
    const catalog = tab.database || tab.metadata?.catalog || connectionOf(tab.connectionId)?.database || null;
    const schema = tab.schema || tab.metadata?.schema || null;
    queryResults.value[tabId] = { loading: true, results: [], error: null, messages: [] };
    try {
      const conns = useConnectionsStore();
      if (!conns.connectedIds.has(tab.connectionId)) await conns.connect(tab.connectionId);
      const answer = await invoke<QueryResult>(command, { id: tab.connectionId, catalog, schema, sessionKey: tabId });
      if (queryResults.value[tabId]) queryResults.value[tabId] = { loading: false, results: [{ ...answer, query: '' }], error: null, messages: [] };
    } catch (err) {
      console.error(LOG, `Failed to load ${type}:`, err);
      if (queryResults.value[tabId]) queryResults.value[tabId] = { loading: false, results: [], error: errorText(err), messages: [] };
    }
  }

  function loadTableList(tabId: string): Promise<void> {
    return loadList(tabId, 'table_list', 'get_table_list');
  }

  function loadRoutineList(tabId: string): Promise<void> {
    return loadList(tabId, 'routine_list', 'get_routine_list');
  }

  async function loadScripts(connectionId: string, database?: string | null, schema?: string | null): Promise<ScriptInfo[]> {
    try {
      return await invoke<ScriptInfo[]>('list_scripts', { connectionId, database: database ?? null, schema: schema ?? null });
    } catch (err) {
      console.error('Failed to load scripts:', err);
      throw err;
    }
  }

  // ---- templates -------------------------------------------------------------------

  /**
   * Opens a new query tab with a statement template for a table. `sessionKey`
   * names the tab it is asked from, whose session reads the table (a temporary
   * table is only seen there); the sidebar asks without one.
   */
  async function generateTableQuery(
    connectionId: string,
    table: string,
    kind: TemplateKind,
    catalog?: string | null,
    schema?: string | null,
    sessionKey?: string,
  ) {
    try {
      const args: Record<string, unknown> = { id: connectionId, tableName: table, catalog: catalog ?? null, schema: schema ?? null };
      if (sessionKey) args.sessionKey = sessionKey;
      const def = await invoke<TableDefinition>('get_table_definition', args);
      const target = getQualifiedName(connectionId, table, catalog, schema);
      const columns = def?.columns ?? [];
      const pks = columns.filter((c) => c.isPrimaryKey);
      const cond = pks.length ? pks.map((c) => `${quoteIdentifier(connectionId, c.name)} = ?`).join(' AND ') : 'id = ?';
      const cols = columns.map((c) => quoteIdentifier(connectionId, c.name));
      const text =
        kind === 'SELECT'
          ? `SELECT * FROM ${target} \nWHERE ${cond};`
          : kind === 'INSERT'
            ? `INSERT INTO ${target} (${cols.join(', ')}) \nVALUES (${cols.map(() => '?').join(', ')});`
            : kind === 'UPDATE'
              ? `UPDATE ${target} \nSET \nWHERE ${cond};`
              : `DELETE FROM ${target} \nWHERE ${cond};`;
      tabsStore.addTab({
        id: `query-${connectionId}-${Date.now()}`,
        title: `${kind}: ${table}`,
        type: 'sql_query',
        connectionId,
        database: catalog ?? undefined,
        schema: schema ?? undefined,
        content: text,
        isDirty: false,
      });
    } catch (err) {
      useUiStore().showToast(`Failed to generate query: ${errorText(err)}`, 'error');
    }
  }

  return {
    queryResults,
    executeQueryInTab,
    cancelQuery,
    rowsHandedOver,
    addTabMessage,
    executeRawQuery,
    changePage,
    goToFirstPage,
    goToLastPage,
    fetchTotalRows,
    updateCellValue,
    insertRow,
    loadTableList,
    loadRoutineList,
    loadScripts,
    generateTableQuery,
    quoteIdentifier,
    getQualifiedName,
    addQueryHistory,
    getQueryHistory,
    clearQueryHistory,
    dropTab,
  };
});
