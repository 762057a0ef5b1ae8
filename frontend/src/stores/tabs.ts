// The editor tabs of one window: the ordered list, the tab in front, the
// collapsed groups of the tab strip and the attach-connection dialog. The tab in
// front sets the workspace's active connection, database and schema.
//
// Tab ids of database objects (table data, table structure, routine, view) carry
// the connection, the catalog and the schema besides the name, each part encoded
// so that a "-" inside a name cannot shift the parts: opening db2.users therefore
// never activates (or lets a save alter) the tab of db1.users.

import { defineStore } from 'pinia';
import { computed, ref, watch } from 'vue';
import type { Tab, TabType } from '@/types';
import { useWorkspaceStore } from './workspace';

/** Encodes one part of a tab id; "-" is escaped too, as it separates the parts. */
export function idPart(value: string | null | undefined): string {
  return encodeURIComponent(value ?? '').replace(/-/g, '%2D');
}

export function tableDataTabId(connectionId: string, table: string, catalog?: string | null, schema?: string | null): string {
  return `table-${idPart(connectionId)}-${idPart(catalog)}-${idPart(schema)}-${idPart(table)}`;
}

export function tableListTabId(connectionId: string, catalog?: string | null, schema?: string | null): string {
  return `table-list-${idPart(connectionId)}-${idPart(catalog)}-${idPart(schema)}`;
}

export function editTableTabId(connectionId: string, table: string, catalog?: string | null, schema?: string | null): string {
  return `edit-table-${idPart(connectionId)}-${idPart(catalog)}-${idPart(schema)}-${idPart(table)}`;
}

export function routineTabId(connectionId: string, name: string, catalog?: string | null, schema?: string | null): string {
  return `routine-${idPart(connectionId)}-${idPart(catalog)}-${idPart(schema)}-${idPart(name)}`;
}

export function viewTabId(connectionId: string, name: string, catalog?: string | null, schema?: string | null): string {
  return `view-${idPart(connectionId)}-${idPart(catalog)}-${idPart(schema)}-${idPart(name)}`;
}

function orUndefined(v: string | null | undefined): string | undefined {
  return v === null || v === undefined || v === '' ? undefined : v;
}

