import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { createMemoryHistory } from 'vue-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import ScriptList from '@/components/ScriptList.vue';
import SnapshotManager from '@/editor/SnapshotManager.vue';
import { objectOfTabId, routineTypeOf, stampText, summaryLabel } from '@/editor/snapshotLabels';
import { createAppRouter } from '@/router';
import { useScriptsStore } from '@/stores/scripts';
import { routineTabId, useTabsStore, viewTabId } from '@/stores/tabs';
import { useSessionStore } from '@/stores/session';
import HistoryDetailView from '@/views/HistoryDetailView.vue';
import HistoryView from '@/views/HistoryView.vue';
import { flush, installFakeShell, removeFakeShell, type FakeShell } from '../fakeShell';

let shell: FakeShell;

beforeEach(() => localStorage.clear());
afterEach(removeFakeShell);

const settle = async () => {
  for (let i = 0; i < 8; i++) await flush();
};

describe('snapshot labels', () => {
  it.each([
    ['20250101_093015', '2025-01-01 09:30'],
    ['manual', 'manual'],
    [null, ''],
  ])('stamp %s shows as %s', (stamp, text) => expect(stampText(stamp)).toBe(text));

  it('names with "-" stay whole, whatever the connection id holds', () => {
    expect(objectOfTabId(routineTabId('c-1', 'get-total', 'shop', null))).toEqual({ kind: 'routine', name: 'get-total' });
    expect(summaryLabel(viewTabId('c1', 'orders', null, null))).toBe('View: orders');
    expect(summaryLabel('query-123')).toBe('Ad-hoc Query');
    expect(summaryLabel('plain')).toBe('plain');
  });

  it.each([
    ['CREATE FUNCTION f() RETURNS INT RETURN 1', 'FUNCTION'],
    ['create definer=`root`@`%` function f() returns int return 1', 'FUNCTION'],
    ['CREATE OR REPLACE PROCEDURE p() BEGIN END', 'PROCEDURE'],
    ['SELECT 1', 'PROCEDURE'],
  ])('%s is a %s', (text, kind) => expect(routineTypeOf(text)).toBe(kind));
});

describe('history-detail window', () => {
  const entry = {
    id: 'e1',
    query: 'SELECT 7',
    timestamp: '2025-01-01T10:00:00.000Z',
    connectionId: 'c1',
    durationMs: 12,
    status: 'error',
    affectedRows: 0,
    errorMessage: 'no such table',
  };

  it('listens before it says ready, shows the entry, and asks the main window to paste', async () => {
    shell = installFakeShell({}, 'history-detail');
    setActivePinia(createPinia());
    const w = mount(HistoryDetailView);
    await settle();
    expect(w.text()).toContain('Waiting for query data...');
    expect(shell.emitted.map((e) => e.event)).toEqual(['tw-history-detail-ready']);
    shell.deliver('tw-history-detail-update', entry, 'main');
    await settle();
    expect(w.text()).toContain('Failed');
    expect(w.text()).toContain('no such table');
    await w.find('[data-action="paste"]').trigger('click');
    expect(shell.emitted[1]).toEqual({ event: 'tw-paste-query-request', payload: { query: 'SELECT 7' } });
  });

  it.each([
    [false, true],
    [true, false],
  ])('"Clear from view" says what it does; confirmed %s → entry kept %s, nothing is sent', async (agree, kept) => {
    shell = installFakeShell({}, 'history-detail');
    setActivePinia(createPinia());
    const w = mount(HistoryDetailView);
    await settle();
    shell.deliver('tw-history-detail-update', entry, 'main');
    await settle();
    const ask = vi.spyOn(window, 'confirm').mockReturnValue(agree);
    await w.find('[data-action="clear-view"]').trigger('click');
    expect(ask.mock.calls[0][0]).toContain('The stored history is not changed.');
    expect(w.text().includes('SELECT 7')).toBe(kept);
    expect(shell.calls.filter((c) => !c.cmd.startsWith('plugin:'))).toEqual([]);
    ask.mockRestore();
  });
});

async function mountHistory(path: string, label = 'main') {
  const pinia = createPinia();
  setActivePinia(pinia);
  const router = createAppRouter(createMemoryHistory());
  await router.push('/');
  await router.push(path);
  const w = mount(HistoryView, { global: { plugins: [pinia, router] } });
  await settle();
  return { w, router, label };
}

