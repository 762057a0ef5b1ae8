// The working of the SQL editor in the upper half of an SQL tab (SqlEditor.vue
// draws it): the code editor on the tab's text, running the text or its
// selection through the query store, Stop and the elapsed time, saving a
// script and a snapshot, the three side panels (one open at a time), the
// editor's own right-click menu, and queries pasted from the history window.
// Completion and linting read the connection's schema list (useSqlLint); the
// decisions that need no code editor are in editor/sqlEditorState.ts.
//
// The code editor object lives outside Vue's reactivity on purpose: a reactive
// proxy around it breaks its internal identity checks. Keybindings are editor
// actions rather than global commands, so with several SQL tabs open (hidden
// ones stay mounted) Ctrl+S or Ctrl+R acts on the editor that has the focus, not
// on whichever editor was created last.

import { computed, nextTick, onBeforeUnmount, onMounted, reactive, ref, watch, type Ref } from 'vue';
import { ClipboardPaste, Copy, Play, Scissors } from 'lucide-vue-next';
import { monaco } from '@/editor/monaco';
import { DEFAULT_DIALECT } from '@/editor/format';
import { editorMenuItems, locationText, runEntryOf, runSelection, runTimeText, type RunMode } from '@/editor/sqlEditorState';
import { registerSqlCompletionProvider, type CompletionHost, type TextModelLike } from '@/sql/completion';
import { useConnectionsStore } from '@/stores/connections';
import { useQueryStore } from '@/stores/query';
import { useScriptsStore } from '@/stores/scripts';
import { useSessionStore } from '@/stores/session';
import { useTabsStore } from '@/stores/tabs';
import { useUiStore } from '@/stores/ui';
import type { MenuItem } from '@/components/ContextMenu.vue';
import { readClipboard } from '@/components/sqleditor/clipboard';
import type { EditorPanel } from '@/components/sqleditor/EditorToolbar.vue';
import type { EditorHandOver } from '@/components/sqleditor/editorChunk';
import { useSqlLint } from './useSqlLint';
import { createSqlCodeEditor, followWindow, type CodeEditor } from './codeEditor';

export interface SqlEditorProps {
  /** The editor text. */
  modelValue?: string;
  tabId?: string;
  /** The cursor and focus of the text area that stood in while the editor's chunk loaded; taken over once, at creation. */
  handOver?: EditorHandOver | null;
}

const MENU_ICONS: Record<string, MenuItem['icon']> = { Cut: Scissors, Copy, 'Execute Selection': Play, Paste: ClipboardPaste };

