// The SQL editor component over a fake code editor: what it creates, how it
// runs, saves, lints, takes pasted queries and shows its connection line. The
// real editor is exercised in the end-to-end tests.
import { useSessionStore } from '@/stores/session';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { editors, fakeMonaco, markers, resetFakeMonaco, themes, completionProviders } from './fakeMonaco';

vi.mock('@/editor/monaco', async () => {
  const fake = await import('./fakeMonaco');
  return { monaco: fake.fakeMonaco, editorTheme: (t: string) => (t === 'light' ? 'vs' : 'vs-dark') };
});

import SqlEditor from '@/components/SqlEditor.vue';
import SqlHelpPanel from '@/components/SqlHelpPanel.vue';
import { useConnectionsStore } from '@/stores/connections';
import { useQueryStore } from '@/stores/query';
import { useTabsStore } from '@/stores/tabs';
import { useUiStore } from '@/stores/ui';
import type { Tab } from '@/types';
import { installFakeShell, removeFakeShell, type FakeShell } from '../fakeShell';
import { mountForTab } from './mountForTab';

let shell: FakeShell;
const wrappers: VueWrapper[] = [];

const schema = [
  {
    name: 'users',
    objectType: 'table',
    columns: [
      { name: 'id', dataType: 'int' },
      { name: 'name', dataType: 'text' },
    ],
  },
];

beforeEach(() => {
  resetFakeMonaco();
  // happy-dom has no prompt box; give the tests one they can spy on.
  if (typeof window.prompt !== 'function') window.prompt = () => null;
  shell = installFakeShell({
    get_schema_cache: () => JSON.stringify(schema),
    save_script: (a) => ({
      name: `${String(a.name).replace(/\.sql$/, '')}.sql`,
      path: `/scripts/${a.name}`,
      createdAt: '',
      modifiedAt: '',
    }),
    connect: () => ({ serverVersion: '' }),
    get_objects: () => [],
  });
  setActivePinia(createPinia());
  const conns = useConnectionsStore();
  conns.connections = [{ id: 'c1', name: 'Shop', dbType: 'sqlite', host: '/tmp/x.db', port: 0, user: '' }];
  conns.connectedIds = new Set(['c1']);
});

afterEach(() => {
  for (const w of wrappers.splice(0)) w.unmount();
  removeFakeShell();
});

/** Mounts the editor for a new tab the way the workspace does: the tab's content follows the editor. */
async function open(tab: Partial<Tab> = {}) {
  const { w, tab: live } = await mountForTab(SqlEditor, wrappers, tab);
  return { w, tab: live, editor: editors[editors.length - 1] };
}

describe('creation', () => {
  it('creates an SQL editor with the window theme and the six keyboard actions', async () => {
    useUiStore().theme = 'light';
    const { editor } = await open({ content: 'SELECT 1' });
    expect(editor.options).toMatchObject({
      value: 'SELECT 1',
      language: 'sql',
      theme: 'vs',
      automaticLayout: true,
      minimap: { enabled: false },
      fontSize: 14,
      fontFamily: "'JetBrains Mono', 'Fira Code', monospace",
      padding: { top: 16, bottom: 16 },
      scrollBeyondLastLine: false,
      contextmenu: false,
      wordWrap: 'on',
    });
    const { KeyMod, KeyCode } = fakeMonaco;
    expect([...editor.actions.entries()].map(([id, a]) => [id, a.label, a.keybindings])).toEqual([
      ['execute-all', 'Execute All', [KeyMod.CtrlCmd | KeyCode.KeyR]],
      ['execute-selection', 'Execute Selection', [KeyMod.CtrlCmd | KeyMod.Shift | KeyCode.KeyR]],
      ['execute-auto', 'Execute', [KeyCode.F5]],
      ['save-script', 'Save Script', [KeyMod.CtrlCmd | KeyCode.KeyS]],
      ['snapshot-shortcut', 'Save Snapshot', [KeyMod.CtrlCmd | KeyMod.Shift | KeyCode.KeyS]],
      ['toggle-sql-help', 'SQL Help Center', [KeyMod.CtrlCmd | KeyCode.KeyH]],
    ]);
  });

  it('follows the resolved theme and lays itself out when its tab comes to the front', async () => {
    const { editor, tab } = await open();
    await open();
    useUiStore().theme = 'light';
    await flushPromises();
    expect(themes.length).toBeGreaterThan(0);
    expect(themes.every((t) => t === 'vs')).toBe(true);
    const before = editor.layouts;
    useTabsStore().activateTab(tab.id);
    await flushPromises();
    expect(editor.layouts).toBeGreaterThan(before);
  });

  it('unmounting disposes the editor and its completion provider', async () => {
    const { w, editor } = await open();
    expect(completionProviders).toHaveLength(1);
    w.unmount();
    wrappers.splice(wrappers.indexOf(w), 1);
    expect(editor.disposed).toBe(true);
    expect(completionProviders[0].disposed).toBe(true);
  });

  it('the completion provider answers only for its own editor’s model', async () => {
    const a = await open({ content: 'SELECT ' });
    await open();
    const provider = completionProviders[0].provider;
    const pos = { lineNumber: 1, column: 8 };
    const own = provider.provideCompletionItems(a.editor.model, pos) as { suggestions: unknown[] };
    const other = provider.provideCompletionItems(editors[1].model, pos) as { suggestions: unknown[] };
    expect(own.suggestions.length).toBeGreaterThan(0);
    expect(other.suggestions).toEqual([]);
  });
});

