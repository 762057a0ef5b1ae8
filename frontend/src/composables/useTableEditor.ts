// The state of one table structure editor and its talk with the server: loading
// a table, starting a new one, the dirty flag, and saving through create_table or
// alter_table. Every statement text comes from the connection's driver; the
// editor builds no SQL of its own.
//
// The editor is in edit mode while its tab's metadata names a table and in create
// mode otherwise; the mode is read from the tab at every use, so the first save of
// a new table turns the tab into an edit tab. The snapshot is the definition as
// last loaded or saved (or, after a failed save, as the server was found to hold
// it): the tab is dirty exactly while the grid differs from it, and it is the old
// definition of an alter.
//
// Every command carries the tab's id as `sessionKey`: the editor reads and
// changes the table on its tab's own server session, where a temporary table of
// that name is the one it loaded.

import { call } from '@/commands';
import { computed, ref, watch } from 'vue';
import { errorText } from '@/bridge';
import { useConnectionsStore } from '@/stores/connections';
import { useTabsStore } from '@/stores/tabs';
import { useUiStore } from '@/stores/ui';
import type { Tab, TableDefinition, TableIndexes } from '@/types';
import {
  definitionOf,
  differsFromSnapshot,
  firstSet,
  idColumn,
  loadedAs,
  rowFromServer,
  snapshotDefinition,
  snapshotOf,
  type ColumnRow,
  type EditedTable,
} from '@/components/tableeditor/model';
import { candidateNames, rebaseRows, serverRows } from '@/components/tableeditor/rebase';