/** `emitText` reports the editor text (the component's update:modelValue); the editor is created in `container` on mount. */
export function useSqlEditor(props: SqlEditorProps, emitText: (text: string) => void, container: Ref<HTMLElement | null>) {
  const tabsStore = useTabsStore();
  const conns = useConnectionsStore();
  const ui = useUiStore();
  const session = useSessionStore();
  const query = useQueryStore();

  const tab = computed(() => tabsStore.tabs.find((t) => t.id === props.tabId));
  const connection = computed(() =>
    tab.value?.connectionId ? conns.connections.find((c) => c.id === tab.value!.connectionId) : undefined,
  );
  const dialect = computed(() => connection.value?.dbType ?? DEFAULT_DIALECT);
  const runEntry = computed(() => runEntryOf(query.queryResults, props.tabId));
  // A large result's rows still being parsed: the run can still be stopped.
  const loading = computed(() => !!runEntry.value?.loading || !!runEntry.value?.rowsPending);
  const timeText = computed(() => runTimeText(runEntry.value));
  const location = computed(() => locationText(tab.value?.database, tab.value?.schema));
  const isConnected = computed(() => !!tab.value?.connectionId && conns.connectedIds.has(tab.value.connectionId));

  const showSnapshots = ref(false);
  const showHistory = ref(false);
  const showHelp = ref(false);
  const menu = reactive<{ show: boolean; x: number; y: number; items: MenuItem[] }>({ show: false, x: 0, y: 0, items: [] });

  let editor: CodeEditor | null = null;
  let completion: { dispose(): void } | null = null;
  let layoutTimer: ReturnType<typeof setTimeout> | null = null;
  let stopShellListen: (() => void) | null = null;
  let unmounted = false;
  const lint = useSqlLint(
    () => editor,
    () => tab.value?.connectionId,
  );

  // ---- text, selection and running ----

  function selectedText(): string {
    const sel = editor?.getSelection();
    const model = editor?.getModel();
    if (!sel || !model || sel.isEmpty()) return '';
    return model.getValueInRange(sel);
  }

  function replaceSelection(text: string, source: string) {
    if (!editor) return;
    const sel = editor.getSelection();
    if (!sel) return;
    editor.executeEdits(source, [{ range: sel, text, forceMoveMarkers: true }]);
    editor.pushUndoStop();
  }

  /** Replaces the selection (or inserts at the cursor) and focuses the editor. */
  function insertAtCursor(text: string) {
    replaceSelection(text, 'insert');
    editor?.focus();
  }

  /** Inserts a template with live tab stops; plain text when snippets are unavailable. */
  function insertSnippet(text: string) {
    if (!editor) return;
    editor.focus();
    const controller = editor.getContribution('snippetController2') as { insert?: (template: string) => void } | null;
    if (controller && typeof controller.insert === 'function') controller.insert(text);
    else replaceSelection(text, 'snippet');
  }

  /** Replaces the whole text as one undoable edit (a restored snapshot or history entry). */
  function replaceAll(text: string) {
    const model = editor?.getModel();
    if (!editor || !model) return;
    editor.pushUndoStop();
    editor.executeEdits('restore', [{ range: model.getFullModelRange(), text, forceMoveMarkers: true }]);
    editor.pushUndoStop();
    editor.focus();
  }

  async function run(mode: RunMode) {
    if (!props.tabId || !editor) return;
    const text = editor.getValue();
    emitText(text);
    if (tab.value) tab.value.content = text;
    const choice = runSelection(mode, selectedText());
    if (choice.skip) return;
    await query.executeQueryInTab(props.tabId, choice.selection);
  }

  function stop() {
    if (props.tabId) void query.cancelQuery(props.tabId);
  }

  function formatDocument() {
    void editor?.getAction('editor.action.formatDocument')?.run();
  }

  // ---- the tab, scripts and snapshots ----

  async function saveScript() {
    const t = tab.value;
    if (t && editor) await useScriptsStore().saveTabScript(t, editor.getValue());
  }

  async function saveSnapshot() {
    if (editor && tab.value) tab.value.content = editor.getValue();
    await session.saveSnapshot({ asked: true });
  }

  function toggleDetail() {
    if (tab.value) tab.value.showDetail = !tab.value.showDetail;
  }

  function connectTab() {
    const id = tab.value?.connectionId;
    if (id) conns.connect(id).catch(() => undefined);
  }

  function askAi() {
    tabsStore.openAiSqlEditor(tab.value?.connectionId ?? '', tab.value?.database, tab.value?.schema);
  }

  function reconnect() {
    if (tab.value) tabsStore.openReconnectModal(tab.value);
  }

  // ---- panels ----

  function openPanel(which: EditorPanel) {
    const open = which === 'snapshots' ? !showSnapshots.value : which === 'history' ? !showHistory.value : !showHelp.value;
    showSnapshots.value = which === 'snapshots' && open;
    showHistory.value = which === 'history' && open;
    showHelp.value = which === 'help' && open;
  }

  watch([showSnapshots, showHistory, showHelp], () => {
    if (layoutTimer) clearTimeout(layoutTimer);
    layoutTimer = setTimeout(() => {
      layoutTimer = null;
      editor?.layout();
    }, 10);
  });

  // ---- right-click menu ----

  async function pasteFromMenu(known: string) {
    editor?.focus();
    const text = known || (await readClipboard()).text;
    if (text) replaceSelection(text, 'paste');
    else document.execCommand('paste');
  }

  function pageCommand(command: 'cut' | 'copy') {
    editor?.focus();
    document.execCommand(command);
  }

  async function onContextMenu(e: MouseEvent) {
    if (!editor) return;
    const x = e.clientX;
    const y = e.clientY;
    const hasSelection = selectedText() !== '';
    const clipboard = hasSelection ? { readable: true, text: '' } : await readClipboard();
    const items = editorMenuItems(hasSelection, clipboard, {
      cut: () => pageCommand('cut'),
      copy: () => pageCommand('copy'),
      executeSelection: () => run('selection'),
      paste: () => pasteFromMenu(clipboard.text),
    });
    menu.items = items.map((i) => ({ ...i, icon: MENU_ICONS[i.label] }));
    menu.x = x;
    menu.y = y;
    menu.show = true;
  }

  // ---- queries pasted from the history detail window ----

  function pasteQuery(text: unknown) {
    if (typeof text !== 'string' || !editor) return;
    // Only the editor in front takes the query: the hidden tabs' editors are mounted
    // too, and pasting into all of them would change (and dirty) every open script.
    if (tabsStore.activeTabId !== props.tabId) return;
    insertAtCursor(text);
  }

  function onPagePaste(e: Event) {
    pasteQuery((e as CustomEvent<{ query?: unknown }>).detail?.query);
  }

  // ---- mount and unmount ----

  /** Puts the cursor and the selection where the stand-in text area had them, and the focus if it had it. */
  function takeOver(from: EditorHandOver | null | undefined) {
    const model = editor?.getModel();
    if (!editor || !model || !from) return;
    const anchor = model.getPositionAt(from.anchor);
    const active = model.getPositionAt(from.active);
    editor.setSelection({
      selectionStartLineNumber: anchor.lineNumber,
      selectionStartColumn: anchor.column,
      positionLineNumber: active.lineNumber,
      positionColumn: active.column,
    });
    if (from.focus) editor.focus();
  }

  function addKeyActions(ed: CodeEditor) {
    const { KeyMod, KeyCode } = monaco;
    const actions: { id: string; label: string; keys: number; run: () => unknown }[] = [
      { id: 'execute-all', label: 'Execute All', keys: KeyMod.CtrlCmd | KeyCode.KeyR, run: () => run('all') },
      {
        id: 'execute-selection',
        label: 'Execute Selection',
        keys: KeyMod.CtrlCmd | KeyMod.Shift | KeyCode.KeyR,
        run: () => run('selection'),
      },
      { id: 'execute-auto', label: 'Execute', keys: KeyCode.F5, run: () => run('auto') },
      { id: 'save-script', label: 'Save Script', keys: KeyMod.CtrlCmd | KeyCode.KeyS, run: saveScript },
      { id: 'snapshot-shortcut', label: 'Save Snapshot', keys: KeyMod.CtrlCmd | KeyMod.Shift | KeyCode.KeyS, run: saveSnapshot },
      { id: 'toggle-sql-help', label: 'SQL Help Center', keys: KeyMod.CtrlCmd | KeyCode.KeyH, run: () => openPanel('help') },
    ];
    for (const a of actions) ed.addAction({ id: a.id, label: a.label, keybindings: [a.keys], run: () => void a.run() });
  }

  onMounted(() => {
    if (!container.value) return;
    const ed = createSqlCodeEditor(container.value, { value: props.modelValue ?? '', contextmenu: false });
    editor = ed;
    takeOver(props.handOver);

    ed.onDidChangeModelContent(() => {
      if (!editor) return;
      const text = editor.getValue();
      emitText(text);
      if (tab.value && text !== props.modelValue) tab.value.isDirty = true;
      lint.scheduleLint();
    });
    addKeyActions(ed);

    void lint.loadSchemaList().then(lint.lintNow);

    const model = ed.getModel();
    completion = registerSqlCompletionProvider(
      monaco as unknown as CompletionHost<TextModelLike>,
      () => lint.schemaList.value,
      () => dialect.value,
      (m) => !!model && (m as unknown) === model,
    );

    window.addEventListener('tw-paste-query', onPagePaste);
    ui.onPasteRequest((text) => pasteQuery(text))
      .then((unlisten) => {
        if (unmounted) unlisten();
        else stopShellListen = unlisten;
      })
      .catch((err) => console.error('Failed to listen for pasted queries:', err));
  });

  onBeforeUnmount(() => {
    unmounted = true;
    lint.dispose();
    if (layoutTimer) clearTimeout(layoutTimer);
    window.removeEventListener('tw-paste-query', onPagePaste);
    stopShellListen?.();
    stopShellListen = null;
    completion?.dispose();
    completion = null;
    editor?.dispose();
    editor = null;
  });

  watch(
    () => props.modelValue,
    (value) => {
      if (editor && value !== undefined && value !== editor.getValue()) editor.setValue(value);
    },
  );

  followWindow(
    () => props.tabId,
    () => void nextTick(() => editor?.layout()),
  );

  return {
    tab,
    connection,
    dialect,
    loading,
    timeText,
    location,
    isConnected,
    showSnapshots,
    showHistory,
    showHelp,
    menu,
    run,
    stop,
    formatDocument,
    saveScript,
    saveSnapshot,
    toggleDetail,
    connectTab,
    askAi,
    reconnect,
    openPanel,
    onContextMenu,
    insertAtCursor,
    insertSnippet,
    replaceAll,
  };
}
