// The routine and view editors against a fake code editor and a fake shell:
// loading, dirty tracking, saving (button and Ctrl+S), failures, the reconnect
// dialog, the schema cache and the editor's lifetime.

import { mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import RoutineEditor from '@/components/RoutineEditor.vue';
import ViewEditor from '@/components/ViewEditor.vue';
import { useConnectionsStore } from '@/stores/connections';
import { useTabsStore } from '@/stores/tabs';
import { useUiStore } from '@/stores/ui';
import type { Tab } from '@/types';
import { flush, installFakeShell, removeFakeShell, type FakeShell } from '../fakeShell';

const fake = vi.hoisted(() => {
  type Listener = () => void;
  class FakeEditor {
    value = '';
    model = { uri: 'inmemory://model' };
    listeners: Listener[] = [];
    commands = new Map<number, () => void>();
    disposed = false;
    layouts = 0;
    formatRuns = 0;
    constructor(public options: Record<string, unknown>) {}
    getValue() {
      return this.value;
    }
    setValue(v: string) {
      this.value = v;
      for (const l of this.listeners) l();
    }
    /** What typing does: a change of the text, reported to the listeners. */
    type(v: string) {
      this.setValue(v);
    }
    onDidChangeModelContent(l: Listener) {
      this.listeners.push(l);
      return { dispose() {} };
    }
    addCommand(key: number, run: () => void) {
      this.commands.set(key, run);
      return null;
    }
    getModel() {
      return this.disposed ? null : this.model;
    }
    getAction(id: string) {
      return id === 'editor.action.formatDocument' ? { run: async () => void this.formatRuns++ } : null;
    }
    layout() {
      this.layouts++;
    }
    dispose() {
      this.disposed = true;
    }
  }
  const state = {
    editors: [] as FakeEditor[],
    markers: [] as { owner: string; markers: unknown }[],
    themes: [] as string[],
    completions: [] as { schema: () => unknown; dialect: () => string; own: (m: unknown) => boolean; disposed: boolean }[],
    formatterRegistrations: 0,
    lintCalls: [] as unknown[][],
  };
  const KeyMod = { CtrlCmd: 2048, Shift: 1024 };
  const KeyCode = { KeyS: 49 };
  return { FakeEditor, state, KeyMod, KeyCode };
});

vi.mock('@/editor/monaco', () => ({
  monaco: {
    editor: {
      create: (_el: HTMLElement, options: Record<string, unknown>) => {
        const e = new fake.FakeEditor(options);
        fake.state.editors.push(e);
        return e;
      },
      setModelMarkers: (_m: unknown, owner: string, markers: unknown) => fake.state.markers.push({ owner, markers }),
      setTheme: (t: string) => fake.state.themes.push(t),
    },
    KeyMod: fake.KeyMod,
    KeyCode: fake.KeyCode,
  },
  editorTheme: (t: string) => (t === 'light' ? 'vs' : 'vs-dark'),
}));
vi.mock('@/editor/format', () => ({ registerSqlFormatter: () => void fake.state.formatterRegistrations++ }));
vi.mock('@/sql/completion', () => ({
  registerSqlCompletionProvider: (_host: unknown, schema: () => unknown, dialect: () => string, own: (m: unknown) => boolean) => {
    const entry = { schema, dialect, own, disposed: false };
    fake.state.completions.push(entry);
    return { dispose: () => void (entry.disposed = true) };
  },
}));
vi.mock('@/sql/linter', () => ({
  SQL_LINTER_OWNER: 'sql-linter',
  lintSqlAgainstSchema: (_model: unknown, objects: unknown[]) => {
    fake.state.lintCalls.push(objects);
    return objects.length ? [{ message: 'warn' }] : [];
  },
}));

const PROC = 'CREATE DEFINER=`root`@`%` PROCEDURE `p`()\nBEGIN\n  SELECT 1;\nEND';
const USERS = [{ name: 'users', objectType: 'table', columns: [{ name: 'id', dataType: 'int' }] }];
const LITE = [{ name: 'orders', objectType: 'table', columns: [{ name: 'total', dataType: 'REAL' }] }];
const CTRL_S = fake.KeyMod.CtrlCmd | fake.KeyCode.KeyS;
const CTRL_SHIFT_S = fake.KeyMod.CtrlCmd | fake.KeyMod.Shift | fake.KeyCode.KeyS;

let shell: FakeShell;
let wrapper: VueWrapper | null = null;

beforeEach(() => {
  fake.state.editors.length = 0;
  fake.state.markers.length = 0;
  fake.state.themes.length = 0;
  fake.state.completions.length = 0;
  fake.state.lintCalls.length = 0;
  shell = installFakeShell({
    get_routine_definition: (a) => ({
      name: a.name,
      routineType: a.routineType,
      definition: PROC,
      catalog: a.catalog ?? null,
      schema: null,
    }),
    get_view_definition: (a) => ({ name: a.name, definition: 'CREATE VIEW `v` AS select 1', catalog: a.catalog ?? null, schema: null }),
    save_routine: () => null,
    save_view: () => null,
    get_schema_cache: (a) => JSON.stringify(a.id === 's' ? LITE : USERS),
    get_objects: () => [],
    connect: () => ({ serverVersion: '10.11' }),
  });
  setActivePinia(createPinia());
  const conns = useConnectionsStore();
  conns.connections = [
    { id: 'm', name: 'Maria', dbType: 'mySQL', host: '127.0.0.1', port: 3306, user: 'u' },
    { id: 's', name: 'Lite', dbType: 'sqlite', host: '/tmp/x.db', port: 0, user: '' },
  ];
  conns.connectedIds = new Set(['m', 's']);
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  removeFakeShell();
  vi.useRealTimers();
});

async function settle() {
  for (let i = 0; i < 6; i++) await flush();
}

async function open(tab: Partial<Tab> & { id: string; type: string }) {
  const tabs = useTabsStore();
  tabs.addTab({ title: 'T', connectionId: 'm', ...tab } as Tab);
  wrapper = mount(tab.type === 'view_editor' ? ViewEditor : RoutineEditor, { props: { tabId: tab.id }, attachTo: document.body });
  await settle();
  return { w: wrapper, tab: tabs.tabs.find((t) => t.id === tab.id)!, editor: fake.state.editors[fake.state.editors.length - 1] };
}

const routineTab = (extra: Partial<Tab> = {}) => ({
  id: 'r1',
  type: 'routine_editor',
  database: 'shop',
  metadata: { name: 'p', routineType: 'procedure', catalog: 'shop' },
  ...extra,
});
const saveButton = (w: VueWrapper) => w.find('[data-action="save"]');
const toasts = () => useUiStore().toasts.map((t) => [t.message, t.type]);

describe('RoutineEditor', () => {
  it('creates the code editor with the SQL settings and loads the routine as the clean, saved text', async () => {
    const { w, tab, editor } = await open(routineTab());
    expect(editor.options).toMatchObject({
      language: 'sql',
      automaticLayout: true,
      minimap: { enabled: false },
      fontSize: 14,
      fontFamily: "'JetBrains Mono', 'Fira Code', monospace",
      padding: { top: 16, bottom: 16 },
      scrollBeyondLastLine: false,
      wordWrap: 'on',
      theme: 'vs-dark',
    });
    expect(fake.state.formatterRegistrations).toBeGreaterThan(0);
    expect(shell.callsOf('get_routine_definition')).toEqual([
      { id: 'm', name: 'p', routineType: 'procedure', catalog: 'shop', sessionKey: 'r1' },
    ]);
    expect(editor.getValue()).toBe(PROC);
    expect(tab.isDirty).toBe(false);
    // loading is no edit: the tab's content is left alone
    expect(tab.content).toBeUndefined();
    expect(w.find('[data-test="object-name"]').text()).toBe('p');
    expect(w.find('[data-test="object-badge"]').text()).toBe('procedure');
    expect(w.find('[data-test="connection-name"]').text()).toBe('Maria');
    expect(w.find('[data-test="location"]').text()).toBe('shop');
    expect(w.find('[data-test="save-notice"]').attributes('title')).toBe('Saves by dropping and recreating.');
    expect(w.find('[data-action="format"]').attributes('title')).toBe('Format SQL (Alt+Shift+F)');
    expect(saveButton(w).attributes('disabled')).toBeDefined();
  });

  it('shows the overlay while loading and takes the type of the loaded definition', async () => {
    let answer!: (v: unknown) => void;
    shell.handlers.get_routine_definition = () => new Promise((r) => (answer = r));
    const { w } = await open(routineTab({ metadata: { name: 'f', routineType: 'function' } }));
    expect(w.find('[data-test="processing"]').text()).toBe('Processing...');
    expect(saveButton(w).text()).toBe('Saving...');
    answer({ name: 'f', routineType: 'FUNCTION', definition: 'CREATE FUNCTION f() RETURNS INT RETURN 1' });
    await settle();
    expect(w.find('[data-test="processing"]').exists()).toBe(false);
    expect(w.find('[data-test="object-badge"]').text()).toBe('FUNCTION');
  });

  it.each([
    ['handed over before the editor opens', true],
    ['handed to an editor that is already open', false],
  ])('a version restored from the history, %s, replaces the loaded text as a change', async (_name, early) => {
    const OLD = 'CREATE PROCEDURE `p`() BEGIN SELECT 0; END';
    const { tab, editor } = await open(routineTab(early ? { restoreText: OLD } : {}));
    if (!early) {
      tab.restoreText = OLD;
      await settle();
    }
    expect(editor.getValue()).toBe(OLD);
    expect(tab).toMatchObject({ isDirty: true, content: OLD });
    expect(tab.restoreText).toBeUndefined();
  });

  it('is dirty exactly while the text differs from the saved one, and keeps content equal to the text', async () => {
    const { w, tab, editor } = await open(routineTab());
    editor.type(PROC + ' -- x');
    await flush();
    expect(tab).toMatchObject({ isDirty: true, content: PROC + ' -- x' });
    expect(saveButton(w).attributes('disabled')).toBeUndefined();
    editor.type(PROC);
    await flush();
    expect(tab).toMatchObject({ isDirty: false, content: PROC });
    expect(saveButton(w).attributes('disabled')).toBeDefined();
  });

  it('saves the edited text unchanged, confirms, refreshes the tree and becomes clean', async () => {
    const { w, tab, editor } = await open(routineTab());
    const edited = PROC.replace('SELECT 1', 'SELECT 2');
    editor.type(edited);
    await flush();
    await saveButton(w).trigger('click');
    await settle();
    expect(shell.callsOf('save_routine')).toEqual([
      { id: 'm', definition: { name: 'p', routineType: 'procedure', definition: edited, catalog: 'shop' }, sessionKey: 'r1' },
    ]);
    expect(toasts()).toContainEqual(['procedure "p" saved successfully.', 'success']);
    expect(shell.callsOf('get_objects')).toEqual([{ id: 'm' }]);
    expect(tab.isDirty).toBe(false);
    expect(w.find('[data-test="error-banner"]').exists()).toBe(false);
    // after the save the reverted text counts as an edit again
    editor.type(PROC);
    expect(tab.isDirty).toBe(true);
  });

  it('Ctrl+S saves even a clean tab; Ctrl+Shift+S writes the text to the content', async () => {
    const { tab, editor } = await open(routineTab());
    editor.commands.get(CTRL_S)!();
    await settle();
    expect(shell.callsOf('save_routine')).toHaveLength(1);
    editor.commands.get(CTRL_SHIFT_S)!();
    await settle();
    expect(tab.content).toBe(PROC);
  });

  it('runs one save at a time: Ctrl+S while a save runs does nothing', async () => {
    let done!: () => void;
    shell.handlers.save_routine = () => new Promise<null>((r) => (done = () => r(null)));
    const { editor } = await open(routineTab());
    editor.commands.get(CTRL_S)!();
    editor.commands.get(CTRL_S)!();
    await settle();
    expect(shell.callsOf('save_routine')).toHaveLength(1);
    done();
    await settle();
    editor.commands.get(CTRL_S)!();
    await settle();
    expect(shell.callsOf('save_routine')).toHaveLength(2);
  });

  it('a failed save shows the banner and the failure toast and keeps text and dirty state', async () => {
    shell.handlers.save_routine = () => {
      throw 'Failed to create routine: syntax error. The original routine was restored.';
    };
    const { w, tab, editor } = await open(routineTab());
    editor.type('CREATE PROCEDURE p() BEGIN SELEC 1; END');
    await flush();
    await saveButton(w).trigger('click');
    await settle();
    const banner = w.find('[data-test="error-banner"]');
    expect(banner.text()).toContain('Failed to create routine: syntax error. The original routine was restored.');
    expect(toasts()).toContainEqual([
      'Failed to save routine: Failed to create routine: syntax error. The original routine was restored.',
      'error',
    ]);
    expect(tab.isDirty).toBe(true);
    expect(editor.getValue()).toBe('CREATE PROCEDURE p() BEGIN SELEC 1; END');
    expect(shell.callsOf('get_objects')).toHaveLength(0);
    await w.find('[data-action="dismiss-error"]').trigger('click');
    expect(w.find('[data-test="error-banner"]').exists()).toBe(false);
  });

  it('a failed load leaves the editor empty with the error in the banner; connecting does not retry', async () => {
    shell.handlers.get_routine_definition = () => {
      throw 'Not connected';
    };
    useConnectionsStore().connectedIds = new Set();
    const { w, editor } = await open(routineTab());
    expect(w.find('[data-test="error-banner"]').text()).toContain('Not connected');
    expect(editor.getValue()).toBe('');
    expect(w.find('[data-test="object-name"]').text()).toBe('p');
    expect(w.text()).toContain('(Disconnected)');
    await w.find('[data-action="connect"]').trigger('click');
    await settle();
    expect(shell.callsOf('connect')).toHaveLength(1);
    expect(shell.callsOf('get_routine_definition')).toHaveLength(1);
    expect(w.text()).not.toContain('(Disconnected)');
  });

  it('a new routine is saved under the name and type its text declares, and the tab takes them on', async () => {
    shell.handlers.get_routine_definition = (a) => {
      throw `PROCEDURE ${a.name} does not exist`;
    };
    const { w, tab, editor } = await open({ id: 'new', type: 'routine_editor', database: 'shop', schema: null });
    expect(shell.callsOf('get_routine_definition')).toHaveLength(0);
    expect(w.find('[data-test="location"]').text()).toBe('shop');
    const text = 'CREATE PROCEDURE add_one(IN a INT) SELECT a + 1';
    editor.type(text);
    await flush();
    await saveButton(w).trigger('click');
    await settle();
    expect(shell.callsOf('save_routine')).toEqual([
      { id: 'm', definition: { name: 'add_one', routineType: 'PROCEDURE', definition: text, catalog: 'shop' }, sessionKey: 'new' },
    ]);
    expect(toasts()).toContainEqual(['PROCEDURE "add_one" saved successfully.', 'success']);
    expect(tab).toMatchObject({
      title: 'add_one',
      isDirty: false,
      metadata: { name: 'add_one', routineType: 'PROCEDURE', catalog: 'shop' },
    });
    expect(w.find('[data-test="object-name"]').text()).toBe('add_one');
  });

  it('a driver text that already says "Failed to save routine:" is toasted once', async () => {
    shell.handlers.save_routine = () => {
      throw 'Failed to save routine: error returned from database: syntax error at or near "SELEC"';
    };
    const { w, editor } = await open(routineTab());
    editor.type('CREATE PROCEDURE p() BEGIN SELEC 1; END');
    await flush();
    await saveButton(w).trigger('click');
    await settle();
    expect(toasts()).toContainEqual(['Failed to save routine: error returned from database: syntax error at or near "SELEC"', 'error']);
  });

  it('refuses to overwrite an existing routine that the text of another tab names', async () => {
    const { w, tab, editor } = await open({ id: 'new', type: 'routine_editor', connectionId: 'm' });
    editor.type('CREATE PROCEDURE p() SELECT 9');
    await flush();
    await saveButton(w).trigger('click');
    await settle();
    expect(shell.callsOf('save_routine')).toHaveLength(0);
    // Looked up where the tab's save would run.
    expect(shell.callsOf('get_routine_definition').at(-1)).toEqual({ id: 'm', name: 'p', routineType: 'PROCEDURE', sessionKey: 'new' });
    const msg = 'A procedure named "p" already exists. Open it to edit it, or choose another name.';
    expect(w.find('[data-test="error-banner"]').text()).toContain(msg);
    expect(toasts()).toContainEqual([`Failed to save routine: ${msg}`, 'error']);
    expect(tab.isDirty).toBe(true);
  });

  // PostgreSQL names an overload f(integer); its text declares f, which is the
  // routine itself and no other routine to look for first.
  it.each([
    ['its own bare name', 'f', [], 'f(integer)'],
    ['another name', 'g', ['g'], 'g'],
  ])('an overload whose text declares %s is saved over itself', async (_what, declared, probed, after) => {
    const conns = useConnectionsStore();
    conns.connections.push({ id: 'pg', name: 'Pg', dbType: 'postgreSQL', host: '127.0.0.1', port: 5432, user: 'u' });
    conns.connectedIds = new Set([...conns.connectedIds, 'pg']);
    const loaded = 'CREATE OR REPLACE FUNCTION public.f(x integer)\n RETURNS text\n LANGUAGE sql\nAS $function$ SELECT 1 $function$\n';
    shell.handlers.get_routine_definition = (a) => {
      if (a.name !== 'f(integer)') throw `Routine "${a.name}" was not found`;
      return { name: a.name, routineType: a.routineType, definition: loaded, catalog: null, schema: 'public' };
    };
    const { w, tab, editor } = await open({
      id: 'r-pg',
      type: 'routine_editor',
      connectionId: 'pg',
      schema: 'public',
      metadata: { name: 'f(integer)', routineType: 'function', schema: 'public' },
    });
    const edited = loaded.replace('public.f(', `public.${declared}(`).replace('SELECT 1', 'SELECT 2');
    editor.type(edited);
    await flush();
    await saveButton(w).trigger('click');
    await settle();
    expect(shell.callsOf('get_routine_definition').map((c) => c.name)).toEqual(['f(integer)', ...probed]);
    expect(shell.callsOf('save_routine')).toEqual([
      { id: 'pg', definition: { name: 'f(integer)', routineType: 'function', definition: edited, schema: 'public' }, sessionKey: 'r-pg' },
    ]);
    expect(tab.metadata?.name).toBe(after);
    expect(w.find('[data-test="error-banner"]').exists()).toBe(false);
  });

  it('without a tab nothing is saved', async () => {
    const { w } = await open(routineTab());
    useTabsStore().tabs = [];
    await flush();
    fake.state.editors[0].commands.get(CTRL_S)!();
    await settle();
    expect(shell.callsOf('save_routine')).toHaveLength(0);
    expect(w.exists()).toBe(true);
  });

  it('lints once the schema cache was read, on schema changes and 500 ms after the last edit', async () => {
    const { editor } = await open(routineTab());
    expect(fake.state.lintCalls.at(-1)).toEqual(USERS);
    expect(fake.state.markers.at(-1)).toEqual({ owner: 'sql-linter', markers: [{ message: 'warn' }] });
    vi.useFakeTimers();
    const before = fake.state.lintCalls.length;
    editor.type('SELECT 1');
    await vi.advanceTimersByTimeAsync(300);
    editor.type('SELECT 12');
    await vi.advanceTimersByTimeAsync(499);
    expect(fake.state.lintCalls.length).toBe(before);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.state.lintCalls.length).toBe(before + 1);
  });

  it('the completion provider reads the current schema list and dialect and accepts only its own model', async () => {
    const { editor } = await open(routineTab());
    const c = fake.state.completions[0];
    expect(c.schema()).toEqual(USERS);
    expect(c.dialect()).toBe('mySQL');
    expect(c.own(editor.model)).toBe(true);
    expect(c.own({ uri: 'other' })).toBe(false);
  });

  it.each([
    ['null', () => null, false],
    [
      'a failure',
      () => {
        throw 'cache broken';
      },
      true,
    ],
  ])('a schema cache answering %s gives no schema and no warnings', async (_what, handler, logged) => {
    shell.handlers.get_schema_cache = handler;
    const errors = vi.spyOn(console, 'error');
    await open(routineTab());
    expect(fake.state.completions[0].schema()).toEqual([]);
    expect(fake.state.markers.every((m) => Array.isArray(m.markers) && (m.markers as unknown[]).length === 0)).toBe(true);
    expect(errors.mock.calls.some((c) => c[0] === 'Failed to load schema cache:')).toBe(logged);
  });

  it('a tab of an unknown connection has no connection name and the postgreSQL dialect', async () => {
    const { w } = await open(routineTab({ connectionId: 'gone' }));
    expect(w.find('[data-test="connection-name"]').text()).toBe('No Connection');
    expect(fake.state.completions[0].dialect()).toBe('postgreSQL');
  });

  it('the reconnect dialog attaches a detached tab, confirms and reads the new schema cache', async () => {
    const { w, tab } = await open(routineTab({ connectionId: 'gone', isDetached: true }));
    expect(w.find('[data-action="reconnect"]').text()).toBe('Detached (Reconnect)');
    await w.find('[data-action="reconnect"]').trigger('click');
    const dialog = w.find('[data-test="reconnect-dialog"]');
    expect(dialog.text()).toContain('Reconnect Tab');
    expect(dialog.text()).toContain('Select a connection to attach this tab to:');
    const cacheReads = shell.callsOf('get_schema_cache').length;
    await dialog.find('[data-connection="Lite"]').trigger('click');
    await settle();
    expect(tab).toMatchObject({ connectionId: 's', isDetached: false });
    // The tab's session on the old connection is let go; that it fails (no such
    // connection) changes nothing for the tab.
    expect(shell.callsOf('disconnect')).toEqual([{ id: 'gone', sessionKey: tab.id }]);
    expect(w.find('[data-test="reconnect-dialog"]').exists()).toBe(false);
    expect(toasts()).toContainEqual(['Reconnected successfully.', 'success']);
    expect(shell.callsOf('get_schema_cache').slice(cacheReads)).toEqual([{ id: 's' }]);
    // the new schema list is linted at once
    expect(fake.state.lintCalls.at(-1)).toEqual(LITE);
    expect(shell.callsOf('get_routine_definition')).toHaveLength(1);
  });

  it('the reconnect dialog without saved connections says so; Cancel closes it', async () => {
    useConnectionsStore().connections = [];
    const { w } = await open(routineTab({ connectionId: 'gone', isDetached: true }));
    await w.find('[data-action="reconnect"]').trigger('click');
    expect(w.find('[data-test="reconnect-dialog"]').text()).toContain('No connections available.');
    await w.find('[data-action="cancel-reconnect"]').trigger('click');
    expect(w.find('[data-test="reconnect-dialog"]').exists()).toBe(false);
  });

  it('follows the resolved theme, formats through the editor action and closes through the tabs store', async () => {
    const { w, editor } = await open(routineTab());
    useUiStore().theme = 'light';
    await flush();
    expect(fake.state.themes.at(-1)).toBe('vs');
    await w.find('[data-action="format"]').trigger('click');
    expect(editor.formatRuns).toBe(1);
    await w.find('[data-action="close"]').trigger('click');
    expect(useTabsStore().tabs.find((t) => t.id === 'r1')).toBeUndefined();
  });

  it('lays itself out again 50 ms after its tab comes to the front', async () => {
    const { editor } = await open(routineTab());
    const tabs = useTabsStore();
    tabs.addTab({ id: 'other', title: 'O', type: 'sql_query', connectionId: 'm', content: '' } as Tab);
    await flush();
    vi.useFakeTimers();
    const before = editor.layouts;
    tabs.activateTab('r1');
    await vi.advanceTimersByTimeAsync(40);
    expect(editor.layouts).toBe(before);
    await vi.advanceTimersByTimeAsync(20);
    expect(editor.layouts).toBe(before + 1);
  });

  it('restoring a snapshot is an edit; the panel toggles', async () => {
    const { w, tab, editor } = await open(routineTab());
    await w.find('[data-action="toggle-snapshots"]').trigger('click');
    expect(w.find('[data-test="snapshot-panel"]').exists()).toBe(true);
    editor.setValue('CREATE PROCEDURE p() SELECT 3');
    expect(tab.isDirty).toBe(true);
    await w.find('[data-action="toggle-snapshots"]').trigger('click');
    expect(w.find('[data-test="snapshot-panel"]').exists()).toBe(false);
  });

  it('disposes the code editor and its completion provider when it goes away', async () => {
    const { w, editor } = await open(routineTab());
    w.unmount();
    wrapper = null;
    expect(editor.disposed).toBe(true);
    expect(fake.state.completions[0].disposed).toBe(true);
  });
});

