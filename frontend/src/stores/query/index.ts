// The query store of one window: for every open tab the state of its last or
// current run as the views draw it (`queryResults`) and that run itself (one
// `TabRun`, tabRun.ts), and every database action the views start. The
// actions live in the parts under ./query/, each on its own concern: running a
// tab and cancelling it (running.ts), paging and counting a table's rows
// (paging.ts), editing and inserting rows (rowEdits.ts), table, routine and
// script lists (lists.ts), SQL templates for a table (templates.ts) and the
// query history (history.ts). This file ties them to one state and to the tab
// list, and quotes identifiers for them.
//
// A closed tab's state goes with it (its run is cancelled), so a tab opened
// again under the same id starts empty.

import { defineStore } from 'pinia';
import { ref } from 'vue';
import type { Tab } from '@/types';
import { qualifiedNameFor, quoteIdentifierFor } from '@/utils/sql';
import { useConnectionsStore } from '../connections';
import { clearQueryHistory, getQueryHistory, addQueryHistory } from './history';
import { createLists } from './lists';
import { createPaging } from './paging';
import { createRowEdits } from './rowEdits';
import { createRunner } from './running';
import { messageLine, type QueryContext, type QueryRunState } from './state';
import { createTemplates } from './templates';
import { useTabsStore } from '../tabs';

export { CANCELLED_TEXT, PAGE_SIZE, isRunning, messageLine } from './state';
export type { QueryHistoryRecord, QueryRunState, RunResult, TemplateKind } from './state';

export const useQueryStore = defineStore('query', () => {
  const queryResults = ref<Record<string, QueryRunState>>({});
  const tabsStore = useTabsStore();

  function connectionOf(connectionId: string) {
    return useConnectionsStore().connections.find((c) => c.id === connectionId);
  }

  function quoteIdentifier(connectionId: string, name: string): string {
    return quoteIdentifierFor(connectionOf(connectionId)?.dbType, name);
  }

  function getQualifiedName(connectionId: string, name: string, catalog?: string | null, schema?: string | null): string {
    return qualifiedNameFor(connectionOf(connectionId)?.dbType, name, catalog, schema);
  }

  function addTabMessage(tabId: string, text: string) {
    let entry = queryResults.value[tabId];
    if (!entry) {
      queryResults.value[tabId] = { loading: false, results: [], error: null, messages: [] };
      entry = queryResults.value[tabId];
    }
    entry.messages.push(messageLine(text));
  }

  const ctx: QueryContext = {
    queryResults,
    runs: new Map(),
    findTab: (tabId: string): Tab | undefined => tabsStore.tabs.find((t) => t.id === tabId),
    connectionOf,
    getQualifiedName,
    quoteIdentifier,
    effectiveContext: (tab: Tab) => ({
      database: tab.database || connectionOf(tab.connectionId)?.database || null,
      schema: tab.schema || null,
    }),
    addTabMessage,
  };

  const run = (tabId: string) => runner.executeQueryInTab(tabId);
  const paging = createPaging(ctx, run);
  const runner = createRunner(ctx, paging);
  const rowEdits = createRowEdits(ctx, run, paging.fetchTotalRows);
  const lists = createLists(ctx);
  const templates = createTemplates(ctx);

  // A closed tab's state goes with it (a table tab opened again must not show the
  // old rows, error or timer). Closing can be declined (unsaved changes), so the
  // tab list is checked after the action.
  tabsStore.$onAction(({ name, args, after }) => {
    if (name !== 'closeTab') return;
    const tabId = args[0] as string;
    after(() => {
      if (!tabsStore.tabs.some((t) => t.id === tabId)) runner.dropTab(tabId);
    });
  });

  return {
    queryResults,
    executeQueryInTab: runner.executeQueryInTab,
    cancelQuery: runner.cancelQuery,
    rowsHandedOver: runner.rowsHandedOver,
    addTabMessage,
    executeRawQuery: runner.executeRawQuery,
    changePage: paging.changePage,
    goToFirstPage: paging.goToFirstPage,
    goToLastPage: paging.goToLastPage,
    fetchTotalRows: paging.fetchTotalRows,
    updateCellValue: rowEdits.updateCellValue,
    insertRow: rowEdits.insertRow,
    loadTableList: lists.loadTableList,
    loadRoutineList: lists.loadRoutineList,
    loadScripts: lists.loadScripts,
    generateTableQuery: templates.generateTableQuery,
    quoteIdentifier,
    getQualifiedName,
    addQueryHistory,
    getQueryHistory,
    clearQueryHistory,
    dropTab: runner.dropTab,
  };
});
