// The SQL tab's editor while the code editor's chunk loads: a text area with
// the tab's text stands in, takes what is typed, and hands the text, the cursor,
// the selection and the focus to the editor once the chunk is in.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Component } from 'vue';
import { editors, resetFakeMonaco } from './fakeMonaco';

vi.mock('@/editor/monaco', async () => {
  const fake = await import('./fakeMonaco');
  return { monaco: fake.fakeMonaco, editorTheme: (t: string) => (t === 'light' ? 'vs' : 'vs-dark') };
});

import SqlEditor from '@/components/SqlEditor.vue';
import SqlEditorHost from '@/components/sqleditor/SqlEditorHost.vue';
import { editorChunk } from '@/components/sqleditor/editorChunk';
import { useConnectionsStore } from '@/stores/connections';
import { useTabsStore } from '@/stores/tabs';
import { installFakeShell, removeFakeShell } from '../fakeShell';
import { mountForTab } from './mountForTab';

const wrappers: VueWrapper[] = [];
let arrive: (c: Component) => void;
let fail: (e: unknown) => void;

beforeEach(() => {
  resetFakeMonaco();
  installFakeShell({ get_schema_cache: () => '[]', connect: () => ({ serverVersion: '' }), get_objects: () => [] });
  setActivePinia(createPinia());
  useConnectionsStore().connections = [{ id: 'c1', name: 'Shop', dbType: 'sqlite', host: '/tmp/x.db', port: 0, user: '' }];
  editorChunk.loaded = null;
  vi.spyOn(editorChunk, 'load').mockImplementation(
    () =>
      new Promise<Component>((resolve, reject) => {
        arrive = (c) => {
          editorChunk.loaded = c;
          resolve(c);
        };
        fail = reject;
      }),
  );
});

afterEach(() => {
  for (const w of wrappers.splice(0)) w.unmount();
  vi.restoreAllMocks();
  editorChunk.loaded = null;
  removeFakeShell();
  document.body.innerHTML = '';
});

/** Mounts the host for a new tab as the workspace does: the tab's content follows what it emits. */
function open(content = '') {
  return mountForTab(SqlEditorHost, wrappers, { content });
}

function standIn(w: VueWrapper) {
  return w.find<HTMLTextAreaElement>('[data-test="editor-stand-in-text"]');
}

/** Types into the text area as a keyboard would: the text at the cursor, the cursor after it. */
async function typeInto(area: HTMLTextAreaElement, text: string) {
  const at = area.selectionStart;
  area.value = area.value.slice(0, at) + text + area.value.slice(area.selectionEnd);
  area.setSelectionRange(at + text.length, at + text.length);
  area.dispatchEvent(new Event('input'));
  await flushPromises();
}

describe('before the code editor has arrived', () => {
  it("shows the tab's text in a text area; what is typed there is the tab's text at once", async () => {
    const { w, tab } = await open('SELECT 1');
    const area = standIn(w).element;
    expect(area.value).toBe('SELECT 1');
    expect(editors).toHaveLength(0);
    area.setSelectionRange(8, 8);
    await typeInto(area, ' + 2');
    expect(tab.content).toBe('SELECT 1 + 2');
    expect(tab.isDirty).toBe(true);
  });

  it('a chunk that does not load leaves the text area working and says why', async () => {
    const { w, tab } = await open('SELECT 1');
    fail(new Error('fetch failed'));
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await flushPromises();
    expect(w.text()).toContain('The code editor could not be loaded');
    const area = standIn(w).element;
    area.setSelectionRange(0, 0);
    await typeInto(area, '-- a\n');
    expect(tab.content).toBe('-- a\nSELECT 1');
    expect(editors).toHaveLength(0);
  });
});

describe('when the code editor arrives', () => {
  // The text area's selection as offsets and direction, and the editor's after the hand-over.
  it.each([
    ['a cursor at the end', 'SELECT 1', 8, 8, 'forward', { startLineNumber: 1, startColumn: 9, endLineNumber: 1, endColumn: 9 }, false],
    [
      'a cursor on the second line',
      'SELECT *\nFROM t',
      14,
      14,
      'none',
      { startLineNumber: 2, startColumn: 6, endLineNumber: 2, endColumn: 6 },
      false,
    ],
    [
      'a selection across lines',
      'SELECT *\nFROM t\nWHERE x',
      7,
      13,
      'forward',
      { startLineNumber: 1, startColumn: 8, endLineNumber: 2, endColumn: 5 },
      false,
    ],
    [
      'a selection made backwards',
      'SELECT abc FROM t',
      7,
      10,
      'backward',
      { startLineNumber: 1, startColumn: 8, endLineNumber: 1, endColumn: 11 },
      true,
    ],
  ] as const)('takes the text and %s', async (_what, text, start, end, direction, range, backward) => {
    const { w, tab } = await open('');
    const area = standIn(w).element;
    area.focus();
    await typeInto(area, text);
    area.setSelectionRange(start, end, direction);
    arrive(SqlEditor);
    await flushPromises();
    expect(standIn(w).exists()).toBe(false);
    expect(editors).toHaveLength(1);
    const editor = editors[0];
    expect(editor.getValue()).toBe(text);
    expect(tab.content).toBe(text);
    expect(editor.selection).toEqual(range);
    expect(editor.backward).toBe(backward);
    expect(editor.focused).toBe(1);
  });

  it('takes no focus the text area did not have, and then edits the same text', async () => {
    const { w, tab } = await open('SELECT 1');
    arrive(SqlEditor);
    await flushPromises();
    const editor = editors[0];
    expect(editor.focused).toBe(0);
    expect(w.find('[data-test="sql-editor"]').exists()).toBe(true);
    editor.select(8, 8);
    editor.type(';');
    await flushPromises();
    expect(tab.content).toBe('SELECT 1;');
  });

  it('a tab opened after the chunk is in shows the editor from its first frame', async () => {
    await open('SELECT 1');
    arrive(SqlEditor);
    await flushPromises();
    const tabs = useTabsStore();
    tabs.addTab({ id: 'later', title: 'later', type: 'sql_query', connectionId: 'c1', content: 'SELECT 2' });
    const w = mount(SqlEditorHost, { props: { tabId: 'later', modelValue: 'SELECT 2' }, attachTo: document.body });
    wrappers.push(w);
    expect(standIn(w).exists()).toBe(false);
    expect(editors).toHaveLength(2);
    expect(editors[1].getValue()).toBe('SELECT 2');
  });
});
