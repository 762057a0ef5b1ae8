// The session store of one window: the session-restore and snapshot switches
// (kept in local storage), the query-history retention settings (kept in
// settings.json), and the saving and restoring of the main window's open tabs.

import { defineStore } from 'pinia';
import { ref, watch } from 'vue';
import { currentWindowLabel } from '@/bridge';
import {
  getAllSnapshotsSummary as getAllSnapshotsSummaryCommand,
  getSnapshots as getSnapshotsCommand,
  loadSession,
  readSnapshot as readSnapshotCommand,
  saveSession as saveSessionCommand,
  saveSnapshot as saveSnapshotCommand,
} from '@/commands';
import type { AppSettings, SessionState, SnapshotInfo, SnapshotSummary, Tab, TabState } from '@/types';
import { PERSISTED_TAB_TYPES } from '@/types';
import { useConnectionsStore } from './connections';
import { useQueryStore } from './query';
import { useSettingsStore } from './settings';
import { useTabsStore } from './tabs';
import { useUiStore } from './ui';

export const SESSION_SAVE_DELAY_MS = 2000;

type NumOrText = number | string;

function readBool(key: string, fallback: boolean): boolean {
  const v = localStorage.getItem(key);
  return v === null ? fallback : v === 'true';
}

function readInt(key: string, fallback: number): number {
  const v = localStorage.getItem(key);
  if (v === null) return fallback;
  const n = parseInt(v, 10);
  return Number.isNaN(n) ? fallback : n;
}

export const HISTORY_KEYS = [
  'enableHistoryRetentionTotal',
  'historyMaxTotal',
  'enableHistoryRetentionPerConnection',
  'historyMaxPerConnection',
  'enableHistoryRetentionLifetime',
  'historyMaxLifetimeDays',
  'historyMaxLifetimeHours',
  'historyMaxLifetimeMinutes',
] as const;

