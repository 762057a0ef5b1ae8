import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { NOTHING_REPORTED, useConnectionsStore } from '@/stores/connections';
import { useTabsStore } from '@/stores/tabs';
import { useUiStore } from '@/stores/ui';
import type { ConnectionConfig } from '@/types';
import { flush, installFakeShell, removeFakeShell, type FakeShell } from './fakeShell';

let shell: FakeShell;
const conn = (id: string, extra: Partial<ConnectionConfig> = {}): ConnectionConfig => ({
  id,
  name: id.toUpperCase(),
  dbType: 'sqlite',
  host: `/tmp/${id}.db`,
  port: 0,
  user: '',
  serverVersion: '3.46.1',
  ...extra,
});

beforeEach(() => {
  shell = installFakeShell({
    get_connections: () => [conn('a'), conn('b')],
    connect: () => ({ serverVersion: '3.46.1' }),
    save_connection: () => null,
    get_objects: () => [{ name: 't', objectType: 'table' }],
    disconnect: () => null,
    delete_connection: () => null,
  });
  setActivePinia(createPinia());
});
afterEach(removeFakeShell);

async function loaded() {
  const s = useConnectionsStore();
  await s.loadConnections();
  return s;
}

// What the SQLite driver answers at connect (ConnectionCommandsTest checks the
// back end's side of it).
const SQLITE_REPORTED = { createTable: true, alterTable: true, routines: false, views: true, columnOrder: true };

describe('capabilities', () => {
  it('are what the driver reported at connect, and nothing before it', async () => {
    const reported = { ...SQLITE_REPORTED, alterTable: false };
    shell.handlers.connect = () => ({ serverVersion: '3.46.1', capabilities: reported });
    const s = await loaded();
    expect(s.capabilitiesOf('a')).toEqual(NOTHING_REPORTED);
    await s.connect('a');
    expect(s.capabilitiesOf('a')).toEqual(reported);
    // Another connection of the kind offers nothing until it connects.
    expect(s.capabilitiesOf('b')).toEqual(NOTHING_REPORTED);
  });

  it('an answer without them, or an id not saved, offers nothing', async () => {
    const s = await loaded();
    await s.connect('a');
    expect(s.capabilitiesOf('a')).toEqual(NOTHING_REPORTED);
    expect(s.capabilitiesOf('nope')).toEqual(NOTHING_REPORTED);
  });
});

describe('connect', () => {
  it('an unknown id invokes nothing and does not fail', async () => {
    const s = await loaded();
    await s.connect('zz');
    expect(shell.calls.map((c) => c.cmd)).toEqual(['get_connections']);
  });

  it.each([
    ['the same version', '3.46.1', 0],
    ['an empty version', '', 0],
    ['a new version', '3.47.0', 1],
  ])('answered with %s saves the entry %d times', async (_n, version, saves) => {
    shell.handlers.connect = () => ({ serverVersion: version });
    const s = await loaded();
    await s.connect('a');
    expect(shell.callsOf('save_connection').length).toBe(saves);
    expect([...s.connectedIds]).toEqual(['a']);
    expect([...s.expandedConnectionIds]).toEqual(['a']);
    expect(s.activeConnectionId).toBe('a');
    expect(s.connectionObjects.get('a')).toEqual([{ name: 't', objectType: 'table' }]);
  });

  it('a failing write-back of the version still shows the connection connected, with a warning', async () => {
    shell.handlers.connect = () => ({ serverVersion: '3.47.0' });
    shell.handlers.save_connection = () => {
      throw 'disk full';
    };
    const s = await loaded();
    await expect(s.connect('a')).resolves.toBeUndefined();
    expect(s.connectedIds.has('a')).toBe(true);
    const toast = useUiStore().toasts[0];
    expect(toast.type).toBe('warning');
    expect(toast.message).toContain('disk full');
  });

  it('a failing connect raises the error and changes no set', async () => {
    shell.handlers.connect = () => {
      throw 'unable to open database file';
    };
    const s = await loaded();
    await expect(s.connect('a')).rejects.toBe('unable to open database file');
    expect(s.connectedIds.size + s.expandedConnectionIds.size).toBe(0);
  });

  it('keeps the active connection when the active tab belongs to another one', async () => {
    const s = await loaded();
    const tabs = useTabsStore();
    tabs.addTab({ id: 'q', title: 'q', type: 'sql_query', connectionId: 'b' });
    tabs.activateTab('q');
    await s.connect('a');
    expect(s.activeConnectionId).toBe('b');
    expect(s.connectedIds.has('a')).toBe(true);
  });

  it('a failing get_objects leaves the connection connected without objects', async () => {
    shell.handlers.get_objects = () => {
      throw 'boom';
    };
    const s = await loaded();
    await s.connect('a');
    expect(s.connectedIds.has('a')).toBe(true);
    expect(s.connectionObjects.has('a')).toBe(false);
  });
});

describe('imports of the import window', () => {
  it('a finished run reads the objects of its live connection again, and only of a live one', async () => {
    const s = await loaded();
    await s.connect('a');
    const stop = await s.followImports();
    shell.handlers.get_objects = () => [
      { name: 't', objectType: 'table' },
      { name: 'imported', objectType: 'table' },
    ];
    shell.deliver('tw-import-finished', { connectionId: 'a', catalog: null, schema: null });
    shell.deliver('tw-import-finished', { connectionId: 'b', catalog: null, schema: null });
    await flush();
    expect(shell.callsOf('get_objects')).toEqual([{ id: 'a' }, { id: 'a' }]);
    expect(s.connectionObjects.get('a')?.map((o) => o.name)).toEqual(['t', 'imported']);
    stop();
    shell.deliver('tw-import-finished', { connectionId: 'a', catalog: null, schema: null });
    await flush();
    expect(shell.callsOf('get_objects').length).toBe(2);
  });
});

describe('disconnect and delete', () => {
  it('a failing disconnect leaves both sets; delete still deletes', async () => {
    const s = await loaded();
    await s.connect('a');
    shell.handlers.disconnect = () => {
      throw 'nope';
    };
    await s.disconnect('a');
    expect(s.connectedIds.has('a')).toBe(true);
    await s.deleteConnection('a');
    expect(s.connections.map((c) => c.id)).toEqual(['b']);
    expect(useUiStore().toasts[0].message).toBe('Connection deleted and tabs detached.');
  });

  it('deleting a never-connected connection disconnects, deletes and clears the active id', async () => {
    const s = await loaded();
    s.activeConnectionId = 'b';
    await s.deleteConnection('b');
    expect(shell.calls.map((c) => c.cmd)).toEqual(['get_connections', 'disconnect', 'delete_connection']);
    expect(s.activeConnectionId).toBeNull();
  });

  it('a failing load keeps the list', async () => {
    const s = await loaded();
    shell.handlers.get_connections = () => {
      throw 'x';
    };
    await s.loadConnections();
    expect(s.connections.length).toBe(2);
  });
});

describe('the dialog state', () => {
  it('opens for a new connection of a kind, and for a copy of an edited one', async () => {
    const s = await loaded();
    s.openNewConnectionModal('postgreSQL');
    expect([s.showConnectionModal, s.connectionModalType, s.editingConnection]).toEqual([true, 'postgreSQL', null]);
    s.openEditConnectionModal(s.connections[0]);
    expect(s.editingConnection).toEqual(s.connections[0]);
    expect(s.editingConnection).not.toBe(s.connections[0]);
    expect(s.connectionModalType).toBe('sqlite');
  });
});