describe('history window', () => {
  const routineId = routineTabId('c1', 'get-total', 'shop', null);
  const summaries = [
    { tabId: 'query-1', connectionId: 'c1', database: null, schema: null, snapshotCount: 1, lastSnapshot: '20250101_080000' },
    { tabId: routineId, connectionId: 'c1', database: 'shop', schema: null, snapshotCount: 2, lastSnapshot: '20250102_093015' },
  ];
  const handlers = () => ({
    get_query_history: () => [
      {
        id: 'a',
        query: 'SELECT old',
        timestamp: '2025-01-01T10:00:00Z',
        connectionId: 'c1',
        durationMs: 1,
        status: 'success',
        affectedRows: 3,
      },
      {
        id: 'b',
        query: 'SELECT new',
        timestamp: '2025-01-02T10:00:00Z',
        connectionId: 'c1',
        durationMs: 2,
        status: 'error',
        affectedRows: 0,
      },
    ],
    get_all_snapshots_summary: () => summaries,
    get_snapshots: () => [
      { timestamp: '20250102_093015', path: '/s/new.sql' },
      { timestamp: '20250101_093015', path: '/s/old.sql' },
    ],
    read_snapshot: (a: Record<string, unknown>) => (a.path === '/s/new.sql' ? 'CREATE FUNCTION `get-total`() RETURNS INT RETURN 2' : 'old'),
  });

  it('lists queries newest first; in the separate window the buttons that need the workspace are not shown', async () => {
    shell = installFakeShell(handlers(), 'main');
    const { w } = await mountHistory('/history');
    expect(w.findAll('[data-test="history-entry"]').map((e) => e.find('pre').text())).toEqual(['SELECT new', 'SELECT old']);
    expect(w.findAll('[data-action="rerun"]').length).toBe(2);
    removeFakeShell();
    shell = installFakeShell(handlers(), 'history');
    const other = await mountHistory('/history?window=true');
    expect(other.w.findAll('[data-test="history-entry"]').length).toBe(2);
    expect(other.w.findAll('[data-action="rerun"]').length).toBe(0);
    expect(other.w.find('[data-action="back"]').exists()).toBe(false);
  });

  it('names each connection, in the separate window too, and keeps the id of one no longer saved', async () => {
    const named = {
      ...handlers(),
      get_connections: () => [{ id: 'c1', name: 'Shop DB', dbType: 'sqlite', host: '/x.db', port: 0, user: '' }],
    };
    const get_query_history = () => [...named.get_query_history(), { ...named.get_query_history()[0], id: 'z', connectionId: 'gone' }];
    shell = installFakeShell({ ...named, get_query_history }, 'history');
    const { w } = await mountHistory('/history?window=true');
    const rows = w.findAll('[data-test="history-entry"]').map((e) => e.find('.dim').text());
    expect(rows.sort()).toEqual(['Shop DB', 'Shop DB', 'gone']);
    // The search finds a query by its connection's name.
    await w.find('input').setValue('shop db');
    expect(w.findAll('[data-test="history-entry"]').length).toBe(2);
    await w.find('[data-pane="routines"]').trigger('click');
    await settle();
    expect(w.findAll('[data-test="snapshot-group"]').map((g) => g.findAll('.dim')[0].text())).toEqual(['Shop DB', 'Shop DB • shop']);
  });

  it('a routine with "-" in its name is selected from the route; restoring asks over unsaved changes, then hands the editor the text to apply as an edit', async () => {
    shell = installFakeShell(handlers(), 'main');
    const pinia = createPinia();
    setActivePinia(pinia);
    const tabs = useTabsStore();
    tabs.addTab({
      id: routineId,
      title: 'get-total',
      type: 'routine_editor',
      connectionId: 'c1',
      database: 'shop',
      content: 'mine',
      isDirty: true,
    });
    const router = createAppRouter(createMemoryHistory());
    await router.push('/');
    await router.push(`/history?tabId=${encodeURIComponent(routineId)}&connectionId=c1&database=shop`);
    const w = mount(HistoryView, { global: { plugins: [pinia, router] } });
    await settle();
    expect(w.find('.group.selected').text()).toContain('Routine: get-total');
    expect(w.find('[data-test="snapshot-preview"]').text()).toContain('RETURN 2');
    const ask = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    await w.find('[data-action="restore-version"]').trigger('click');
    expect(tabs.tabs[0]).toMatchObject({ content: 'mine', isDirty: true });
    expect(tabs.tabs[0].restoreText).toBeUndefined();
    await w.find('[data-action="restore-version"]').trigger('click');
    expect(ask).toHaveBeenCalledTimes(2);
    expect(tabs.tabs.length).toBe(1);
    expect(tabs.tabs[0]).toMatchObject({ content: 'mine', restoreText: 'CREATE FUNCTION `get-total`() RETURNS INT RETURN 2' });
    ask.mockRestore();
  });

  it('restoring a routine that is not open opens its editor with its whole name and the type its text declares', async () => {
    shell = installFakeShell(handlers(), 'main');
    const { w } = await mountHistory(`/history?tabId=${encodeURIComponent(routineId)}&connectionId=c1&database=shop`);
    await w.find('[data-action="restore-version"]').trigger('click');
    const tabs = useTabsStore();
    expect(tabs.tabs.map((t) => t.id)).toEqual([routineId]);
    expect(tabs.tabs[0]).toMatchObject({
      type: 'routine_editor',
      database: 'shop',
      metadata: { name: 'get-total', routineType: 'FUNCTION' },
    });
    expect(tabs.tabs[0].restoreText).toContain('RETURN 2');
  });

  it('restoring an ad-hoc query opens a new changed tab with its connection, database and text', async () => {
    shell = installFakeShell(handlers(), 'main');
    const { w } = await mountHistory('/history');
    await w.find('[data-pane="routines"]').trigger('click');
    await settle();
    await w.findAll('[data-test="snapshot-group"]')[0].trigger('click');
    await settle();
    await w.find('[data-action="restore-version"]').trigger('click');
    const tabs = useTabsStore();
    expect(tabs.tabs[0]).toMatchObject({ title: 'Restored Script', type: 'sql_query', connectionId: 'c1', isDirty: true });
    expect(tabs.tabs[0].id.startsWith('history-restore-')).toBe(true);
  });
});