export const useSessionStore = defineStore('session', () => {
  const enableSessionRestore = ref(readBool('enableSessionRestore', true));
  const enableSnapshots = ref(readBool('enableSnapshots', false));
  const enableSnapshotLimitCount = ref(readBool('enableSnapshotLimitCount', true));
  const snapshotRetentionLimit = ref<NumOrText>(readInt('snapshotRetentionLimit', 20));
  const enableSnapshotLimitDays = ref(readBool('enableSnapshotLimitDays', false));
  const snapshotRetentionDays = ref<NumOrText>(readInt('snapshotRetentionDays', 7));

  const enableHistoryRetentionTotal = ref(true);
  const historyMaxTotal = ref<NumOrText>(1000);
  const enableHistoryRetentionPerConnection = ref(false);
  const historyMaxPerConnection = ref<NumOrText>(100);
  const enableHistoryRetentionLifetime = ref(false);
  const historyMaxLifetimeDays = ref<NumOrText>(30);
  const historyMaxLifetimeHours = ref<NumOrText>(0);
  const historyMaxLifetimeMinutes = ref<NumOrText>(0);
  const aiMode = ref<string | null>(null);

  const history = {
    enableHistoryRetentionTotal,
    historyMaxTotal,
    enableHistoryRetentionPerConnection,
    historyMaxPerConnection,
    enableHistoryRetentionLifetime,
    historyMaxLifetimeDays,
    historyMaxLifetimeHours,
    historyMaxLifetimeMinutes,
  };

  // Values read from local storage after another window wrote them: no write-back.
  let applyingStored = false;
  watch(
    [
      enableSessionRestore,
      enableSnapshots,
      enableSnapshotLimitCount,
      snapshotRetentionLimit,
      enableSnapshotLimitDays,
      snapshotRetentionDays,
    ],
    () => {
      if (applyingStored) return;
      localStorage.setItem('enableSessionRestore', String(enableSessionRestore.value));
      localStorage.setItem('enableSnapshots', String(enableSnapshots.value));
      localStorage.setItem('enableSnapshotLimitCount', String(enableSnapshotLimitCount.value));
      localStorage.setItem('snapshotRetentionLimit', String(snapshotRetentionLimit.value));
      localStorage.setItem('enableSnapshotLimitDays', String(enableSnapshotLimitDays.value));
      localStorage.setItem('snapshotRetentionDays', String(snapshotRetentionDays.value));
    },
    { flush: 'sync' },
  );

  // The six switches are shared by the windows through local storage: one
  // changed in another window (the settings window) holds here at once.
  const localBools = { enableSessionRestore, enableSnapshots, enableSnapshotLimitCount, enableSnapshotLimitDays };
  const localInts = { snapshotRetentionLimit, snapshotRetentionDays };
  window.addEventListener('storage', (e: StorageEvent) => {
    if (e.storageArea !== localStorage) return;
    if (e.key !== null && !(e.key in localBools) && !(e.key in localInts)) return;
    applyingStored = true;
    try {
      for (const [key, field] of Object.entries(localBools)) field.value = readBool(key, field.value);
      for (const [key, field] of Object.entries(localInts)) field.value = readInt(key, field.value as number);
    } finally {
      applyingStored = false;
    }
  });

  // Values set from a fetch are what settings.json already holds: no write-back.
  let applyingFetched = false;
  const settingsStore = useSettingsStore();

  /** Stores the history settings that changed; the others stay as stored, whoever wrote them. */
  function writeBackHistory(changed: AppSettings): Promise<void> {
    return settingsStore.update(changed).catch((err) => {
      console.error('Failed to update app settings:', err);
    });
  }

  const historyKeys = Object.keys(history) as (typeof HISTORY_KEYS)[number][];
  watch(
    Object.values(history),
    (now, before) => {
      if (applyingFetched) return;
      const changed: Record<string, unknown> = {};
      historyKeys.forEach((key, i) => {
        if (now[i] !== before[i]) changed[key] = now[i];
      });
      // Sent as typed: an emptied field is refused by the back end, and settings.json keeps its value.
      if (Object.keys(changed).length) void writeBackHistory(changed as AppSettings);
    },
    { flush: 'sync' },
  );

  async function fetchAppSettings() {
    try {
      const s = await settingsStore.load();
      applyingFetched = true;
      try {
        if (s.aiMode) aiMode.value = s.aiMode;
        enableHistoryRetentionTotal.value = s.enableHistoryRetentionTotal ?? true;
        historyMaxTotal.value = s.historyMaxTotal ?? 1000;
        enableHistoryRetentionPerConnection.value = s.enableHistoryRetentionPerConnection ?? false;
        historyMaxPerConnection.value = s.historyMaxPerConnection ?? 100;
        enableHistoryRetentionLifetime.value = s.enableHistoryRetentionLifetime ?? false;
        historyMaxLifetimeDays.value = s.historyMaxLifetimeDays ?? 30;
        historyMaxLifetimeHours.value = s.historyMaxLifetimeHours ?? 0;
        historyMaxLifetimeMinutes.value = s.historyMaxLifetimeMinutes ?? 0;
      } finally {
        applyingFetched = false;
      }
    } catch (err) {
      console.error('Failed to fetch app settings:', err);
    }
  }

  // ---- saving and restoring the open tabs ----

  // Until the restore has run, the tab list does not yet hold the saved session:
  // saving it then would overwrite the saved tabs with an empty or partial list.
  const restoreDone = ref(false);
  let saveTimer: ReturnType<typeof setTimeout> | null = null;

  function buildState(): SessionState {
    const tabsStore = useTabsStore();
    const tabs = tabsStore.tabs
      .filter((t) => PERSISTED_TAB_TYPES.includes(t.type))
      .map((t) => {
        const s: Record<string, unknown> = { id: t.id, title: t.title, tabType: t.type, connectionId: t.connectionId };
        if (t.database) s.database = t.database;
        if (t.schema) s.schema = t.schema;
        if (t.content !== undefined) s.content = t.content;
        if (t.filePath !== undefined) s.filePath = t.filePath;
        if (t.metadata !== undefined) s.metadata = t.metadata;
        if (t.pagination !== undefined) s.pagination = t.pagination;
        return s as unknown as TabState;
      });
    const state: SessionState = { tabs };
    if (tabsStore.activeTabId) state.activeTabId = tabsStore.activeTabId;
    return state;
  }

  /** True in the window whose tabs are the saved session; the back end refuses the others. */
  function isMainWindow(): boolean {
    return currentWindowLabel() === 'main';
  }

  // Table designs are not kept across a restart. Those with unsaved changes
  // are named in local storage, so that the next start can say they are gone.
  const UNSAVED_DESIGNS_KEY = 'unsavedTableDesigns';

  function noteUnsavedDesigns() {
    const titles = useTabsStore()
      .tabs.filter((t) => t.type === 'table_structure' && t.isDirty)
      .map((t) => t.title);
    if (titles.length) localStorage.setItem(UNSAVED_DESIGNS_KEY, JSON.stringify(titles));
    else localStorage.removeItem(UNSAVED_DESIGNS_KEY);
  }

  /** The table designs the last run left unsaved; read once. */
  function takeUnsavedDesigns(): string[] {
    const text = localStorage.getItem(UNSAVED_DESIGNS_KEY);
    localStorage.removeItem(UNSAVED_DESIGNS_KEY);
    try {
      const list: unknown = text ? JSON.parse(text) : [];
      return Array.isArray(list) ? list.filter((t): t is string => typeof t === 'string') : [];
    } catch {
      return [];
    }
  }

  /** Saves the open tabs now (main window only); never rejects. */
  async function saveSession() {
    if (!isMainWindow()) return;
    noteUnsavedDesigns();
    try {
      await saveSessionCommand({ state: buildState() });
    } catch (err) {
      console.error('Failed to save session:', err);
    }
  }

  function debouncedSaveSession() {
    if (saveTimer) clearTimeout(saveTimer);
    saveTimer = setTimeout(() => {
      saveTimer = null;
      void saveSession();
    }, SESSION_SAVE_DELAY_MS);
  }

  /** Runs a save that is still waiting for its delay at once; does nothing when none waits. */
  function flushPendingSave(): Promise<void> {
    if (!saveTimer) return Promise.resolve();
    clearTimeout(saveTimer);
    saveTimer = null;
    return saveSession();
  }

  const tabsStore = useTabsStore();
  if (isMainWindow()) {
    watch(
      () => [tabsStore.tabs, tabsStore.activeTabId],
      () => {
        if (restoreDone.value) debouncedSaveSession();
      },
      { deep: true },
    );
    // Closing the window or quitting ends the page before the delay runs out:
    // the last edits would be lost without this flush.
    window.addEventListener('pagehide', () => void flushPendingSave());
    window.addEventListener('beforeunload', () => void flushPendingSave());
  }

  // ---- snapshots ----

  /** The word for a snapshot asked for while snapshots are off. */
  const SNAPSHOTS_OFF_TEXT = 'Snapshots are off: turn on "Enable Intelligent Snapshots" in Settings, Session & History';

  /**
   * Saves the active tab's text as a snapshot when snapshots are on; never rejects.
   * `asked` is set when the user asked for this snapshot (a button, a shortcut):
   * while snapshots are off that gets a word instead of nothing at all.
   */
  async function saveSnapshot(options: { asked?: boolean } = {}): Promise<void> {
    if (!enableSnapshots.value) {
      if (options.asked) useUiStore().showToast(SNAPSHOTS_OFF_TEXT, 'info');
      return;
    }
    const tab = tabsStore.tabs.find((t) => t.id === tabsStore.activeTabId);
    if (!tab || !tab.content) return;
    try {
      await saveSnapshotCommand({
        tabId: tab.id,
        connectionId: tab.connectionId,
        database: tab.database || null,
        schema: tab.schema || null,
        content: tab.content,
        limit: enableSnapshotLimitCount.value ? Number(snapshotRetentionLimit.value) : null,
        limitDays: enableSnapshotLimitDays.value ? Number(snapshotRetentionDays.value) : null,
      });
      useUiStore().showToast('Snapshot saved', 'success');
    } catch (err) {
      console.error('Failed to save snapshot:', err);
    }
  }

  /** Snapshots of a tab, newest first; an open tab supplies a missing context. Never rejects. */
  async function getSnapshots(tabId: string, connectionId = '', database?: string | null, schema?: string | null): Promise<SnapshotInfo[]> {
    if (!connectionId) {
      const open = tabsStore.tabs.find((t) => t.id === tabId);
      if (open) {
        connectionId = open.connectionId;
        database = open.database;
        schema = open.schema;
      }
    }
    try {
      const list = await getSnapshotsCommand({
        tabId,
        connectionId: connectionId ?? '',
        database: database || null,
        schema: schema || null,
      });
      return Array.isArray(list) ? list : [];
    } catch (err) {
      console.error('Failed to get snapshots:', err);
      return [];
    }
  }

  /** One summary per snapshot folder, most recent first. Never rejects. */
  async function getAllSnapshotsSummary(): Promise<SnapshotSummary[]> {
    try {
      const list = await getAllSnapshotsSummaryCommand();
      return Array.isArray(list) ? list : [];
    } catch (err) {
      console.error('Failed to get all snapshots summary:', err);
      return [];
    }
  }

  /** The text of the snapshot file at `path` ("" when the answer is not a text); rejects when it cannot be read. */
  async function readSnapshot(path: string): Promise<string> {
    const text = await readSnapshotCommand({ path });
    return typeof text === 'string' ? text : '';
  }

  async function restoreSession() {
    try {
      const lostDesigns = takeUnsavedDesigns();
      if (!enableSessionRestore.value) return;
      if (lostDesigns.length) {
        const named = lostDesigns.map((t) => `"${t}"`).join(', ');
        const what = lostDesigns.length === 1 ? 'the unsaved table design' : `${lostDesigns.length} unsaved table designs`;
        useUiStore().showToast(`Not restored: ${what} ${named} (table designs are not kept across a restart)`, 'warning');
      }
      let saved: SessionState | null;
      try {
        saved = await loadSession();
      } catch (err) {
        console.error('Failed to restore session:', err);
        return;
      }
      if (!saved || !Array.isArray(saved.tabs) || saved.tabs.length === 0) return;
      const conns = useConnectionsStore();
      const known = new Set(conns.connections.map((c) => c.id));
      const restored: Tab[] = saved.tabs.map((s) => {
        const extra = s as TabState & { pagination?: Tab['pagination'] };
        const tab: Tab = {
          id: s.id,
          title: s.title,
          type: s.tabType,
          connectionId: s.connectionId,
          isDirty: false,
          isDetached: !known.has(s.connectionId),
        };
        if (s.database) tab.database = s.database;
        if (s.schema) tab.schema = s.schema;
        if (s.content !== null && s.content !== undefined) tab.content = s.content;
        if (s.filePath !== null && s.filePath !== undefined) tab.filePath = s.filePath;
        if (s.metadata !== null && s.metadata !== undefined) tab.metadata = s.metadata as Tab['metadata'];
        if (extra.pagination) tab.pagination = extra.pagination;
        else if (s.tabType === 'table_data') tab.pagination = { page: 1, pageSize: 1000 };
        return tab;
      });
      const tabs = useTabsStore();
      tabs.tabs = restored;
      // The saved active tab may be one of a kind the session does not keep
      // (a table editor): with its id the window showed no tab at all.
      const active = saved.activeTabId;
      tabs.activeTabId = active && restored.some((t) => t.id === active) ? active : restored[restored.length - 1].id;
      const query = useQueryStore();
      for (const t of tabs.tabs) {
        if (!t.isDetached && t.type === 'table_data' && conns.connectedIds.has(t.connectionId)) void query.executeQueryInTab(t.id);
      }
      const detached = restored.filter((t) => t.isDetached).length;
      const ui = useUiStore();
      if (detached > 0) ui.showToast(`Restored session. ${detached} tabs are in detached mode.`, 'warning');
      else ui.showToast('Restored unsaved scripts from previous session.', 'info');
    } finally {
      restoreDone.value = true;
    }
  }

  return {
    enableSessionRestore,
    enableSnapshots,
    enableSnapshotLimitCount,
    snapshotRetentionLimit,
    enableSnapshotLimitDays,
    snapshotRetentionDays,
    ...history,
    aiMode,
    restoreDone,
    fetchAppSettings,
    saveSession,
    debouncedSaveSession,
    flushPendingSave,
    restoreSession,
    saveSnapshot,
    getSnapshots,
    readSnapshot,
    getAllSnapshotsSummary,
  };
});
