// State and actions shared by every table list (one instance per mounted list):
// the filter, the selection, the right-click menu, and everything a list can do
// with its tables: open their data or structure, import and export, query
// templates, and emptying, truncating or dropping them after a confirmation.
//
// The statements, their confirmations and the cell formats are in
// tableOperations.ts (re-exported here), where the rules that keep the
// destructive actions safe are described.
//
// Rows are identified by object identity: the selection and the context row hold
// row objects of the current result, and a reload (a new result) clears them.

import { computed, nextTick, shallowRef, toRaw, watch, type Ref } from 'vue';
import { openExport as openExportWindow, openExportMulti, openImport as openImportWindow } from '@/commands';
import { useConnectionsStore } from '@/stores/connections';
import { useQueryStore, type QueryRunState, type TemplateKind } from '@/stores/query';
import { useTabsStore, tableDataTabId } from '@/stores/tabs';
import { useUiStore } from '@/stores/ui';
import {
  PAST,
  formatValue,
  rowName,
  runTableOperation,
  selectionConfirm,
  singleConfirm,
  type TableOperation,
  type TableRow,
} from './tableOperations';

export {
  formatCount,
  formatValue,
  rowName,
  runTableOperation,
  selectionConfirm,
  singleConfirm,
  tableStatement,
  type ConfirmText,
  type TableOperation,
  type TableRow,
  type TableTarget,
} from './tableOperations';

