// Interface state of one window: toasts, the colour theme (stored in local
// storage and spread to the other windows), the shared confirmation dialog and
// the hand-over of a query-history entry to the history-detail window.

import { defineStore } from 'pinia';
import { computed, ref, watch } from 'vue';
import { createWindow, currentWindowLabel, emit, focusWindow, listWindows, listen } from '@/bridge';
import { openHistory, openSettings } from '@/commands';
import type { QueryHistoryEntry, Toast } from '@/types';
import { shortRandomId } from '@/utils/ids';
import { NO_MARKUP, type Markup } from '@/utils/html';

export const THEME_KEY = 'theme';
export const THEME_EVENT = 'tw-theme-update';
export const HISTORY_DETAIL_UPDATE = 'tw-history-detail-update';
export const HISTORY_DETAIL_READY = 'tw-history-detail-ready';
// The main window's SQL editors take this request; only the active tab's inserts it.
export const PASTE_QUERY_REQUEST = 'tw-paste-query-request';
const DARK_QUERY = '(prefers-color-scheme: dark)';

export interface ConfirmState {
  show: boolean;
  title: string;
  /** Shown as markup; only the escaping helpers make it. */
  message: Markup;
  type: string;
  onConfirm: (() => unknown) | null;
}

export interface HistoryPopupState {
  show: boolean;
  entry: QueryHistoryEntry | null;
}

function darkMedia(): MediaQueryList | null {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null;
}

function readStoredTheme(): string | null {
  try {
    return localStorage.getItem(THEME_KEY);
  } catch {
    return null;
  }
}

export const useUiStore = defineStore('ui', () => {
  const toasts = ref<Toast[]>([]);
  const theme = ref<string>('dark');
  const confirmState = ref<ConfirmState>({ show: false, title: '', message: NO_MARKUP, type: 'warning', onConfirm: null });
  const historyPopupState = ref<HistoryPopupState>({ show: false, entry: null });
  const systemTheme = ref<'dark' | 'light'>(darkMedia()?.matches ? 'dark' : 'light');
  const resolvedTheme = computed(() => (theme.value === 'system' ? systemTheme.value : theme.value));

  function setRootClasses(dark: boolean) {
    const root = document.documentElement.classList;
    root.toggle('dark', dark);
    root.toggle('light', !dark);
  }

  let mediaFollowed = false;
  function applyTheme(value: string) {
    console.log('[Theme] Applying theme:', value);
    if (value === 'dark') setRootClasses(true);
    else if (value === 'light') setRootClasses(false);
    else setRootClasses(systemTheme.value === 'dark');
    if (!mediaFollowed) {
      mediaFollowed = true;
      const media = darkMedia();
      media?.addEventListener?.('change', (e: MediaQueryListEvent) => {
        systemTheme.value = e.matches ? 'dark' : 'light';
        if (theme.value === 'system') setRootClasses(e.matches);
      });
    }
  }

  applyTheme(theme.value);
  watch(theme, (value) => applyTheme(value), { flush: 'sync' });

  function showToast(message: string, type = 'success', duration = 3000) {
    const id = shortRandomId();
    toasts.value.push({ id, message, type, duration });
    if (duration > 0) setTimeout(() => removeToast(id), duration);
  }

  function removeToast(id: string) {
    toasts.value = toasts.value.filter((t) => t.id !== id);
  }

  function showConfirm(title: string, message: Markup, type: string, onConfirm: (() => unknown) | null) {
    confirmState.value = { show: true, title, message, type, onConfirm };
  }

  function setTheme(value: string) {
    console.log('[Theme] setTheme:', value);
    theme.value = value;
    try {
      localStorage.setItem(THEME_KEY, value);
    } catch (err) {
      console.error('[Theme] Failed to store theme:', err);
    }
    emit(THEME_EVENT, value).catch((err) => console.error('[Theme] Failed to emit theme update:', err));
  }

  let storageListening = false;
  async function initTheme() {
    console.log('[Theme] Initializing theme store...');
    const stored = readStoredTheme();
    if (stored && stored !== theme.value) theme.value = stored;
    systemTheme.value = darkMedia()?.matches ? 'dark' : 'light';
    await listen<string>(THEME_EVENT, (e) => {
      if (typeof e.payload === 'string' && e.payload && e.payload !== theme.value) theme.value = e.payload;
    });
    if (!storageListening) {
      storageListening = true;
      window.addEventListener('storage', (e: StorageEvent) => {
        if (e.key === THEME_KEY && e.newValue && e.newValue !== theme.value) theme.value = e.newValue;
      });
    }
  }

  async function copyToClipboard(text: string) {
    try {
      await navigator.clipboard.writeText(text);
      showToast('Copied to clipboard', 'success');
    } catch (err) {
      console.error('Failed to copy info:', err);
    }
  }

  let readyListening = false;
  async function openHistoryPopup(entry: QueryHistoryEntry) {
    historyPopupState.value = { show: true, entry };
    try {
      const labels = await listWindows();
      if (labels.includes('history-detail')) {
        await focusWindow('history-detail');
        await emit(HISTORY_DETAIL_UPDATE, entry);
        return;
      }
      createWindow('history-detail', {
        url: '/history-detail',
        title: 'Query History Detail',
        width: 600,
        height: 700,
      }).catch(() => {
        /* a failed creation is not reported; the ready listener stays idle */
      });
      if (!readyListening) {
        readyListening = true;
        await listen(HISTORY_DETAIL_READY, () => {
          const current = historyPopupState.value.entry;
          if (current) emit(HISTORY_DETAIL_UPDATE, current).catch((err) => console.error(err));
        });
      }
    } catch (err) {
      console.error('Failed to open history detail:', err);
      throw err;
    }
  }

  function closeHistoryPopup() {
    historyPopupState.value.show = false;
  }

  /** The history window (opened, or brought to the front). */
  async function openHistoryWindow(): Promise<void> {
    await openHistory();
  }

  /** The settings window (opened, or brought to the front). */
  async function openSettingsWindow(): Promise<void> {
    await openSettings();
  }

  /**
   * The history detail window's side: follows the entries the opening window
   * sends, and only then says it is ready, so no entry arrives before anyone
   * listens. Resolves to the function that stops following.
   */
  async function followHistoryDetail(onEntry: (entry: QueryHistoryEntry) => void): Promise<() => void> {
    const stop = await listen<QueryHistoryEntry>(HISTORY_DETAIL_UPDATE, (e) => onEntry(e.payload));
    await emit(HISTORY_DETAIL_READY);
    return stop;
  }

  /** Asks the main window's active SQL editor to insert `query` at its pointer. */
  function requestPaste(query: string): Promise<void> {
    return emit(PASTE_QUERY_REQUEST, { query });
  }

  /**
   * Takes the paste requests of other windows, in the main window only (the
   * others resolve to a stop that does nothing).
   */
  function onPasteRequest(onQuery: (query: unknown) => void): Promise<() => void> {
    if (currentWindowLabel() !== 'main') return Promise.resolve(() => {});
    return listen<{ query?: unknown }>(PASTE_QUERY_REQUEST, (e) => onQuery(e.payload?.query));
  }

  return {
    toasts,
    theme,
    resolvedTheme,
    confirmState,
    historyPopupState,
    showToast,
    removeToast,
    showConfirm,
    setTheme,
    initTheme,
    copyToClipboard,
    openHistoryPopup,
    closeHistoryPopup,
    openHistoryWindow,
    openSettingsWindow,
    followHistoryDetail,
    requestPaste,
    onPasteRequest,
  };
});