export const useTabsStore = defineStore('tabs', () => {
  const tabs = ref<Tab[]>([]);
  const activeTabId = ref<string | null>(null);
  const collapsedTabGroups = ref<Set<string>>(new Set());
  const showReconnectModal = ref(false);
  const tabToReconnect = ref<Tab | null>(null);
  const activeTab = computed<Tab | undefined>(() => tabs.value.find((t) => t.id === activeTabId.value));
  const workspace = useWorkspaceStore();

  function applyContext(tab: Tab | undefined) {
    workspace.applyTabContext(tab);
  }

  // The workspace decides from it whether a connection opened now becomes the
  // active one; kept current at once, also when a tab is attached elsewhere.
  watch(
    () => (activeTab.value ? activeTab.value.connectionId : null),
    (connectionId) => workspace.setFrontTabConnection(connectionId),
    { immediate: true, flush: 'sync' },
  );

  // Applied before the next redraw, for whichever tab has the id at that moment.
  watch(activeTabId, (id) => {
    if (id !== null) applyContext(tabs.value.find((t) => t.id === id));
  });

  function addTab(tab: Tab) {
    const open = tabs.value.find((t) => t.id === tab.id);
    if (open) {
      activeTabId.value = open.id;
      return;
    }
    if (tab.isDirty === undefined) tab.isDirty = false;
    if (tab.type === 'table_data' && !tab.pagination) tab.pagination = { page: 1, pageSize: 1000 };
    tabs.value.push(tab);
    activeTabId.value = tab.id;
  }

  function activateTab(id: string) {
    activeTabId.value = id;
    applyContext(tabs.value.find((t) => t.id === id));
  }

  function closeTab(id: string) {
    const index = tabs.value.findIndex((t) => t.id === id);
    if (index < 0) return;
    const tab = tabs.value[index];
    if (tab.isDirty) {
      const ok = window.confirm(`You have unsaved changes in "${tab.title}". Are you sure you want to close it?`);
      if (!ok) return;
    }
    tabs.value.splice(index, 1);
    if (activeTabId.value === id) {
      activeTabId.value = tabs.value.length ? tabs.value[tabs.value.length - 1].id : null;
    }
    // Not awaited: the close never waits for the back end, and never fails with it.
    // Sent once the close has run its course, after the hooks on closeTab (the
    // query store cancels the tab's running statement there): the back end is
    // never asked to release a session busy with a statement nobody stopped.
    if (tab.connectionId) queueMicrotask(() => void workspace.releaseTabSession(tab.connectionId, tab.id));
  }

  /**
   * Attaches a tab to another saved connection. The tab's session on the old
   * connection is released, so that its open transaction and temporary tables
   * do not outlive the tab's use of that connection.
   */
  function attachTab(tab: Tab, connectionId: string) {
    const old = tab.connectionId;
    tab.connectionId = connectionId;
    tab.isDetached = false;
    if (old && old !== connectionId) void workspace.releaseTabSession(old, tab.id);
  }

  function reorderTabs(draggedId: string, targetId: string) {
    const from = tabs.value.findIndex((t) => t.id === draggedId);
    const to = tabs.value.findIndex((t) => t.id === targetId);
    if (from < 0 || to < 0) return;
    const [moved] = tabs.value.splice(from, 1);
    tabs.value.splice(to, 0, moved);
  }

  function toggleTabGroupCollapse(connectionId: string) {
    const next = new Set(collapsedTabGroups.value);
    if (next.has(connectionId)) next.delete(connectionId);
    else next.add(connectionId);
    collapsedTabGroups.value = next;
  }

  /** Database and schema for openers of new things: given, else the active ones. */
  function newContext(database?: string | null, schema?: string | null) {
    return {
      database: orUndefined(database) ?? orUndefined(workspace.activeDatabase),
      schema: orUndefined(schema) ?? orUndefined(workspace.activeSchema),
    };
  }

  function withContext(tab: Tab, ctx: { database?: string; schema?: string }): Tab {
    if (ctx.database !== undefined) tab.database = ctx.database;
    if (ctx.schema !== undefined) tab.schema = ctx.schema;
    return tab;
  }

  function createScript(connectionId: string, database?: string | null, schema?: string | null) {
    addTab(
      withContext(
        { id: `query-${connectionId}-${Date.now()}`, title: 'New Script', type: 'sql_query', connectionId, content: '' },
        newContext(database, schema),
      ),
    );
  }

  function createTable(connectionId: string, database?: string | null, schema?: string | null) {
    const ctx = newContext(database, schema);
    const tab: Tab = {
      id: `create-table-${connectionId}-${Date.now()}`,
      title: 'New Table',
      type: 'table_structure',
      connectionId,
      metadata: {},
    };
    if (ctx.database !== undefined) tab.metadata!.catalog = ctx.database;
    if (ctx.schema !== undefined) tab.metadata!.schema = ctx.schema;
    addTab(withContext(tab, ctx));
  }

  function editTable(connectionId: string, tableName: string, database?: string | null, schema?: string | null) {
    addTab({
      id: editTableTabId(connectionId, tableName, database, schema),
      title: `Edit: ${tableName}`,
      type: 'table_structure',
      connectionId,
      database: database ?? undefined,
      schema: schema ?? undefined,
      metadata: { tableName, catalog: database ?? undefined, schema: schema ?? undefined },
    });
  }

  function openScriptList(connectionId: string) {
    addTab({ id: `scripts-${connectionId}`, title: 'Scripts', type: 'script_list', connectionId });
  }

  function editRoutine(connectionId: string, name: string, routineType: string, database?: string | null, schema?: string | null) {
    addTab({
      id: routineTabId(connectionId, name, database, schema),
      title: name,
      type: 'routine_editor',
      connectionId,
      database: database ?? undefined,
      schema: schema ?? undefined,
      metadata: { name, routineType, catalog: database ?? undefined, schema: schema ?? undefined },
    });
  }

  function openRoutineList(connectionId: string, database?: string | null, schema?: string | null) {
    addTab({
      id: `routines-${connectionId}-${database ?? ''}-${schema ?? ''}`,
      title: 'Procedures & Functions',
      type: 'routine_list',
      connectionId,
      database: database ?? undefined,
      schema: schema ?? undefined,
      metadata: { catalog: database ?? undefined, schema: schema ?? undefined },
    });
  }

  function editView(connectionId: string, name: string, database?: string | null, schema?: string | null) {
    addTab({
      id: viewTabId(connectionId, name, database, schema),
      title: `View: ${name}`,
      type: 'view_editor',
      connectionId,
      database: database ?? undefined,
      schema: schema ?? undefined,
      metadata: { name, catalog: database ?? undefined, schema: schema ?? undefined },
    });
  }

  function openAiSqlEditor(connectionId: string, database?: string | null, schema?: string | null) {
    addTab(
      withContext(
        { id: `ai-sql-${connectionId}-${Date.now()}`, title: 'AI SQL Editor', type: 'ai_sql', connectionId, content: '' },
        newContext(database, schema),
      ),
    );
  }

  function openAiRoutineEditor(connectionId: string, database?: string | null, schema?: string | null) {
    addTab(
      withContext(
        {
          id: `ai-routine-${connectionId}-${Date.now()}`,
          title: 'AI Routine Editor',
          type: 'ai_routine_editor' as TabType,
          connectionId,
          content: '',
        },
        newContext(database, schema),
      ),
    );
  }

  function openReconnectModal(tab: Tab) {
    tabToReconnect.value = tab;
    showReconnectModal.value = true;
  }

  function closeReconnectModal() {
    showReconnectModal.value = false;
    tabToReconnect.value = null;
  }

  return {
    tabs,
    activeTabId,
    collapsedTabGroups,
    activeTab,
    showReconnectModal,
    tabToReconnect,
    addTab,
    activateTab,
    closeTab,
    attachTab,
    reorderTabs,
    toggleTabGroupCollapse,
    createScript,
    createTable,
    editTable,
    openScriptList,
    editRoutine,
    openRoutineList,
    editView,
    openAiSqlEditor,
    openAiRoutineEditor,
    openReconnectModal,
    closeReconnectModal,
  };
});
