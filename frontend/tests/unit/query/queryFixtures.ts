// What the query store's tests share: a store over a fake shell with one
// connection, answers and tabs to run, and a promise a test settles itself.
import { createPinia, setActivePinia } from 'pinia';
import { useConnectionsStore } from '@/stores/connections';
import { useQueryStore } from '@/stores/query';
import { useTabsStore } from '@/stores/tabs';
import { useUiStore } from '@/stores/ui';
import type { DbType, QueryResult, Tab } from '@/types';
import { installFakeShell } from '../fakeShell';

/** A fresh query store whose connection `c` (database shop) is of `dbType`, open when `connected`. */
export function openQueryStore(dbType: DbType = 'mySQL', connected = true) {
  const shell = installFakeShell({
    add_query_history: () => null,
    connect: () => ({ serverVersion: null }),
    get_objects: () => [],
  });
  setActivePinia(createPinia());
  const conns = useConnectionsStore();
  conns.connections = [{ id: 'c', name: 'C', dbType, host: 'h', port: 1, user: 'u', database: 'shop' }];
  if (connected) conns.connectedIds = new Set(['c']);
  return { shell, query: useQueryStore(), tabs: useTabsStore(), ui: useUiStore(), conns };
}

export function result(rows: Record<string, unknown>[] = [], extra: Partial<QueryResult> = {}): QueryResult {
  return {
    columns: Object.keys(rows[0] ?? {}),
    columnTypes: [],
    rows: rows as QueryResult['rows'],
    affectedRows: 0,
    executionTimeMs: 1,
    primaryKeys: [],
    ...extra,
  };
}

export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function sqlTab(content: string, extra: Partial<Tab> = {}): Tab {
  return { id: 'q', title: 'Q', type: 'sql_query', connectionId: 'c', content, ...extra };
}

export function tableTab(extra: Partial<Tab> = {}): Tab {
  return {
    id: 'td',
    title: 'orders',
    type: 'table_data',
    connectionId: 'c',
    database: 'shop',
    metadata: { tableName: 'orders' },
    ...extra,
  };
}
