// The working context of one window: the active connection with its database
// and schema, and the connection of the tab in front. It is the one owner of
// these values; the connections store (which opens and closes connections) and
// the tabs store (whose tab in front sets the context) both read and change
// them here, so neither needs the other.
//
// The context follows three rules:
// - a tab brought to the front with a connection makes that connection, its
//   database and its schema the active ones; a tab without one keeps the context;
// - a connection opened while the tab in front has no connection, or has this
//   one, becomes the active connection; otherwise the active one stays;
// - a connection closed or deleted stops being the active one.

import { defineStore } from 'pinia';
import { ref } from 'vue';
import { disconnect } from '@/commands';

/** The part of a tab that carries a context. */
export interface ContextSource {
  connectionId: string;
  database?: string | null;
  schema?: string | null;
}

export const useWorkspaceStore = defineStore('workspace', () => {
  const activeConnectionId = ref<string | null>(null);
  const activeDatabase = ref<string | null>(null);
  const activeSchema = ref<string | null>(null);
  /** The connection of the tab in front: "" for a tab without one, null with no tab in front. */
  const frontTabConnectionId = ref<string | null>(null);

  /** Makes `id` the active connection (null: none). Does not touch database and schema. */
  function setActiveConnection(id: string | null) {
    activeConnectionId.value = id;
  }

  /** Sets the active database and schema as given. */
  function setActiveContext(database: string | null, schema: string | null) {
    activeDatabase.value = database;
    activeSchema.value = schema;
  }

  /**
   * Applies the context of a tab brought to the front. A tab without a
   * connection changes nothing; an absent database or schema becomes null and
   * an empty text stays an empty text.
   */
  function applyTabContext(tab: ContextSource | undefined) {
    if (!tab || !tab.connectionId) return;
    activeConnectionId.value = tab.connectionId;
    setActiveContext(tab.database ?? null, tab.schema ?? null);
  }

  /** Records which connection the tab in front has; the tabs store keeps it current. */
  function setFrontTabConnection(connectionId: string | null) {
    frontTabConnectionId.value = connectionId;
  }

  /**
   * A connection was opened: it becomes the active one when the tab in front
   * has no connection or has this one.
   */
  function connectionOpened(id: string) {
    const front = frontTabConnectionId.value;
    if (!front || front === id) activeConnectionId.value = id;
  }

  /** A connection was closed or deleted: it is no longer the active one. */
  function connectionClosed(id: string) {
    if (activeConnectionId.value === id) activeConnectionId.value = null;
  }

  /**
   * Releases the server session the back end keeps for one tab on a
   * connection; the connection itself stays open. Never rejects: a failure is
   * only logged, because the tab is going away (or moving) whatever the back
   * end answers.
   */
  async function releaseTabSession(connectionId: string, tabId: string): Promise<void> {
    if (!connectionId || !tabId) return;
    try {
      await disconnect({ id: connectionId, sessionKey: tabId });
    } catch (err) {
      console.warn('Failed to release the session of tab', tabId, 'on connection', connectionId, err);
    }
  }

  return {
    activeConnectionId,
    activeDatabase,
    activeSchema,
    frontTabConnectionId,
    setActiveConnection,
    setActiveContext,
    applyTabContext,
    setFrontTabConnection,
    connectionOpened,
    connectionClosed,
    releaseTabSession,
  };
});