describe('snapshot panel', () => {
  it.each([
    ['false', 'Snapshots are off (Settings)'],
    ['true', 'Saved with "Save Snapshot"'],
  ])('with snapshots %s the footer reads %s', async (on, foot) => {
    localStorage.setItem('enableSnapshots', on);
    shell = installFakeShell({ get_snapshots: () => [] }, 'main');
    setActivePinia(createPinia());
    const w = mount(SnapshotManager, { props: { tabId: 't', show: true } });
    await settle();
    expect(w.find('[data-test="snapshot-foot"]').text()).toBe(foot);
  });

  it('restoring over unsaved changes asks first; declined, nothing is read or emitted', async () => {
    shell = installFakeShell(
      { get_snapshots: () => [{ timestamp: '20250101_093015', path: '/s/a.sql' }], read_snapshot: () => 'SELECT snap' },
      'main',
    );
    setActivePinia(createPinia());
    useTabsStore().addTab({ id: 't', title: 'T', type: 'sql_query', connectionId: 'c1', isDirty: true });
    useSessionStore();
    const w = mount(SnapshotManager, { props: { tabId: 't', show: true } });
    await settle();
    const ask = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    await w.find('.item').trigger('click');
    await settle();
    expect(shell.callsOf('read_snapshot')).toEqual([]);
    await w.find('.item').trigger('click');
    await settle();
    expect(w.emitted('restore')).toEqual([['SELECT snap']]);
    ask.mockRestore();
  });
});