describe('text and dirtiness', () => {
  it('an edit emits the text and marks the tab dirty; a new text from outside does not', async () => {
    const { w, tab, editor } = await open({ content: 'SELECT 1' });
    await w.setProps({ modelValue: 'SELECT 2' });
    expect(editor.getValue()).toBe('SELECT 2');
    expect(tab.isDirty).toBe(false);
    editor.type('X');
    expect(tab.content).toBe('XSELECT 2');
    expect(tab.isDirty).toBe(true);
  });
});

describe('running', () => {
  async function withSpy(content: string) {
    const opened = await open({ content });
    const run = vi.spyOn(useQueryStore(), 'executeQueryInTab').mockResolvedValue(undefined);
    return { ...opened, run };
  }

  it('F5 and Run send the selection, Ctrl+R the whole text, Execute Selection nothing without one', async () => {
    const { w, tab, editor, run } = await withSpy('SELECT 1;\nSELECT 2;');
    editor.select(10, 19);
    await editor.press('execute-auto');
    expect(run).toHaveBeenLastCalledWith(tab.id, 'SELECT 2;');
    await w.find('[data-action="run"]').trigger('click');
    expect(run).toHaveBeenLastCalledWith(tab.id, 'SELECT 2;');
    await editor.press('execute-all');
    expect(run).toHaveBeenLastCalledWith(tab.id, undefined);
    editor.select(3, 3);
    run.mockClear();
    await editor.press('execute-selection');
    await w.find('[data-action="execute-selection"]').trigger('click');
    expect(run).not.toHaveBeenCalled();
    await editor.press('execute-auto');
    expect(run).toHaveBeenCalledWith(tab.id, undefined);
  });

  it('writes the editor text into the tab before a run', async () => {
    const { tab, editor, run } = await withSpy('SELECT 1');
    editor.model.text = 'SELECT 42';
    await editor.press('execute-all');
    expect(tab.content).toBe('SELECT 42');
    expect(run).toHaveBeenCalled();
  });

  it('shows Stop and the elapsed time while loading, then the last duration', async () => {
    const { w, tab } = await open({ content: 'SELECT 1' });
    const query = useQueryStore();
    const cancel = vi.spyOn(query, 'cancelQuery').mockResolvedValue(undefined);
    expect(w.find('[data-test="run-time"]').exists()).toBe(false);
    query.queryResults[tab.id] = { loading: true, results: [], error: null, messages: [], elapsedMs: 1500 } as never;
    await flushPromises();
    expect(w.find('[data-action="run"]').exists()).toBe(false);
    expect(w.find('[data-test="run-time"]').text()).toBe('1.50 s');
    expect(w.find('[data-test="run-time"]').attributes('title')).toBe('Elapsed time');
    await w.find('[data-action="stop"]').trigger('click');
    expect(cancel).toHaveBeenCalledWith(tab.id);
    query.queryResults[tab.id] = { loading: false, results: [], error: null, messages: [], elapsedMs: 75000, totalTimeMs: 75000 } as never;
    await flushPromises();
    expect(w.find('[data-test="run-time"]').text()).toBe('1m 15.0s');
    expect(w.find('[data-test="run-time"]').attributes('title')).toBe('Last query duration');
  });
});

