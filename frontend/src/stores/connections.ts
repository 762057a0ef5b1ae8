// Everything one window knows about connections: the saved ones as the back end
// answered them, which are live in this window, which are expanded in the
// sidebar, the object list and reported abilities of each live one (what the
// views offer for a connection comes from the abilities its driver reported,
// never from its kind's name), the active connection with its
// database and schema (kept by the workspace store, read and written through
// here), and the state of the connection dialog. Its actions are the only
// callers of the connection commands.

import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { errorText, listen } from '@/bridge';
import * as commands from '@/commands';
import { engineOf, type Engine } from '@/engines';
import type { ConnectionConfig, ConnectResult, DbObject, DbType, DriverCapabilities } from '@/types';
import { IMPORT_FINISHED_EVENT, type ImportFinished } from './io/importRun';
import { useUiStore } from './ui';
import { useWorkspaceStore } from './workspace';

/** The abilities of a connection whose driver has not reported its own. */
export const NOTHING_REPORTED: Readonly<DriverCapabilities> = Object.freeze({
  createTable: false,
  alterTable: false,
  routines: false,
  views: false,
  columnOrder: false,
});

export const useConnectionsStore = defineStore('connections', () => {
  const workspace = useWorkspaceStore();
  const connections = ref<ConnectionConfig[]>([]);
  // The context lives in the workspace store; these stay writable here for the
  // views that set the active connection directly.
  const activeConnectionId = computed<string | null>({
    get: () => workspace.activeConnectionId,
    set: (id) => workspace.setActiveConnection(id),
  });
  const activeDatabase = computed<string | null>(() => workspace.activeDatabase);
  const activeSchema = computed<string | null>(() => workspace.activeSchema);
  const connectedIds = ref<Set<string>>(new Set());
  const expandedConnectionIds = ref<Set<string>>(new Set());
  const connectionObjects = ref<Map<string, DbObject[]>>(new Map());
  // What each connection's driver said it can do when it connected.
  const reportedCapabilities = ref<Map<string, DriverCapabilities>>(new Map());
  const showConnectionModal = ref(false);
  const connectionModalType = ref<DbType | null>(null);
  const editingConnection = ref<ConnectionConfig | null>(null);

  const activeConnection = computed(() => connections.value.find((c) => c.id === activeConnectionId.value));

  /** The entry of the kind of connection `id` (the unknown kind's for an id not saved). */
  function engineOfConnection(id: string | null | undefined): Engine {
    return engineOf(connections.value.find((c) => c.id === id)?.dbType);
  }

  /**
   * What connection `id` can do, as its driver reported at connect; until it
   * has (a connection not opened yet), nothing that changes a table, a view or
   * a routine is offered.
   */
  function capabilitiesOf(id: string | null | undefined): DriverCapabilities {
    return (id && reportedCapabilities.value.get(id)) || NOTHING_REPORTED;
  }

  function withId(set: Set<string>, id: string, present: boolean): Set<string> {
    const next = new Set(set);
    if (present) next.add(id);
    else next.delete(id);
    return next;
  }

  async function addConnection(config: ConnectionConfig) {
    try {
      await commands.saveConnection({ config });
      connections.value.push(config);
    } catch (err) {
      console.error('Failed to save connection:', err);
      throw err;
    }
  }

  async function updateConnection(config: ConnectionConfig) {
    try {
      await commands.saveConnection({ config });
      const index = connections.value.findIndex((c) => c.id === config.id);
      if (index >= 0) connections.value[index] = config;
    } catch (err) {
      console.error('Failed to update connection:', err);
      throw err;
    }
  }

  async function loadConnections() {
    try {
      const list = await commands.getConnections();
      connections.value = Array.isArray(list) ? list : [];
    } catch (err) {
      console.error('Failed to load connections:', err);
    }
  }

  async function refreshObjects(id: string) {
    try {
      const objects = await commands.getObjects({ id });
      console.log('[refreshObjects] Objects:', objects);
      const next = new Map(connectionObjects.value);
      next.set(id, Array.isArray(objects) ? objects : []);
      connectionObjects.value = next;
    } catch (err) {
      console.error('Failed to get objects:', err);
    }
  }

  /**
   * Reads a live connection's objects again whenever an import run in the
   * import window ends on it (it may have made a table), so the tree and the
   * table lists show it; resolves with the function that stops following.
   */
  function followImports(): Promise<() => void> {
    return listen<ImportFinished>(IMPORT_FINISHED_EVENT, (e) => {
      const id = e.payload?.connectionId;
      if (id && connectedIds.value.has(id)) void refreshObjects(id);
    });
  }

  async function connect(id: string) {
    const entry = connections.value.find((c) => c.id === id);
    if (!entry) return;
    let result: ConnectResult;
    try {
      result = await commands.connect({ config: entry });
    } catch (err) {
      console.error('Failed to connect:', err);
      throw err;
    }
    // The connection is open from here on. Writing the new server version back is
    // bookkeeping: its failure must not report the open connection as failed (the
    // back end would then hold a live connection the window does not know about).
    const version = result?.serverVersion;
    if (typeof version === 'string' && version !== '' && version !== entry.serverVersion) {
      entry.serverVersion = version;
      try {
        await commands.saveConnection({ config: entry });
      } catch (err) {
        console.warn('Connected, but failed to save the server version:', err);
        useUiStore().showToast(`Connected, but the server version could not be saved: ${errorText(err)}`, 'warning');
      }
    }
    if (result?.capabilities) {
      const next = new Map(reportedCapabilities.value);
      next.set(id, result.capabilities);
      reportedCapabilities.value = next;
    }
    connectedIds.value = withId(connectedIds.value, id, true);
    expandedConnectionIds.value = withId(expandedConnectionIds.value, id, true);
    workspace.connectionOpened(id);
    await refreshObjects(id);
  }

  async function disconnect(id: string) {
    try {
      await commands.disconnect({ id });
      connectedIds.value = withId(connectedIds.value, id, false);
      expandedConnectionIds.value = withId(expandedConnectionIds.value, id, false);
      workspace.connectionClosed(id);
    } catch (err) {
      console.error('Failed to disconnect:', err);
    }
  }

  /** Releases one tab's server session on a connection; see the workspace store. Never rejects. */
  function releaseTabSession(id: string, tabId: string): Promise<void> {
    return workspace.releaseTabSession(id, tabId);
  }

  async function deleteConnection(id: string) {
    try {
      await disconnect(id);
      await commands.deleteConnection({ id });
      connections.value = connections.value.filter((c) => c.id !== id);
      workspace.connectionClosed(id);
      useUiStore().showToast('Connection deleted and tabs detached.', 'success');
    } catch (err) {
      console.error('Failed to delete connection:', err);
    }
  }

  /** Opens a connection with `config` and closes it again; rejects with the server's error. */
  async function testConnection(config: ConnectionConfig): Promise<void> {
    await commands.testConnection({ config });
  }

  /** Reads connection `id`'s schema again into its cache. */
  async function refreshSchemaCache(id: string): Promise<void> {
    await commands.refreshSchemaCache({ id });
  }

  /** Drops connection `id`'s cached schema. */
  async function clearSchemaCache(id: string): Promise<void> {
    await commands.clearSchemaCache({ id });
  }

  /** Drops the cached schemas of every connection. */
  async function clearAllSchemaCaches(): Promise<void> {
    await commands.clearAllSchemaCache();
  }

  function setActiveContext(database: string | null, schema: string | null) {
    workspace.setActiveContext(database, schema);
  }

  function openNewConnectionModal(type: DbType | null = null) {
    editingConnection.value = null;
    connectionModalType.value = type;
    showConnectionModal.value = true;
  }

  function openEditConnectionModal(config: ConnectionConfig) {
    editingConnection.value = { ...config };
    connectionModalType.value = config.dbType;
    showConnectionModal.value = true;
  }

  function setExpanded(id: string, expanded: boolean) {
    expandedConnectionIds.value = withId(expandedConnectionIds.value, id, expanded);
  }

  return {
    connections,
    activeConnectionId,
    activeDatabase,
    activeSchema,
    connectedIds,
    expandedConnectionIds,
    connectionObjects,
    followImports,
    showConnectionModal,
    connectionModalType,
    editingConnection,
    activeConnection,
    engineOfConnection,
    capabilitiesOf,
    addConnection,
    updateConnection,
    loadConnections,
    deleteConnection,
    connect,
    disconnect,
    releaseTabSession,
    refreshObjects,
    testConnection,
    refreshSchemaCache,
    clearSchemaCache,
    clearAllSchemaCaches,
    setActiveContext,
    openNewConnectionModal,
    openEditConnectionModal,
    setExpanded,
  };
});