export function useTableActions(tabId: string | Ref<string>) {
  const tabs = useTabsStore();
  const conns = useConnectionsStore();
  const query = useQueryStore();
  const ui = useUiStore();
  const id = computed(() => (typeof tabId === 'string' ? tabId : tabId.value));

  const searchQuery = shallowRef('');
  const selectedRows = shallowRef<TableRow[]>([]);
  const menuVisible = shallowRef(false);
  const menuPos = shallowRef({ x: 0, y: 0 });
  const contextRow = shallowRef<TableRow | null>(null);

  const tab = computed(() => tabs.tabs.find((t) => t.id === id.value));
  const connection = computed(() => conns.connections.find((c) => c.id === tab.value?.connectionId));
  const connectionName = computed(() => connection.value?.name ?? 'No Connection');
  const dbType = computed(() => connection.value?.dbType);
  const catalog = computed(() => tab.value?.metadata?.catalog ?? null);
  const schema = computed(() => tab.value?.metadata?.schema ?? null);

  const entry = computed<QueryRunState | undefined>(() => query.queryResults[id.value]);
  const loading = computed(() => !!entry.value?.loading);
  const error = computed(() => entry.value?.error ?? null);
  const result = computed(() => entry.value?.results?.[0]);
  const displayRows = computed<TableRow[]>(() => (result.value?.rows as TableRow[] | undefined) ?? []);
  const displayColumns = computed<string[]>(() => result.value?.columns ?? []);
  const filteredRows = computed(() => {
    const f = searchQuery.value.toLowerCase();
    if (!f) return displayRows.value;
    return displayRows.value.filter((r) => rowName(r).toLowerCase().includes(f));
  });
  const hasSelection = computed(() => selectedRows.value.length > 0);
  const isSingleSelection = computed(() => selectedRows.value.length === 1);

  // A new result holds new row objects: a selection of the old ones means nothing.
  watch(result, () => {
    selectedRows.value = [];
    contextRow.value = null;
  });

  const same = (a: TableRow | null | undefined, b: TableRow | null | undefined) => !!a && !!b && toRaw(a) === toRaw(b);
  const isSelected = (row: TableRow) => selectedRows.value.some((r) => same(r, row));
  const isContextRow = (row: TableRow) => menuVisible.value && same(contextRow.value, row);

  function reload() {
    selectedRows.value = [];
    contextRow.value = null;
    return query.loadTableList(id.value);
  }

  function selectRow(row: TableRow, event?: { ctrlKey?: boolean; metaKey?: boolean }) {
    if (event?.ctrlKey || event?.metaKey) {
      selectedRows.value = isSelected(row) ? selectedRows.value.filter((r) => !same(r, row)) : [...selectedRows.value, row];
    } else {
      selectedRows.value = [row];
    }
  }

  let windowListener: (() => void) | null = null;
  function dropWindowListener() {
    if (windowListener) window.removeEventListener('click', windowListener);
    windowListener = null;
  }

  function closeMenu() {
    dropWindowListener();
    menuVisible.value = false;
    contextRow.value = null;
  }

  function showContextMenu(event: MouseEvent, row: TableRow) {
    event.preventDefault();
    contextRow.value = row;
    if (!isSelected(row)) selectedRows.value = [row];
    menuPos.value = { x: event.clientX, y: event.clientY };
    menuVisible.value = true;
    dropWindowListener();
    windowListener = () => closeMenu();
    window.addEventListener('click', windowListener, { once: true });
  }

  function openDataTab(row: TableRow, withPaging: boolean): string | null {
    const name = rowName(row);
    const connectionId = tab.value?.connectionId;
    if (!name || !connectionId) return null;
    const dataId = tableDataTabId(connectionId, name, catalog.value, schema.value);
    tabs.addTab({
      id: dataId,
      title: name,
      type: 'table_data',
      connectionId,
      database: catalog.value ?? undefined,
      schema: schema.value ?? undefined,
      metadata: { tableName: name, catalog: catalog.value ?? undefined, schema: schema.value ?? undefined },
      ...(withPaging ? { pagination: { page: 1, pageSize: 1000 } } : {}),
    });
    return dataId;
  }

  function handleRowDoubleClick(row: TableRow) {
    openDataTab(row, false);
  }

  async function handleViewFirstPage() {
    const row = contextRow.value;
    closeMenu();
    const dataId = row ? openDataTab(row, true) : null;
    if (dataId) await query.goToFirstPage(dataId);
  }

  async function handleViewLastPage() {
    const row = contextRow.value;
    closeMenu();
    const dataId = row ? openDataTab(row, true) : null;
    if (!dataId) return;
    await nextTick();
    await query.goToLastPage(dataId);
  }

  function handleCreateTable() {
    const connectionId = tab.value?.connectionId;
    if (!connectionId) return;
    void tabs.createTable(connectionId, catalog.value, schema.value);
  }

  /** With a row (the menu), that row's table; without one (the toolbar), the first selected. */
  function handleEditTable(row?: TableRow | null) {
    const target = row ?? selectedRows.value[0];
    const connectionId = tab.value?.connectionId;
    closeMenu();
    const name = rowName(target);
    if (!connectionId || !name) return;
    void tabs.editTable(connectionId, name, catalog.value, schema.value);
  }

  function handleViewStructure() {
    handleEditTable(contextRow.value);
  }

  // The import and export windows report their own failures; the list neither
  // waits for them nor shows anything.
  function fireAndForget(command: string, opening: Promise<unknown>) {
    opening.catch((err) => console.warn(`${command} failed:`, err));
  }

  function openImport(name: string) {
    const connectionId = tab.value?.connectionId;
    if (!connectionId || !name) return;
    fireAndForget('open_import', openImportWindow({ connectionId, catalog: catalog.value, schema: schema.value, tableName: name }));
  }

  function openExport(names: string[]) {
    const connectionId = tab.value?.connectionId;
    if (!connectionId || names.length === 0) return;
    if (names.length === 1) {
      fireAndForget(
        'open_export',
        openExportWindow({ connectionId, sourceType: 'table', sourceName: names[0], catalog: catalog.value, schema: schema.value }),
      );
    } else {
      fireAndForget(
        'open_export_multi',
        openExportMulti({ connectionId, sourceTables: names, catalog: catalog.value, schema: schema.value }),
      );
    }
  }

  function handleImportContext() {
    const name = rowName(contextRow.value);
    closeMenu();
    openImport(name);
  }

  function handleExportContext() {
    const name = rowName(contextRow.value);
    closeMenu();
    if (name) openExport([name]);
  }

  function handleImportSelected() {
    if (isSingleSelection.value) openImport(rowName(selectedRows.value[0]));
  }

  function handleExportSelected() {
    openExport(selectedRows.value.map(rowName).filter(Boolean));
  }

  async function handleGenerateQuery(kind: TemplateKind) {
    const name = rowName(contextRow.value);
    const connectionId = tab.value?.connectionId;
    closeMenu();
    if (!connectionId || !name) return;
    await query.generateTableQuery(connectionId, name, kind, catalog.value, schema.value, id.value);
  }

  // DDL run from this window (the table editor, a script, the sidebar, this
  // list) ends by reading the connection's objects again; a new object list
  // means the tables may have changed, so the list reads them again too. The
  // first list a connection gets (while it connects) is no change.
  watch(
    () => (tab.value ? conns.connectionObjects.get(tab.value.connectionId) : undefined),
    (now, old) => {
      if (old !== undefined && now !== old) void reload().catch((err) => console.error('Failed to reload the table list:', err));
    },
  );

  async function afterChange(connectionId: string) {
    const before = conns.connectionObjects.get(connectionId);
    await conns.refreshObjects(connectionId);
    // A failed refresh leaves the objects as they were: reload here instead.
    if (conns.connectionObjects.get(connectionId) === before) await reload();
  }

  /** Runs one operation on one table; false when it failed (the store showed the error). */
  function runOn(connectionId: string, op: TableOperation, name: string, successText?: string): Promise<boolean> {
    // On the list's own session, where the tables it listed (temporary ones too) are.
    return runTableOperation(op, { connectionId, name, catalog: catalog.value, schema: schema.value, sessionKey: id.value }, successText);
  }

  function confirmContext(op: TableOperation) {
    const name = rowName(contextRow.value);
    const connectionId = tab.value?.connectionId;
    if (!name || !connectionId) {
      closeMenu();
      return;
    }
    const c = singleConfirm(op, name);
    ui.showConfirm(c.title, c.message, c.type, async () => {
      if (await runOn(connectionId, op, name, `Table "${name}" ${PAST[op]}.`)) await afterChange(connectionId);
    });
    closeMenu();
  }

  function confirmSelection(op: TableOperation) {
    const names = selectedRows.value.map(rowName).filter(Boolean);
    const connectionId = tab.value?.connectionId;
    if (!names.length || !connectionId) return;
    const c = selectionConfirm(op, names);
    ui.showConfirm(c.title, c.message, c.type, async () => {
      let done = 0;
      for (const name of names) {
        if (!(await runOn(connectionId, op, name))) break;
        done++;
      }
      if (done === names.length) ui.showToast(`${names.length} table(s) ${PAST[op]}.`, 'success');
      // The tables before a failing one are really gone or emptied: the tree and
      // the list must show that, even though the sequence stopped.
      if (done > 0) await afterChange(connectionId);
    });
  }

  return {
    searchQuery,
    selectedRows,
    menuVisible,
    menuPos,
    contextRow,
    displayRows,
    displayColumns,
    filteredRows,
    hasSelection,
    isSingleSelection,
    tab,
    connectionName,
    dbType,
    loading,
    error,
    entry,
    isSelected,
    isContextRow,
    formatValue,
    selectRow,
    handleRowDoubleClick,
    handleCreateTable,
    handleEditTable,
    showContextMenu,
    closeMenu,
    handleViewFirstPage,
    handleViewLastPage,
    handleViewStructure,
    handleEmptyTable: () => confirmContext('empty'),
    handleTruncateTable: () => confirmContext('truncate'),
    handleDropTable: () => confirmContext('drop'),
    handleImportContext,
    handleExportContext,
    handleGenerateQuery,
    handleImportSelected,
    handleExportSelected,
    handleEmptySelected: () => confirmSelection('empty'),
    handleTruncateSelected: () => confirmSelection('truncate'),
    handleDropSelected: () => confirmSelection('drop'),
    reload,
  };
}

export type TableActions = ReturnType<typeof useTableActions>;