describe('saving a script', () => {
  it('a new tab asks for a name ending in .sql, then takes the saved name and path', async () => {
    const { tab, editor } = await open({ content: 'SELECT 1' });
    editor.type('-- ');
    const prompt = vi.spyOn(window, 'prompt').mockReturnValue('report.sql');
    await editor.press('save-script');
    expect(prompt).toHaveBeenCalledWith('Enter a name for this script:', 'report.sql');
    expect(shell.callsOf('save_script')).toEqual([
      { connectionId: 'c1', name: 'report.sql', content: '-- SELECT 1', database: null, schema: null, path: null },
    ]);
    expect([tab.filePath, tab.title, tab.isDirty]).toEqual(['/scripts/report.sql', 'report.sql', false]);
    expect(useUiStore().toasts.map((t) => t.message)).toEqual(['Script "report.sql" saved successfully.']);
  });

  it('a saved tab saves under its title without asking', async () => {
    const { tab, editor } = await open({ content: 'SELECT 1', title: 'a.sql', filePath: '/scripts/a.sql', database: 'main' });
    const prompt = vi.spyOn(window, 'prompt');
    editor.type('x');
    await editor.press('save-script');
    expect(prompt).not.toHaveBeenCalled();
    expect(shell.callsOf('save_script')[0]).toMatchObject({ name: 'a.sql', database: 'main' });
    expect(tab.isDirty).toBe(false);
  });

  it.each([null, '', '   '])('a prompt answered with %j saves nothing', async (answer) => {
    const { editor } = await open({ content: 'SELECT 1' });
    vi.spyOn(window, 'prompt').mockReturnValue(answer);
    await editor.press('save-script');
    expect(shell.callsOf('save_script')).toEqual([]);
  });

  it('a failed save says why and leaves the tab dirty', async () => {
    shell.handlers.save_script = () => {
      throw 'disk full';
    };
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { tab, editor } = await open({ content: 'SELECT 1', filePath: '/scripts/report.sql' });
    editor.type('x');
    await editor.press('save-script');
    expect(tab.isDirty).toBe(true);
    expect(useUiStore().toasts.map((t) => [t.message, t.type])).toEqual([['Failed to save script: disk full', 'error']]);
    expect(logged).toHaveBeenCalledWith('Failed to save script:', 'disk full');
    logged.mockRestore();
  });
});