describe('script list', () => {
  it('opens a script in a tab bound to its file, once; lists the whole folder of the connection', async () => {
    const info = {
      name: 'report',
      path: '/scripts/c1/shop/report.sql',
      database: 'shop',
      schema: null,
      createdAt: '2025-01-01T00:00:00Z',
      modifiedAt: '2025-01-01T00:00:00Z',
    };
    shell = installFakeShell({ list_scripts: () => [info], read_script: () => 'SELECT 5' }, 'main');
    setActivePinia(createPinia());
    const tabs = useTabsStore();
    tabs.addTab({ id: 'scripts-c1', title: 'Scripts', type: 'script_list', connectionId: 'c1' });
    const w = mount(ScriptList, { props: { tabId: 'scripts-c1' } });
    await settle();
    expect(shell.callsOf('list_scripts')).toEqual([{ connectionId: 'c1', database: null, schema: null }]);
    // The times carry their icons: a calendar for the creation, a clock for the last write.
    expect(w.find('[data-test="created"] svg').classes()).toContain('lucide-calendar');
    expect(w.find('[data-test="modified"] svg').classes()).toContain('lucide-clock');
    await w.find('[data-script="report"]').trigger('dblclick');
    await settle();
    await w.find('[data-script="report"]').trigger('dblclick');
    await settle();
    expect(shell.callsOf('read_script')).toEqual([{ connectionId: 'c1', name: '/scripts/c1/shop/report.sql' }]);
    expect(tabs.tabs[1]).toMatchObject({
      title: 'report',
      type: 'sql_query',
      database: 'shop',
      content: 'SELECT 5',
      filePath: info.path,
      isDirty: false,
    });
  });

  it('a connection without scripts shows the empty row', async () => {
    shell = installFakeShell({ list_scripts: () => [] }, 'main');
    setActivePinia(createPinia());
    useTabsStore().addTab({ id: 'scripts-c1', title: 'Scripts', type: 'script_list', connectionId: 'c1' });
    const w = mount(ScriptList, { props: { tabId: 'scripts-c1' } });
    await settle();
    expect(w.text()).toContain('No saved scripts found for this connection.');
  });

  it('the search box carries its icon and the styled field', async () => {
    shell = installFakeShell({ list_scripts: () => [] }, 'main');
    setActivePinia(createPinia());
    useTabsStore().addTab({ id: 'scripts-c1', title: 'Scripts', type: 'script_list', connectionId: 'c1' });
    const w = mount(ScriptList, { props: { tabId: 'scripts-c1' } });
    await settle();
    const box = w.find('[data-test="script-search"]');
    expect(box.classes()).toContain('input-primary');
    expect(box.element.parentElement?.querySelector('svg')?.classList).toContain('lucide-search');
  });

  it('a script saved in the window shows in every open list of its connection, at once', async () => {
    const saved: string[] = [];
    const info = (name: string) => ({
      name,
      path: `/scripts/c1/${name}`,
      database: null,
      schema: null,
      createdAt: '2025-01-01T00:00:00Z',
      modifiedAt: '2025-01-01T00:00:00Z',
    });
    shell = installFakeShell(
      {
        list_scripts: (a) => ((a as { connectionId: string }).connectionId === 'c1' ? saved.map(info) : []),
        save_script: (a) => {
          const name = (a as { name: string }).name;
          saved.push(name);
          return info(name);
        },
      },
      'main',
    );
    setActivePinia(createPinia());
    const tabs = useTabsStore();
    tabs.addTab({ id: 'scripts-c1', title: 'Scripts', type: 'script_list', connectionId: 'c1' });
    tabs.addTab({ id: 'scripts-c2', title: 'Scripts', type: 'script_list', connectionId: 'c2' });
    const first = mount(ScriptList, { props: { tabId: 'scripts-c1' } });
    const second = mount(ScriptList, { props: { tabId: 'scripts-c1' } });
    const other = mount(ScriptList, { props: { tabId: 'scripts-c2' } });
    await settle();
    expect(first.text()).toContain('No saved scripts found for this connection.');
    const query = { id: 'query-1', title: 'Query 1', type: 'sql_query', connectionId: 'c1' };
    await useScriptsStore().saveTabScript(query, 'SELECT 1', 'report.sql');
    await settle();
    for (const w of [first, second]) expect(w.find('[data-script="report.sql"]').exists()).toBe(true);
    expect(first.text()).not.toContain('No saved scripts found');
    // The other connection's list is not asked again.
    expect(shell.callsOf('list_scripts').filter((a) => (a as { connectionId: string }).connectionId === 'c2')).toHaveLength(1);
    expect(other.text()).toContain('No saved scripts found for this connection.');
  });
});
