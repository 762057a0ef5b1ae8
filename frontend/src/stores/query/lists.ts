// The lists a tab shows besides query results: a database's tables and
// routines (into the tab's run state, like a result) and the saved scripts of a
// connection. The table and routine lists run on the tab's own session.

import { call } from '@/commands';
import { errorText } from '@/bridge';
import type { ScriptInfo } from '@/types';
import { useConnectionsStore } from '../connections';
import { LOG, type QueryContext } from './state';

export function createLists(ctx: QueryContext) {
  async function loadList(tabId: string, type: 'table_list' | 'routine_list', command: 'get_table_list' | 'get_routine_list') {
    const tab = ctx.findTab(tabId);
    if (!tab || tab.type !== type) return;
    const catalog = tab.database || tab.metadata?.catalog || ctx.connectionOf(tab.connectionId)?.database || null;
    const schema = tab.schema || tab.metadata?.schema || null;
    const results = ctx.queryResults;
    results.value[tabId] = { loading: true, results: [], error: null, messages: [] };
    try {
      const conns = useConnectionsStore();
      if (!conns.connectedIds.has(tab.connectionId)) await conns.connect(tab.connectionId);
      const answer = await call(command, { id: tab.connectionId, catalog, schema, sessionKey: tabId });
      if (results.value[tabId]) results.value[tabId] = { loading: false, results: [{ ...answer, query: '' }], error: null, messages: [] };
    } catch (err) {
      console.error(LOG, `Failed to load ${type}:`, err);
      if (results.value[tabId]) results.value[tabId] = { loading: false, results: [], error: errorText(err), messages: [] };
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
      return await call('list_scripts', { connectionId, database: database ?? null, schema: schema ?? null });
    } catch (err) {
      console.error('Failed to load scripts:', err);
      throw err;
    }
  }

  return { loadTableList, loadRoutineList, loadScripts };
}
