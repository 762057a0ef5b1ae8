// Everything one window knows about connections: the saved ones as the back end
// answered them, which are live in this window, which are expanded in the
// sidebar, the object list of each live one, the active connection with its
// database and schema, and the state of the connection dialog. Its actions are
// the only callers of the connection commands.

import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { errorText, invoke } from '@/bridge';
import type { ConnectionConfig, ConnectResult, DbObject, DbType } from '@/types';
import { useTabsStore } from './tabs';
import { useUiStore } from './ui';

export const useConnectionsStore = defineStore('connections', () => {
  const connections = ref<ConnectionConfig[]>([]);
  const activeConnectionId = ref<string | null>(null);
  const activeDatabase = ref<string | null>(null);
  const activeSchema = ref<string | null>(null);
  const connectedIds = ref<Set<string>>(new Set());
  const expandedConnectionIds = ref<Set<string>>(new Set());
  const connectionObjects = ref<Map<string, DbObject[]>>(new Map());
  const showConnectionModal = ref(false);
  const connectionModalType = ref<DbType | null>(null);
  const editingConnection = ref<ConnectionConfig | null>(null);

  const activeConnection = computed(() => connections.value.find((c) => c.id === activeConnectionId.value));

  function withId(set: Set<string>, id: string, present: boolean): Set<string> {
    const next = new Set(set);
    if (present) next.add(id);
    else next.delete(id);
    return next;
  }

  async function addConnection(config: ConnectionConfig) {
    try {
      await invoke('save_connection', { config });
      connections.value.push(config);
    } catch (err) {
      console.error('Failed to save connection:', err);
      throw err;
    }
  }

  async function updateConnection(config: ConnectionConfig) {
    try {
      await invoke('save_connection', { config });
      const index = connections.value.findIndex((c) => c.id === config.id);
      if (index >= 0) connections.value[index] = config;
    } catch (err) {
      console.error('Failed to update connection:', err);
      throw err;
    }
  }

  async function loadConnections() {
    try {
      const list = await invoke<ConnectionConfig[]>('get_connections');
      connections.value = Array.isArray(list) ? list : [];
    } catch (err) {
      console.error('Failed to load connections:', err);
    }
  }

  async function refreshObjects(id: string) {
    try {
      const objects = await invoke<DbObject[]>('get_objects', { id });
      console.log('[refreshObjects] Objects:', objects);
      const next = new Map(connectionObjects.value);
      next.set(id, Array.isArray(objects) ? objects : []);
      connectionObjects.value = next;
    } catch (err) {
      console.error('Failed to get objects:', err);
    }
  }

  async function connect(id: string) {
    const entry = connections.value.find((c) => c.id === id);
    if (!entry) return;
    let result: ConnectResult;
    try {
      result = await invoke<ConnectResult>('connect', { config: entry });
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
        await invoke('save_connection', { config: entry });
      } catch (err) {
        console.warn('Connected, but failed to save the server version:', err);
        useUiStore().showToast(`Connected, but the server version could not be saved: ${errorText(err)}`, 'warning');
      }
    }
    connectedIds.value = withId(connectedIds.value, id, true);
    expandedConnectionIds.value = withId(expandedConnectionIds.value, id, true);
    const active = useTabsStore().activeTab;
    if (!active || !active.connectionId || active.connectionId === id) activeConnectionId.value = id;
    await refreshObjects(id);
  }

  async function disconnect(id: string) {
    try {
      await invoke('disconnect', { id });
      connectedIds.value = withId(connectedIds.value, id, false);
      expandedConnectionIds.value = withId(expandedConnectionIds.value, id, false);
      if (activeConnectionId.value === id) activeConnectionId.value = null;
    } catch (err) {
      console.error('Failed to disconnect:', err);
    }
  }

  /**
   * Releases the server session the back end keeps for one tab on a connection;
   * the connection itself stays open. Never rejects: a failure is only logged,
   * because the tab is going away (or moving) whatever the back end answers.
   */
  async function releaseTabSession(id: string, tabId: string): Promise<void> {
    if (!id || !tabId) return;
    try {
      await invoke('disconnect', { id, sessionKey: tabId });
    } catch (err) {
      console.warn('Failed to release the session of tab', tabId, 'on connection', id, err);
    }
  }

  async function deleteConnection(id: string) {
    try {
      await disconnect(id);
      await invoke('delete_connection', { id });
      connections.value = connections.value.filter((c) => c.id !== id);
      if (activeConnectionId.value === id) activeConnectionId.value = null;
      useUiStore().showToast('Connection deleted and tabs detached.', 'success');
    } catch (err) {
      console.error('Failed to delete connection:', err);
    }
  }

  function setActiveContext(database: string | null, schema: string | null) {
    activeDatabase.value = database;
    activeSchema.value = schema;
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
    showConnectionModal,
    connectionModalType,
    editingConnection,
    activeConnection,
    addConnection,
    updateConnection,
    loadConnections,
    deleteConnection,
    connect,
    disconnect,
    releaseTabSession,
    refreshObjects,
    setActiveContext,
    openNewConnectionModal,
    openEditConnectionModal,
    setExpanded,
  };
});
