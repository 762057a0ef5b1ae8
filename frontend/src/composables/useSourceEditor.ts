// The shared working of the routine editor and the view editor: one code editor
// on the CREATE text of a stored routine or a view, loaded from the server and
// saved back through the driver, with completion and schema warnings from the
// connection's schema cache.
//
// Invariants kept here:
// - the tab is dirty exactly while the editor text differs from the text last
//   loaded or saved; loading and saving never count as edits;
// - one load or save at a time: `processing` guards Save and Ctrl+S alike;
// - the edited text goes to the server unchanged; only the save record's name
//   and type are read from its head (see declaredName.ts), so that a new object
//   can be saved and a renamed one does not leave the editor on a stale name;
// - every command carries the tab's id as `sessionKey`, so the object is read
//   and saved on the tab's own server session.

import { computed, onBeforeUnmount, onMounted, ref, watch, type Ref } from 'vue';
import { errorText } from '@/bridge';
import { getRoutineDefinition, getViewDefinition, saveRoutine, saveView } from '@/commands';
import { monaco } from '@/editor/monaco';
import { DEFAULT_DIALECT, engineOf } from '@/engines';
import { registerSqlCompletionProvider } from '@/sql/completion';
import { lintSqlAgainstSchema, SQL_LINTER_OWNER } from '@/sql/linter';
import { fetchSchemaList } from '@/sql/schemaList';
import { useConnectionsStore } from '@/stores/connections';
import { useTabsStore } from '@/stores/tabs';
import { useUiStore } from '@/stores/ui';
import type { ConnectionConfig, DbObject, RoutineDefinition, Tab, ViewDefinition } from '@/types';
import { declaredObject, type DeclaredObject } from '@/components/routine/declaredName';
import { saveSessionSnapshot } from '@/components/routine/snapshots';
import { routineBareName } from '@/utils/routineName';
import { createSqlCodeEditor, followWindow, type CodeEditor } from './codeEditor';

export type SourceKind = 'routine' | 'view';

export const LINT_DELAY_MS = 500;

function noneIfEmpty(v: string | null | undefined): string | undefined {
  return v === null || v === undefined || v === '' ? undefined : v;
}

