// The workspace store owns the active connection, database and schema; the tabs
// store sets them from the tab in front, the connections store from opening and
// closing connections, and neither store imports the other.
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { nextTick } from 'vue';
import connectionsSource from '@/stores/connections.ts?raw';
import tabsSource from '@/stores/tabs.ts?raw';
import { useConnectionsStore } from '@/stores/connections';
import { useTabsStore } from '@/stores/tabs';
import { useWorkspaceStore } from '@/stores/workspace';
import type { ConnectionConfig, Tab } from '@/types';
import { installFakeShell, removeFakeShell } from './fakeShell';

const conn = (id: string): ConnectionConfig => ({ id, name: id, dbType: 'sqlite', host: `/tmp/${id}.db`, port: 0, user: '' });
const tab = (id: string, extra: Partial<Tab> = {}): Tab => ({ id, title: id, type: 'sql_query', connectionId: '', ...extra });

beforeEach(() => {
  installFakeShell({
    get_connections: () => [conn('a'), conn('b')],
    connect: () => ({ serverVersion: null }),
    get_objects: () => [],
    disconnect: () => null,
    delete_connection: () => null,
  });
  setActivePinia(createPinia());
});
afterEach(removeFakeShell);

async function stores() {
  const conns = useConnectionsStore();
  await conns.loadConnections();
  return { conns, tabs: useTabsStore(), ws: useWorkspaceStore() };
}

describe('one owner of the context', () => {
  it('the tab in front sets it in the workspace, and the connections store reads the same values', async () => {
    const { conns, tabs, ws } = await stores();
    tabs.addTab(tab('q', { connectionId: 'a', database: 'main', schema: 's' }));
    await nextTick();
    expect([ws.activeConnectionId, ws.activeDatabase, ws.activeSchema]).toEqual(['a', 'main', 's']);
    expect([conns.activeConnectionId, conns.activeDatabase, conns.activeSchema]).toEqual(['a', 'main', 's']);
    expect(conns.activeConnection?.id).toBe('a');
  });

  it('the old writable surface of the connections store writes through to the workspace', async () => {
    const { conns, ws } = await stores();
    conns.activeConnectionId = 'b';
    conns.setActiveContext('db', null);
    expect([ws.activeConnectionId, ws.activeDatabase, ws.activeSchema]).toEqual(['b', 'db', null]);
  });

  it.each([
    ['no tab in front', [], 'a', 'a'],
    ['a tab without a connection in front', [tab('n')], 'a', 'a'],
    ['a tab of the opened connection in front', [tab('q', { connectionId: 'a' })], 'a', 'a'],
    ['a tab of another connection in front', [tab('q', { connectionId: 'b' })], 'a', 'b'],
  ])('opening a connection with %s', async (_case, open, opened, active) => {
    const { conns, tabs } = await stores();
    for (const t of open) tabs.addTab(t);
    await conns.connect(opened);
    expect(conns.activeConnectionId).toBe(active);
  });

  it('follows a tab attached to another connection, and a session restore that replaces the tabs', async () => {
    const { conns, tabs, ws } = await stores();
    tabs.addTab(tab('q', { connectionId: 'b' }));
    tabs.attachTab(tabs.tabs[0], 'a');
    expect(ws.frontTabConnectionId).toBe('a');
    await conns.connect('a');
    expect(conns.activeConnectionId).toBe('a');
    tabs.tabs = [tab('r', { connectionId: 'b' })];
    tabs.activeTabId = 'r';
    expect(ws.frontTabConnectionId).toBe('b');
    tabs.activeTabId = null;
    expect(ws.frontTabConnectionId).toBeNull();
  });

  it('closing or deleting the active connection clears it; another one leaves it', async () => {
    const { conns } = await stores();
    await conns.connect('a');
    await conns.disconnect('b');
    expect(conns.activeConnectionId).toBe('a');
    await conns.disconnect('a');
    expect(conns.activeConnectionId).toBeNull();
    conns.activeConnectionId = 'b';
    await conns.deleteConnection('b');
    expect(conns.activeConnectionId).toBeNull();
  });
});

describe('the stores do not import each other', () => {
  it.each([
    ['connections', connectionsSource, /from '\.\/tabs'|stores\/tabs/],
    ['tabs', tabsSource, /from '\.\/connections'|stores\/connections/],
  ])('%s', (_name, source, other) => {
    expect(source).not.toMatch(other);
    expect(source).toMatch(/from '\.\/workspace'/);
  });
});