describe('ViewEditor', () => {
  const viewTab = (extra: Partial<Tab> = {}) => ({ id: 'v1', type: 'view_editor', metadata: { name: 'v', catalog: 'shop' }, ...extra });

  it('loads the view, shows the VIEW badge and saves through save_view without a routine type', async () => {
    const { w, tab, editor } = await open(viewTab());
    expect(shell.callsOf('get_view_definition')).toEqual([{ id: 'm', name: 'v', catalog: 'shop', sessionKey: 'v1' }]);
    expect(w.find('[data-test="object-badge"]').text()).toBe('VIEW');
    editor.type('CREATE VIEW `v` AS select 2');
    await flush();
    await saveButton(w).trigger('click');
    await settle();
    expect(shell.callsOf('save_view')).toEqual([
      { id: 'm', definition: { name: 'v', definition: 'CREATE VIEW `v` AS select 2', catalog: 'shop' }, sessionKey: 'v1' },
    ]);
    expect(toasts()).toContainEqual(['View "v" saved successfully.', 'success']);
    expect(tab.isDirty).toBe(false);
  });

  it('a failed save toasts "Failed to save view:" once; a failed schema cache read is not logged', async () => {
    shell.handlers.save_view = () => {
      throw 'Failed to save view: no such table: nope';
    };
    shell.handlers.get_schema_cache = () => {
      throw 'cache broken';
    };
    const errors = vi.spyOn(console, 'error');
    const { w, editor } = await open(viewTab());
    editor.type('CREATE VIEW v AS SELECT * FROM nope');
    await flush();
    await saveButton(w).trigger('click');
    await settle();
    // The driver's text carries the prefix already: it is not doubled.
    expect(toasts()).toContainEqual(['Failed to save view: no such table: nope', 'error']);
    expect(toasts().some(([text]) => String(text).includes('Failed to save view: Failed to save view:'))).toBe(false);
    expect(errors.mock.calls.some((c) => c[0] === 'Failed to load schema cache:')).toBe(false);
  });

  it('after attaching a detached view tab the schema cache is not read again', async () => {
    const { w, tab } = await open(viewTab({ connectionId: 'gone', isDetached: true }));
    const reads = shell.callsOf('get_schema_cache').length;
    await w.find('[data-action="reconnect"]').trigger('click');
    await w.find('[data-connection="Maria"]').trigger('click');
    await settle();
    expect(tab).toMatchObject({ connectionId: 'm', isDetached: false });
    expect(shell.callsOf('get_schema_cache').length).toBe(reads);
  });

  it('a new view takes the name its text declares; the title follows', async () => {
    shell.handlers.get_view_definition = () => {
      throw 'no rows returned by a query that expected to return at least one row';
    };
    const { w, tab, editor } = await open({ id: 'nv', type: 'view_editor', connectionId: 's' });
    editor.type('CREATE VIEW recent AS SELECT 1');
    await flush();
    await saveButton(w).trigger('click');
    await settle();
    expect(shell.callsOf('save_view')).toEqual([
      { id: 's', definition: { name: 'recent', definition: 'CREATE VIEW recent AS SELECT 1' }, sessionKey: 'nv' },
    ]);
    expect(tab).toMatchObject({ title: 'View: recent', metadata: { name: 'recent' } });
    expect(toasts()).toContainEqual(['View "recent" saved successfully.', 'success']);
  });
});