export function useTableEditor(tabId: () => string) {
  const tabs = useTabsStore();
  const conns = useConnectionsStore();
  const ui = useUiStore();

  const tab = computed(() => tabs.tabs.find((t) => t.id === tabId()));
  const editMode = computed(() => !!tab.value?.metadata?.tableName);

  const tableName = ref('');
  const columns = ref<ColumnRow[]>([]);
  const catalog = ref<string | null>(null);
  const schema = ref<string | null>(null);
  const tableCollation = ref<string | null>(null);
  const error = ref<string | null>(null);
  const processing = ref(false);
  const indexes = ref<TableIndexes | null>(null);
  const indexesLoading = ref(false);
  const snapshot = ref('');

  const connectionName = computed(() => conns.connections.find((c) => c.id === tab.value?.connectionId)?.name ?? 'No Connection');

  function state(): EditedTable {
    return { name: tableName.value, columns: columns.value, catalog: catalog.value, schema: schema.value };
  }

  function takeSnapshot() {
    snapshot.value = snapshotOf(state());
  }

  function applyDefinition(def: TableDefinition, upperCaseType: boolean) {
    tableName.value = def.name ?? '';
    columns.value = (def.columns ?? []).map((c) => rowFromServer(c, upperCaseType));
    catalog.value = firstSet(def.catalog);
    schema.value = firstSet(def.schema);
  }

  // Only the definition fields take part (snapshotOf drops the row flags), so
  // opening a type menu or tinting a row never marks the tab.
  watch(
    () => `${snapshotOf(state())}\u0000${snapshot.value}`,
    () => {
      const t = tab.value;
      if (!t || !snapshot.value) return;
      t.isDirty = differsFromSnapshot(state(), snapshot.value);
    },
  );

  /** The snapshot read back, or null before one exists or when it cannot be read. */
  function snapshotTable(): TableDefinition | null {
    if (!snapshot.value) return null;
    try {
      return JSON.parse(snapshot.value) as TableDefinition;
    } catch {
      return null;
    }
  }

  /** The table the indexes are read from: the one on the server as last loaded or saved. */
  function serverTableName(): string | undefined {
    return snapshotTable()?.name || tab.value?.metadata?.tableName;
  }

  function readDefinition(t: Tab, name: string): Promise<TableDefinition> {
    return call('get_table_definition', {
      id: t.connectionId,
      tableName: name,
      catalog: t.metadata?.catalog ?? catalog.value ?? null,
      schema: t.metadata?.schema ?? schema.value ?? null,
      sessionKey: t.id,
    });
  }

  async function loadIndexes() {
    const t = tab.value;
    const name = serverTableName();
    if (!t || !t.connectionId || !editMode.value || !name) return;
    indexesLoading.value = true;
    try {
      indexes.value = await call('get_table_indexes', {
        id: t.connectionId,
        tableName: name,
        catalog: t.metadata?.catalog ?? null,
        schema: t.metadata?.schema ?? null,
        sessionKey: t.id,
      });
    } catch {
      // Drivers without index listings answer an error: the panel shows empty lists.
      indexes.value = { indexes: [], foreignKeys: [] };
    } finally {
      indexesLoading.value = false;
    }
  }

  async function loadTable() {
    const t = tab.value;
    if (!t) return;
    processing.value = true;
    try {
      const def = await readDefinition(t, t.metadata!.tableName!);
      applyDefinition(def, true);
      tableCollation.value = firstSet(def.collation);
      takeSnapshot();
      void loadIndexes();
    } catch (err) {
      error.value = errorText(err);
    } finally {
      processing.value = false;
    }
  }

  function startNewTable() {
    const t = tab.value;
    tableName.value = 'new_table';
    catalog.value = firstSet(t?.metadata?.catalog, t?.database, conns.activeDatabase);
    schema.value = firstSet(t?.metadata?.schema, t?.schema, conns.activeSchema);
    columns.value = [idColumn()];
    takeSnapshot();
  }

  function open() {
    if (editMode.value) void loadTable();
    else startNewTable();
  }

  /**
   * After a failed alter: reads the table as the server now holds it (under its
   * old name, or the new one when the rename ran) and rebases the grid and the
   * snapshot on it. When it cannot be read, the snapshot stays as it was.
   */
  async function rebaseAfterFailure(t: Tab, before: TableDefinition | null, wanted: string) {
    let server: TableDefinition | null = null;
    for (const name of candidateNames(before?.name ?? t.metadata?.tableName, wanted)) {
      try {
        server = await readDefinition(t, name);
        break;
      } catch {
        /* try the next name */
      }
    }
    if (!server) return;
    rebaseRows(columns.value, before, server);
    const held: EditedTable = {
      name: server.name,
      columns: serverRows(server, columns.value),
      catalog: catalog.value,
      schema: schema.value,
    };
    // Like a save that ran: the snapshot (not the tab's title) carries the name
    // the table has on the server.
    snapshot.value = snapshotOf(held);
    // The tree and the lists show what the part that ran changed.
    await conns.refreshObjects(t.connectionId);
  }

  async function save() {
    const t = tab.value;
    if (!t) return;
    if (!tableName.value.trim()) {
      error.value = 'Table name is required';
      return;
    }
    if (columns.value.length === 0) {
      error.value = 'At least one column is required';
      return;
    }
    processing.value = true;
    error.value = null;
    const id = t.connectionId;
    const sessionKey = t.id;
    const name = tableName.value;
    const sent = columns.value.map((row) => ({ row, name: row.name }));
    const applied = snapshotOf(loadedAs(state()));
    const altering = editMode.value;
    const before = snapshotTable();
    let ran = false;
    try {
      const definition = definitionOf(state());
      if (!altering) {
        await call('create_table', { id, definition, sessionKey });
        ui.showToast(`Table "${name}" created successfully.`, 'success');
      } else {
        const oldDefinition = snapshotDefinition(snapshot.value);
        await call('alter_table', { id, oldDefinition, newDefinition: definition, sessionKey });
        ui.showToast(`Table "${name}" altered successfully.`, 'success');
      }
      ran = true;
      // The server now holds what was sent, each column under the name it was sent
      // with. Should the reload below fail, a second Save must start from this
      // state, not replay the change that already ran, nor take a column renamed
      // by this save for one that is missing.
      snapshot.value = applied;
      for (const s of sent) s.row.originalName = s.name;
      await conns.refreshObjects(id);
      if (!t.metadata?.tableName) {
        t.title = `Edit: ${name}`;
        t.metadata = { ...(t.metadata ?? {}), tableName: name };
      }
      const fresh = await call('get_table_definition', {
        id,
        tableName: name,
        catalog: catalog.value,
        schema: schema.value,
        sessionKey,
      });
      applyDefinition(fresh, false);
      takeSnapshot();
      t.isDirty = false;
    } catch (err) {
      error.value = errorText(err);
      // A failed alter may have run part of its statements: what the next save
      // sends is computed from the table as the server holds it now. A failed
      // create made no table of this editor's (the name may be someone else's).
      if (altering && !ran && before) await rebaseAfterFailure(t, before, name);
    } finally {
      processing.value = false;
    }
  }

  function cancel() {
    tabs.closeTab(tabId());
  }

  return {
    tab,
    editMode,
    tableName,
    columns,
    catalog,
    schema,
    tableCollation,
    error,
    processing,
    indexes,
    indexesLoading,
    snapshot,
    connectionName,
    state,
    open,
    loadIndexes,
    save,
    cancel,
  };
}

export type TableEditorState = ReturnType<typeof useTableEditor>;
