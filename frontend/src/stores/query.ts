// The query store of one window: the helpers the sidebar and the settings window
// use today (identifier quoting, raw statements, query templates, paging of a
// table-data tab, clearing the history). The SQL editor and the result grid
// extend it with running tabs and their results.

import { defineStore } from 'pinia';
import { ref } from 'vue';
import { errorText, invoke } from '@/bridge';
import type { QueryResult, TableDefinition } from '@/types';
import { qualifiedNameFor, quoteIdentifierFor } from '@/utils/sql';
import { useConnectionsStore } from './connections';
import { useTabsStore } from './tabs';
import { useUiStore } from './ui';

export type TemplateKind = 'SELECT' | 'INSERT' | 'UPDATE' | 'DELETE';

export const useQueryStore = defineStore('query', () => {
  /** Tab ids whose query was asked to run; the result grid picks these up. */
  const pendingRuns = ref<string[]>([]);

  function dbTypeOf(connectionId: string) {
    return useConnectionsStore().connections.find((c) => c.id === connectionId)?.dbType;
  }

  function quoteIdentifier(connectionId: string, name: string): string {
    return quoteIdentifierFor(dbTypeOf(connectionId), name);
  }

  function getQualifiedName(connectionId: string, name: string, catalog?: string | null, schema?: string | null): string {
    return qualifiedNameFor(dbTypeOf(connectionId), name, catalog, schema);
  }

  async function executeRawQuery(
    connectionId: string,
    statement: string,
    successText?: string,
    database?: string | null,
    schema?: string | null,
  ): Promise<QueryResult> {
    const ui = useUiStore();
    try {
      const result = await invoke<QueryResult>('execute_query', {
        id: connectionId,
        query: statement,
        tableName: null,
        database: database ?? null,
        schema: schema ?? null,
      });
      if (successText) ui.showToast(successText, 'success');
      return result;
    } catch (err) {
      ui.showToast(errorText(err), 'error');
      throw err;
    }
  }

  async function generateTableQuery(connectionId: string, table: string, kind: TemplateKind, catalog?: string | null, schema?: string | null) {
    try {
      const def = await invoke<TableDefinition>('get_table_definition', {
        id: connectionId,
        tableName: table,
        catalog: catalog ?? null,
        schema: schema ?? null,
      });
      const target = getQualifiedName(connectionId, table, catalog, schema);
      const pks = (def?.columns ?? []).filter((c) => c.isPrimaryKey);
      const cond = pks.length ? pks.map((c) => `${quoteIdentifier(connectionId, c.name)} = ?`).join(' AND ') : 'id = ?';
      const cols = (def?.columns ?? []).map((c) => quoteIdentifier(connectionId, c.name));
      const text =
        kind === 'SELECT'
          ? `SELECT * FROM ${target} \nWHERE ${cond};`
          : kind === 'INSERT'
            ? `INSERT INTO ${target} (${cols.join(', ')}) \nVALUES (${cols.map(() => '?').join(', ')});`
            : kind === 'UPDATE'
              ? `UPDATE ${target} \nSET \nWHERE ${cond};`
              : `DELETE FROM ${target} \nWHERE ${cond};`;
      useTabsStore().addTab({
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

  /** Asks for the tab's query to run; the grid of the tab does the work. */
  async function executeQueryInTab(tabId: string) {
    if (!pendingRuns.value.includes(tabId)) pendingRuns.value.push(tabId);
  }

  async function goToFirstPage(tabId: string) {
    const tab = useTabsStore().tabs.find((t) => t.id === tabId);
    if (!tab || tab.type !== 'table_data') return;
    tab.pagination = { ...(tab.pagination ?? { pageSize: 1000 }), page: 1 };
    await executeQueryInTab(tabId);
  }

  async function goToLastPage(tabId: string) {
    const tab = useTabsStore().tabs.find((t) => t.id === tabId);
    if (!tab || tab.type !== 'table_data') return;
    const pg = tab.pagination ?? { page: 1, pageSize: 1000 };
    const last = pg.total !== undefined ? Math.max(1, Math.ceil(pg.total / pg.pageSize)) : pg.page;
    tab.pagination = { ...pg, page: last };
    await executeQueryInTab(tabId);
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

  return {
    pendingRuns,
    quoteIdentifier,
    getQualifiedName,
    executeRawQuery,
    generateTableQuery,
    executeQueryInTab,
    goToFirstPage,
    goToLastPage,
    clearQueryHistory,
  };
});
