import { createPinia, setActivePinia } from 'pinia';
import { nextTick } from 'vue';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useConnectionsStore } from '@/stores/connections';
import { tableDataTabId, editTableTabId, routineTabId, viewTabId, useTabsStore } from '@/stores/tabs';
import { useUiStore } from '@/stores/ui';
import type { Tab } from '@/types';
import { flush, installFakeShell, removeFakeShell, type FakeShell } from './fakeShell';

function tab(id: string, extra: Partial<Tab> = {}): Tab {
  return { id, title: id, type: 'sql_query', connectionId: '', ...extra };
}

beforeEach(() => setActivePinia(createPinia()));

describe('addTab and closeTab', () => {
  it('opening the same id again only activates the open tab and keeps its state', () => {
    const tabs = useTabsStore();
    tabs.addTab(tab('t', { type: 'table_data', connectionId: 'c' }));
    expect(tabs.tabs[0].pagination).toEqual({ page: 1, pageSize: 1000 });
    expect(tabs.tabs[0].isDirty).toBe(false);
    tabs.tabs[0].pagination!.page = 4;
    tabs.addTab(tab('other'));
    tabs.addTab(tab('t', { type: 'table_data', title: 'new title', connectionId: 'c' }));
    expect(tabs.tabs.length).toBe(2);
    expect(tabs.activeTabId).toBe('t');
    expect(tabs.tabs[0]).toMatchObject({ title: 't', pagination: { page: 4 } });
  });

  it.each([
    ['the active middle tab activates the last', ['a', 'b', 'c', 'd', 'e'], 'c', 'c', 'e'],
    ['a non-active tab leaves the active one', ['a', 'b', 'c'], 'a', 'c', 'a'],
    ['the only tab leaves none', ['a'], 'a', 'a', null],
    ['an unknown id does nothing', ['a', 'b'], 'b', 'zz', 'b'],
  ])('closing %s', (_name, ids, active, close, expected) => {
    const tabs = useTabsStore();
    ids.forEach((id) => tabs.addTab(tab(id)));
    tabs.activateTab(active);
    tabs.closeTab(close);
    expect(tabs.activeTabId).toBe(expected);
  });

  it('asks before closing a dirty tab; declining changes nothing', () => {
    const tabs = useTabsStore();
    ['a', 'b', 'c'].forEach((id) => tabs.addTab(tab(id)));
    tabs.tabs[1].isDirty = true;
    tabs.tabs[1].title = 'Report';
    const ask = vi.spyOn(window, 'confirm').mockReturnValue(false);
    tabs.closeTab('b');
    expect(ask).toHaveBeenCalledWith('You have unsaved changes in "Report". Are you sure you want to close it?');
    expect(tabs.tabs.map((t) => t.id)).toEqual(['a', 'b', 'c']);
    expect(tabs.activeTabId).toBe('c');
    ask.mockReturnValue(true);
    tabs.closeTab('b');
    expect(tabs.tabs.map((t) => t.id)).toEqual(['a', 'c']);
  });
});

describe('the session of a closed tab', () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell({ disconnect: () => null });
    setActivePinia(createPinia());
  });
  afterEach(removeFakeShell);

  it.each([
    ['a tab of a connection releases its session there', tab('q', { connectionId: 'c' }), true, [{ id: 'c', sessionKey: 'q' }]],
    ['a tab of no connection releases nothing', tab('q'), true, []],
    ['a declined close releases nothing', tab('q', { connectionId: 'c', isDirty: true }), false, []],
  ])('%s', async (_name, t, confirmed, released) => {
    vi.spyOn(window, 'confirm').mockReturnValue(confirmed);
    const tabs = useTabsStore();
    tabs.addTab(t);
    tabs.closeTab('q');
    await flush();
    expect(tabs.tabs.length).toBe(confirmed ? 0 : 1);
    expect(shell.callsOf('disconnect')).toEqual(released);
    // Only the tab's session goes: the connection stays open in the window.
    expect(useConnectionsStore().connectedIds).toEqual(new Set());
  });

  it('a failing release neither keeps the tab nor shows an error; it is logged', async () => {
    shell.handlers.disconnect = () => {
      throw 'Not connected';
    };
    const warn = vi.spyOn(console, 'warn');
    const tabs = useTabsStore();
    const conns = useConnectionsStore();
    conns.connectedIds = new Set(['c']);
    tabs.addTab(tab('a', { connectionId: 'c' }));
    tabs.addTab(tab('b', { connectionId: 'c' }));
    tabs.closeTab('b');
    expect(tabs.tabs.map((x) => x.id)).toEqual(['a']);
    expect(tabs.activeTabId).toBe('a');
    await flush();
    expect(shell.callsOf('disconnect')).toEqual([{ id: 'c', sessionKey: 'b' }]);
    expect(warn).toHaveBeenCalledWith('Failed to release the session of tab', 'b', 'on connection', 'c', 'Not connected');
    expect(useUiStore().toasts).toEqual([]);
    expect(conns.connectedIds).toEqual(new Set(['c']));
  });

  it('a pending release does not hold the close back', async () => {
    let answer!: () => void;
    shell.handlers.disconnect = () => new Promise<null>((r) => (answer = () => r(null)));
    const tabs = useTabsStore();
    tabs.addTab(tab('q', { connectionId: 'c' }));
    tabs.closeTab('q');
    expect(tabs.tabs).toEqual([]);
    await flush();
    answer();
    await flush();
    expect(shell.callsOf('disconnect')).toEqual([{ id: 'c', sessionKey: 'q' }]);
  });
});

