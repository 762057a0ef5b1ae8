// What the code editors of a tab (the SQL editor, the routine and view
// editors) do alike: they are created with one set of SQL settings in the
// window's theme, with the SQL formatter registered, and they keep in step with
// the window: the theme follows the interface's, and the editor lays itself out
// again when its tab comes to the front (a hidden tab's editor stays mounted,
// and what changed while it was hidden was laid out at no size).

import { watch } from 'vue';
import { editorTheme, monaco } from '@/editor/monaco';
import { registerSqlFormatter } from '@/editor/format';
import { useTabsStore } from '@/stores/tabs';
import { useUiStore } from '@/stores/ui';

export type CodeEditor = monaco.editor.IStandaloneCodeEditor;

/**
 * Creates a code editor for SQL in `container`, with `options` over the shared
 * settings. The caller owns the editor and disposes it.
 */
export function createSqlCodeEditor(container: HTMLElement, options: monaco.editor.IStandaloneEditorConstructionOptions): CodeEditor {
  const editor = monaco.editor.create(container, {
    language: 'sql',
    theme: editorTheme(useUiStore().resolvedTheme),
    automaticLayout: true,
    minimap: { enabled: false },
    fontSize: 14,
    fontFamily: "'JetBrains Mono', 'Fira Code', monospace",
    padding: { top: 16, bottom: 16 },
    scrollBeyondLastLine: false,
    wordWrap: 'on',
    // Typed text reaches the editor through its hidden text area, as in the
    // desktop webview, which has no EditContext.
    editContext: false,
    ...options,
  });
  registerSqlFormatter();
  return editor;
}

/**
 * Keeps a tab's code editor in step with the window; call it from the
 * component's setup. The editor theme follows the resolved interface theme,
 * and `inFront` runs whenever the tab `tabId` names becomes the active one.
 */
export function followWindow(tabId: () => string | undefined, inFront: () => void): void {
  const ui = useUiStore();
  const tabs = useTabsStore();
  watch(
    () => ui.resolvedTheme,
    (theme) => monaco.editor.setTheme(editorTheme(theme)),
  );
  watch(
    () => tabs.activeTabId,
    (id) => {
      if (id && id === tabId()) inFront();
    },
  );
}