export function useSourceEditor(kind: SourceKind, tabId: () => string | undefined, container: Ref<HTMLElement | null>) {
  const tabs = useTabsStore();
  const conns = useConnectionsStore();
  const ui = useUiStore();
  const isRoutine = kind === 'routine';
  const noun = isRoutine ? 'routine' : 'view';

  const name = ref('');
  const routineType = ref('');
  const text = ref('');
  const catalog = ref<string | undefined>(undefined);
  const schema = ref<string | undefined>(undefined);
  const savedText = ref('');
  const processing = ref(false);
  const error = ref<string | null>(null);
  const schemaObjects = ref<DbObject[]>([]);
  const showSnapshots = ref(false);
  const showReconnect = ref(false);

  const tab = computed<Tab | undefined>(() => tabs.tabs.find((t) => t.id === tabId()));
  const connection = computed<ConnectionConfig | undefined>(() => conns.connections.find((c) => c.id === tab.value?.connectionId));
  const dbType = computed<string>(() => connection.value?.dbType ?? DEFAULT_DIALECT);
  const isConnected = computed(() => !!tab.value && conns.connectedIds.has(tab.value.connectionId));
  const location = computed(() => {
    if (catalog.value && schema.value) return `${catalog.value}.${schema.value}`;
    return catalog.value || schema.value || '';
  });
  const badge = computed(() => (isRoutine ? routineType.value : 'VIEW'));

  let editor: CodeEditor | null = null;
  let completion: { dispose(): void } | null = null;
  let lintTimer: ReturnType<typeof setTimeout> | null = null;
  const timers = new Set<ReturnType<typeof setTimeout>>();

  function later(ms: number, fn: () => void) {
    const t = setTimeout(() => {
      timers.delete(t);
      fn();
    }, ms);
    timers.add(t);
  }

  function layout() {
    editor?.layout();
  }

  function lint() {
    const model = editor?.getModel();
    if (!model) return;
    try {
      monaco.editor.setModelMarkers(
        model,
        SQL_LINTER_OWNER,
        lintSqlAgainstSchema(model, schemaObjects.value) as monaco.editor.IMarkerData[],
      );
    } catch (err) {
      // A linter fault must not break editing; the old markers stay.
      console.error('SQL lint failed:', err);
    }
  }

  async function loadSchemaCache() {
    try {
      const list = await fetchSchemaList(tab.value?.connectionId);
      if (list) schemaObjects.value = list;
    } catch (err) {
      if (isRoutine) console.error('Failed to load schema cache:', err);
    }
  }

  /** Puts a text into the editor without counting it as an edit. */
  function showText(value: string) {
    const was = processing.value;
    processing.value = true;
    try {
      editor?.setValue(value);
    } finally {
      processing.value = was;
    }
  }

  function onChange() {
    if (processing.value || !editor) return;
    const value = editor.getValue();
    text.value = value;
    const t = tab.value;
    if (t) {
      t.content = value;
      t.isDirty = value !== savedText.value;
    }
    if (lintTimer) clearTimeout(lintTimer);
    lintTimer = setTimeout(() => {
      lintTimer = null;
      lint();
    }, LINT_DELAY_MS);
  }

  /** Puts a version restored from the history into the editor as an edit, so it shows as changed. */
  function applyRestore() {
    const t = tab.value;
    if (processing.value || !editor || t?.restoreText === undefined) return;
    const value = t.restoreText;
    delete t.restoreText;
    editor.setValue(value);
  }

  async function load() {
    const t = tab.value;
    const meta = t?.metadata;
    if (!t) return;
    if (!meta?.name) {
      catalog.value = noneIfEmpty(t.database) ?? noneIfEmpty(conns.activeDatabase);
      schema.value = noneIfEmpty(t.schema) ?? noneIfEmpty(conns.activeSchema);
      return;
    }
    // The place the tab refers to is kept even when reading fails, so a text
    // typed after a failed load is saved where the object was, not in whatever
    // database the connection happens to default to.
    catalog.value = noneIfEmpty(meta.catalog);
    schema.value = noneIfEmpty(meta.schema);
    processing.value = true;
    try {
      if (isRoutine) {
        const def = await getRoutineDefinition({
          id: t.connectionId,
          name: meta.name,
          routineType: meta.routineType ?? '',
          catalog: meta.catalog ?? undefined,
          schema: meta.schema ?? undefined,
          sessionKey: t.id,
        });
        name.value = def.name;
        routineType.value = def.routineType;
        catalog.value = noneIfEmpty(def.catalog);
        schema.value = noneIfEmpty(def.schema);
        savedText.value = def.definition ?? '';
      } else {
        const def = await getViewDefinition({
          id: t.connectionId,
          name: meta.name,
          catalog: meta.catalog ?? undefined,
          schema: meta.schema ?? undefined,
          sessionKey: t.id,
        });
        name.value = def.name;
        catalog.value = noneIfEmpty(def.catalog);
        schema.value = noneIfEmpty(def.schema);
        savedText.value = def.definition ?? '';
      }
      text.value = savedText.value;
      showText(savedText.value);
      t.isDirty = false;
    } catch (err) {
      console.error(`Failed to load ${noun}:`, err);
      error.value = errorText(err);
    } finally {
      processing.value = false;
    }
  }

  /** What the text declares, when it declares an object of this editor's kind. */
  function declared(value: string): DeclaredObject | null {
    const d = declaredObject(value);
    if (!d) return null;
    if (isRoutine ? d.kind === 'VIEW' : d.kind !== 'VIEW') return null;
    return d;
  }

  function isOtherObject(d: DeclaredObject): boolean {
    // An overloaded routine is open under its signature name, f(integer); its
    // text declares f.
    const own = isRoutine && engineOf(dbType.value).routineSignatures ? routineBareName(name.value) : name.value;
    if (d.name.toLowerCase() !== own.toLowerCase()) return true;
    return isRoutine && d.kind.toLowerCase() !== routineType.value.toLowerCase();
  }

  /**
   * Refuses to save a text that creates an object other than the one being
   * edited when an object of that name already exists: the driver would drop
   * or replace it without anyone having opened it.
   */
  async function ensureFree(id: string, sessionKey: string, d: DeclaredObject) {
    const ref = { id, name: d.name, catalog: catalog.value, schema: schema.value, sessionKey };
    try {
      if (isRoutine) await getRoutineDefinition({ ...ref, routineType: d.kind });
      else await getViewDefinition(ref);
    } catch {
      return; // not there (or not readable): the driver decides
    }
    const what = isRoutine ? d.kind.toLowerCase() : 'view';
    throw `A ${what} named "${d.name}" already exists. Open it to edit it, or choose another name.`;
  }

  function adopt(d: DeclaredObject) {
    name.value = d.name;
    if (isRoutine) routineType.value = d.kind;
    const t = tab.value;
    if (!t) return;
    t.metadata = { ...(t.metadata ?? {}), name: d.name, catalog: catalog.value, schema: schema.value };
    if (isRoutine) t.metadata.routineType = d.kind;
    t.title = isRoutine ? d.name : `View: ${d.name}`;
  }

  async function save() {
    const t = tab.value;
    if (!t || processing.value) return;
    processing.value = true;
    error.value = null;
    const definition = editor ? editor.getValue() : text.value;
    text.value = definition;
    try {
      const d = declared(definition);
      const renames = !!d && isOtherObject(d);
      if (d && renames) await ensureFree(t.connectionId, t.id, d);
      // A new object has no name yet: the record names what the text creates.
      // An existing one keeps its own name, so that the driver drops it.
      const recordName = name.value || d?.name || '';
      const recordType = routineType.value || (d && isRoutine ? d.kind : '');
      if (isRoutine) {
        const record: RoutineDefinition = {
          name: recordName,
          routineType: recordType,
          definition,
          catalog: catalog.value,
          schema: schema.value,
        };
        console.log('Saving routine...', record);
        await saveRoutine({ id: t.connectionId, definition: record, sessionKey: t.id });
        console.log('Routine saved successfully');
      } else {
        const record: ViewDefinition = { name: recordName, definition, catalog: catalog.value, schema: schema.value };
        console.log('Saving view...', record);
        await saveView({ id: t.connectionId, definition: record, sessionKey: t.id });
        console.log('View saved successfully');
      }
      if (d && renames) adopt(d);
      ui.showToast(
        isRoutine ? `${routineType.value} "${name.value}" saved successfully.` : `View "${name.value}" saved successfully.`,
        'success',
      );
      savedText.value = definition;
      t.isDirty = false;
      await conns.refreshObjects(t.connectionId);
      await saveSnapshot(false);
    } catch (err) {
      const msg = errorText(err);
      error.value = msg;
      // A driver's own text may already say what failed ("Failed to save
      // view: …"); the toast then shows it once, not behind a second prefix.
      const prefix = `Failed to save ${noun}: `;
      ui.showToast(msg.startsWith(prefix) ? msg : prefix + msg, 'error');
    } finally {
      processing.value = false;
    }
  }

  /** `asked`: the user pressed the button or the shortcut (not the snapshot after a save). */
  async function saveSnapshot(asked = true) {
    const value = editor ? editor.getValue() : '';
    const t = tab.value;
    if (t) t.content = value;
    text.value = value;
    await saveSessionSnapshot(asked);
  }

  function toggleSnapshots() {
    showSnapshots.value = !showSnapshots.value;
    later(10, layout);
  }

  function closeSnapshots() {
    showSnapshots.value = false;
    later(10, layout);
  }

  /** A snapshot's text replaces the editor's and counts as an edit. */
  function restoreSnapshot(value: string) {
    editor?.setValue(value);
  }

  function format() {
    void editor?.getAction('editor.action.formatDocument')?.run();
  }

  async function connect() {
    const t = tab.value;
    if (!t) return;
    try {
      await conns.connect(t.connectionId);
    } catch (err) {
      error.value = errorText(err);
    }
  }

  function attach(c: ConnectionConfig) {
    const t = tab.value;
    if (!t) return;
    tabs.attachTab(t, c.id);
    showReconnect.value = false;
    ui.showToast('Reconnected successfully.', 'success');
    if (isRoutine) void loadSchemaCache();
  }

  function close() {
    const id = tabId();
    if (id) tabs.closeTab(id);
  }

  onMounted(async () => {
    if (!container.value) return;
    editor = createSqlCodeEditor(container.value, { value: '' });
    editor.onDidChangeModelContent(onChange);
    editor.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyCode.KeyS, () => void save());
    editor.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyMod.Shift | monaco.KeyCode.KeyS, () => void saveSnapshot());
    later(100, layout);
    void loadSchemaCache().then(lint);
    const own = editor;
    completion = registerSqlCompletionProvider(
      monaco,
      () => schemaObjects.value,
      () => dbType.value,
      (model: monaco.editor.ITextModel) => model === own.getModel(),
    );
    await load();
    applyRestore();
  });

  watch(schemaObjects, lint);
  watch(() => tab.value?.restoreText, applyRestore);
  followWindow(tabId, () => later(50, layout));

  onBeforeUnmount(() => {
    if (lintTimer) clearTimeout(lintTimer);
    lintTimer = null;
    for (const t of timers) clearTimeout(t);
    timers.clear();
    completion?.dispose();
    completion = null;
    editor?.dispose();
    editor = null;
  });

  return {
    kind,
    name,
    routineType,
    text,
    catalog,
    schema,
    savedText,
    processing,
    error,
    schemaObjects,
    showSnapshots,
    showReconnect,
    tab,
    connection,
    dbType,
    isConnected,
    location,
    badge,
    save,
    saveSnapshot,
    toggleSnapshots,
    closeSnapshots,
    restoreSnapshot,
    format,
    connect,
    attach,
    close,
  };
}