describe('schema list and linting', () => {
  it('loads the schema cache and lints at once under the owner "sql-linter"', async () => {
    await open({ content: 'SELECT nme FROM users' });
    expect(shell.callsOf('get_schema_cache')).toEqual([{ id: 'c1' }]);
    const last = markers.filter((m) => m.owner === 'sql-linter').pop();
    expect(last?.markers).toHaveLength(1);
    expect((last?.markers[0] as { message: string }).message).toContain("'nme'");
  });

  it('relints 500 ms after the last change', async () => {
    vi.useFakeTimers();
    try {
      const { editor } = await open({ content: 'SELECT id FROM users' });
      const count = markers.length;
      editor.type('x');
      vi.advanceTimersByTime(300);
      editor.type('y');
      vi.advanceTimersByTime(300);
      expect(markers.length).toBe(count);
      vi.advanceTimersByTime(250);
      expect(markers.length).toBe(count + 1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('a failing schema cache leaves the editor working without schema', async () => {
    shell.handlers.get_schema_cache = () => {
      throw 'SchemaCacheManager not initialized';
    };
    const { editor, tab } = await open({ content: 'SELECT nme FROM users' });
    expect(markers.every((m) => m.markers.length === 0)).toBe(true);
    editor.type('x');
    expect(tab.isDirty).toBe(true);
  });
});

describe('queries pasted from the history window', () => {
  it('replace the selection of the editor in front only, and mark its tab dirty', async () => {
    const a = await open({ content: 'SELECT 1' });
    const b = await open({ content: 'SELECT 2' });
    b.editor.select(7, 8);
    shell.deliver('tw-paste-query-request', { query: 'NOW()' });
    await flushPromises();
    expect(b.editor.getValue()).toBe('SELECT NOW()');
    expect(b.tab.isDirty).toBe(true);
    expect(a.editor.getValue()).toBe('SELECT 1');
    expect(a.tab.isDirty).toBe(false);
    window.dispatchEvent(new CustomEvent('tw-paste-query', { detail: { query: ' -- x' } }));
    expect(b.editor.getValue()).toBe('SELECT NOW() -- x');
  });

  it('stops listening when unmounted', async () => {
    const { w, editor } = await open({ content: 'SELECT 1' });
    w.unmount();
    wrappers.splice(wrappers.indexOf(w), 1);
    shell.deliver('tw-paste-query-request', { query: 'X' });
    window.dispatchEvent(new CustomEvent('tw-paste-query', { detail: { query: 'Y' } }));
    expect(editor.getValue()).toBe('SELECT 1');
  });
});

describe('toolbar', () => {
  it('shows the connection and its database and schema', async () => {
    const { w } = await open({ database: 'shop', schema: 'public' });
    expect(w.find('[data-test="connection-line"]').text()).toBe('Shopshop.public');
    expect(w.find('[data-action="connect"]').exists()).toBe(false);
  });

  it('offers Connect for a closed connection and "No Connection" without one', async () => {
    useConnectionsStore().connectedIds = new Set();
    const { w } = await open();
    expect(w.text()).toContain('(Disconnected)');
    await w.find('[data-action="connect"]').trigger('click');
    await flushPromises();
    expect(shell.callsOf('connect')).toHaveLength(1);
    const none = await open({ connectionId: '' });
    expect(none.w.find('[data-test="connection-line"]').text()).toBe('No Connection');
  });

  it('a detached tab offers the reconnect dialog instead of the connection line', async () => {
    const { w, tab } = await open({ isDetached: true });
    expect(w.find('[data-test="connection-line"]').exists()).toBe(false);
    await w.find('[data-action="reconnect"]').trigger('click');
    expect(useTabsStore().showReconnectModal).toBe(true);
    expect(useTabsStore().tabToReconnect?.id).toBe(tab.id);
  });

  it('"Text" toggles the cell detail, Format runs the format action, Ctrl+Shift+S saves a snapshot', async () => {
    const { w, tab, editor } = await open();
    const snapshot = vi.spyOn(useSessionStore(), 'saveSnapshot').mockResolvedValue();
    await w.find('[data-action="toggle-detail"]').trigger('click');
    expect(tab.showDetail).toBe(true);
    await w.find('[data-action="format"]').trigger('click');
    expect(editor.formatRuns).toBe(1);
    await editor.press('snapshot-shortcut');
    expect(snapshot).toHaveBeenCalledTimes(1);
  });

  it('one side panel at a time; Ctrl+H toggles the SQL help', async () => {
    const { w, editor } = await open();
    const shown = () => w.findAll('.side-panel').map((p) => (p.element as HTMLElement).style.display !== 'none');
    await w.find('[data-action="toggle-snapshots"]').trigger('click');
    expect(shown()).toEqual([true, false, false]);
    await w.find('[data-action="query-history"]').trigger('click');
    expect(shown()).toEqual([false, true, false]);
    await editor.press('toggle-sql-help');
    await flushPromises();
    expect(shown()).toEqual([false, false, true]);
    expect(w.find('[data-action="toggle-help"]').classes()).toContain('active');
    await editor.press('toggle-sql-help');
    await flushPromises();
    expect(shown()).toEqual([false, false, false]);
  });

  it('a snippet from the help panel goes through the snippet controller, else as plain text', async () => {
    const { w, editor } = await open({ content: 'SELECT ' });
    editor.select(7, 7);
    const panel = w.findComponent(SqlHelpPanel);
    panel.vm.$emit('insert', 'NOW(${1})');
    expect(editor.snippets).toEqual(['NOW(${1})']);
    editor.snippetController = null;
    panel.vm.$emit('insert', 'X');
    expect(editor.getValue()).toBe('SELECT X');
  });
});

describe('right-click menu', () => {
  function clipboard(read: () => Promise<string>) {
    Object.defineProperty(navigator, 'clipboard', { value: { readText: read, writeText: async () => undefined }, configurable: true });
  }
  const labels = () =>
    [...document.querySelectorAll('.context-menu .context-item')].map((e) => [
      e.querySelector('.context-label')?.textContent,
      e.classList.contains('disabled'),
    ]);

  it('offers Cut, Copy and Execute Selection over a selection', async () => {
    const { w, editor } = await open({ content: 'SELECT 1' });
    editor.select(0, 6);
    await w.find('[data-test="editor-container"]').trigger('contextmenu', { clientX: 10, clientY: 10 });
    await flushPromises();
    expect(labels()).toEqual([
      ['Cut', false],
      ['Copy', false],
      ['Execute Selection', false],
    ]);
  });

  it.each([
    ['an empty clipboard', () => Promise.resolve(''), true],
    ['a clipboard with text', () => Promise.resolve('SELECT 9'), false],
    ['a clipboard that cannot be read', () => Promise.reject(new Error('denied')), false],
  ])('without a selection offers Paste (%s)', async (_name, read, disabled) => {
    clipboard(read);
    const { w } = await open({ content: 'SELECT 1' });
    await w.find('[data-test="editor-container"]').trigger('contextmenu', { clientX: 10, clientY: 10 });
    await flushPromises();
    expect(labels()).toEqual([['Paste', disabled]]);
  });

  it('Paste puts the clipboard text at the cursor', async () => {
    clipboard(() => Promise.resolve('9'));
    const { w, editor } = await open({ content: 'SELECT ' });
    editor.select(7, 7);
    await w.find('[data-test="editor-container"]').trigger('contextmenu', { clientX: 10, clientY: 10 });
    await flushPromises();
    (document.querySelector('.context-menu .context-item') as HTMLElement).click();
    await flushPromises();
    expect(editor.getValue()).toBe('SELECT 9');
  });
});