describe('reorderTabs and groups', () => {
  it.each([
    ['a', 'c', 'bcad'],
    ['d', 'b', 'adbc'],
    ['a', 'a', 'abcd'],
    ['a', 'zz', 'abcd'],
  ])('dragging %s onto %s gives %s', (from, to, order) => {
    const tabs = useTabsStore();
    'abcd'.split('').forEach((id) => tabs.addTab(tab(id)));
    tabs.reorderTabs(from, to);
    expect(tabs.tabs.map((t) => t.id).join('')).toBe(order);
  });

  it('toggling a group twice leaves it expanded, with a new set each time', () => {
    const tabs = useTabsStore();
    const first = tabs.collapsedTabGroups;
    tabs.toggleTabGroupCollapse('');
    expect(tabs.collapsedTabGroups.has('')).toBe(true);
    expect(tabs.collapsedTabGroups).not.toBe(first);
    tabs.toggleTabGroupCollapse('');
    expect(tabs.collapsedTabGroups.size).toBe(0);
  });
});

describe('context of the active tab', () => {
  it.each([
    ['a tab without connection keeps the context', { connectionId: '' }, ['keep', 'db0', 'sc0']],
    ['empty database and absent schema', { connectionId: 'c', database: '' }, ['c', '', null]],
    ['database and schema', { connectionId: 'c', database: 'shop', schema: 'public' }, ['c', 'shop', 'public']],
  ])('%s', async (_name, fields, [conn, db, sc]) => {
    const tabs = useTabsStore();
    const conns = useConnectionsStore();
    conns.activeConnectionId = 'keep';
    conns.setActiveContext('db0', 'sc0');
    tabs.addTab(tab('x', fields as Partial<Tab>));
    await nextTick();
    expect([conns.activeConnectionId, conns.activeDatabase, conns.activeSchema]).toEqual([conn, db, sc]);
  });

  it('createTable takes the active database when none is given, and none when there is none', async () => {
    const tabs = useTabsStore();
    const conns = useConnectionsStore();
    conns.setActiveContext('shop', null);
    await tabs.createTable('c');
    expect(tabs.activeTab).toMatchObject({ type: 'table_structure', title: 'New Table', database: 'shop', metadata: { catalog: 'shop' } });
    expect(tabs.activeTab!.schema).toBeUndefined();
    setActivePinia(createPinia());
    const t2 = useTabsStore();
    await t2.createTable('c');
    expect(t2.activeTab!.database).toBeUndefined();
    expect(t2.activeTab!.metadata!.catalog).toBeUndefined();
  });
});

describe('object tab ids', () => {
  const makers = [
    ['table data', tableDataTabId],
    ['table structure', editTableTabId],
    ['routine', routineTabId],
    ['view', viewTabId],
  ] as const;

  it.each(makers)('%s ids differ by catalog, schema and dash placement', (_name, make) => {
    const ids = [
      make('c', 'users', 'db1', null),
      make('c', 'users', 'db2', null),
      make('c', 'users', 'db1', 's1'),
      make('c', 'users', null, 'db1'),
      make('c', 'b-users', 'a', null),
      make('c', 'users', 'a-b', null),
      make('c-a', 'users', 'b', null),
      make('d', 'users', 'db1', null),
    ];
    expect(new Set(ids).size).toBe(ids.length);
    expect(make('c', 'users', 'db1', null)).toBe(make('c', 'users', 'db1', undefined));
  });

  it('editTable of db2.users opens its own tab beside db1.users', async () => {
    const tabs = useTabsStore();
    await tabs.editTable('c', 'users', 'db1');
    await tabs.editTable('c', 'users', 'db2');
    expect(tabs.tabs.map((t) => t.metadata!.catalog)).toEqual(['db1', 'db2']);
    expect(tabs.tabs.map((t) => t.title)).toEqual(['Edit: users', 'Edit: users']);
  });
});
