// The decisions of the SQL editor that need no code editor: the elapsed-time
// text, which text a run sends, the connection line of the toolbar, the items
// of the right-click menu, reading the schema cache's answer and finding a
// tab's run entry in the query store. The component wires these to the editor;
// keeping them here lets them be tested without one. (The name proposed when a
// script is saved is the scripts store's: utils/scriptName.ts.)

/** How a run picks its text: all of it, only the selection, or the selection when there is one. */
export type RunMode = 'all' | 'selection' | 'auto';

/**
 * The text of a run: `skip` when nothing may run (selection mode with nothing
 * selected), else the selected text to send, or undefined for the whole text.
 */
export function runSelection(mode: RunMode, selectedText: string): { skip: boolean; selection?: string } {
  if (mode === 'all') return { skip: false };
  if (selectedText !== '') return { skip: false, selection: selectedText };
  return mode === 'selection' ? { skip: true } : { skip: false };
}

/** The duration text of the toolbar: "999 ms", "1.50 s", "1m 15.0s"; "" without a value. */
export function formatElapsed(ms: number | bigint | null | undefined): string {
  if (ms === null || ms === undefined) return '';
  const n = Number(ms);
  if (!Number.isFinite(n)) return '';
  if (n < 1000) return `${n} ms`;
  if (n < 60000) return `${(n / 1000).toFixed(2)} s`;
  const minutes = Math.floor(n / 60000);
  const seconds = (n - minutes * 60000) / 1000;
  return `${minutes}m ${seconds.toFixed(1)}s`;
}

/** The database and schema of a tab, those present, joined with ".". */
export function locationText(database?: string | null, schema?: string | null): string {
  return [database, schema].filter((p): p is string => !!p).join('.');
}

/** The fields of a tab's run entry that the editor reads. */
export interface RunEntryView {
  loading?: boolean;
  rowsPending?: boolean;
  elapsedMs?: number;
  totalTimeMs?: number;
}

/** A tab's entry in the query store's results, whether they are kept in a Map or a plain object. */
export function runEntryOf(results: unknown, tabId: string | undefined): RunEntryView | undefined {
  if (!tabId || !results) return undefined;
  if (results instanceof Map) return results.get(tabId) as RunEntryView | undefined;
  return (results as Record<string, RunEntryView | undefined>)[tabId];
}

/** The time shown in the toolbar: the running time while loading, else the last duration. */
export function runTimeText(entry: RunEntryView | undefined): string {
  if (!entry) return '';
  return formatElapsed(entry.elapsedMs ?? entry.totalTimeMs);
}

/** One entry of the editor's right-click menu. */
export interface EditorMenuItem {
  label: string;
  shortcut: string;
  disabled?: boolean;
  action: () => unknown;
}

export interface EditorMenuActions {
  cut: () => unknown;
  copy: () => unknown;
  executeSelection: () => unknown;
  paste: () => unknown;
}

/**
 * The right-click menu: Cut, Copy and Execute Selection over a selection, else
 * Paste, disabled only when the clipboard was read and held no text (a clipboard
 * that cannot be read leaves Paste enabled: the page's own paste may still work).
 */
export function editorMenuItems(
  hasSelection: boolean,
  clipboard: { readable: boolean; text: string },
  actions: EditorMenuActions,
): EditorMenuItem[] {
  if (hasSelection) {
    return [
      { label: 'Cut', shortcut: 'Ctrl+X', action: actions.cut },
      { label: 'Copy', shortcut: 'Ctrl+C', action: actions.copy },
      { label: 'Execute Selection', shortcut: 'Ctrl+Shift+R', action: actions.executeSelection },
    ];
  }
  return [{ label: 'Paste', shortcut: 'Ctrl+V', disabled: clipboard.readable && clipboard.text === '', action: actions.paste }];
}
