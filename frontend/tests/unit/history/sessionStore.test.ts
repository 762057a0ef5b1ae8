import { createPinia, setActivePinia } from 'pinia';
import { nextTick } from 'vue';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useSessionStore } from '@/stores/session';
import { useScriptsStore } from '@/stores/scripts';
import { useTabsStore } from '@/stores/tabs';
import { useUiStore } from '@/stores/ui';
import type { Tab } from '@/types';
import { flush, installFakeShell, removeFakeShell, type FakeShell } from '../fakeShell';

let shell: FakeShell;

function start(label = 'main', handlers: FakeShell['handlers'] = {}) {
  shell = installFakeShell(
    {
      get_connections: () => [],
      save_session: () => null,
      save_snapshot: () => null,
      get_snapshots: () => [{ timestamp: '20250101_093015', path: '/s/20250101_093015.sql' }],
      ...handlers,
    },
    label,
  );
  setActivePinia(createPinia());
  return useSessionStore();
}

beforeEach(() => localStorage.clear());
afterEach(removeFakeShell);

describe('session save and restore', () => {
  it('restored tabs keep their database and schema, and a save sends them back', async () => {
    const session = start('main', {
      load_session: () => ({
        tabs: [
          { id: 'q1', title: 'Q1', tabType: 'sql_query', connectionId: 'c1', database: 'shop', schema: 'public', content: 'SELECT 1' },
          { id: 'q2', title: 'Q2', tabType: 'sql_query', connectionId: '', content: 'SELECT 2' },
        ],
        activeTabId: 'q1',
      }),
    });
    await session.restoreSession();
    const tabs = useTabsStore();
    expect(tabs.tabs.map((t) => [t.id, t.database, t.schema, t.content])).toEqual([
      ['q1', 'shop', 'public', 'SELECT 1'],
      ['q2', undefined, undefined, 'SELECT 2'],
    ]);
    await session.saveSession();
    const sent = shell.callsOf('save_session')[0].state as { tabs: Record<string, unknown>[] };
    expect(sent.tabs[0]).toMatchObject({ id: 'q1', connectionId: 'c1', database: 'shop', schema: 'public' });
    expect(sent.tabs[1]).not.toHaveProperty('database');
  });

  // A tab of a type the session does not keep (a table editor) may have been
  // the active one when the session was saved; no restored tab has its id.
  it.each([
    ['a restored tab', 'q1', 'q1'],
    ['a tab that is not kept', 'edit-table-c1-users', 'q2'],
    ['none', null, 'q2'],
  ])('the saved active tab is %s: %s gives %s', async (_name, saved, active) => {
    const session = start('main', {
      load_session: () => ({
        tabs: [
          { id: 'q1', title: 'Q1', tabType: 'sql_query', connectionId: 'c1', content: 'SELECT 1' },
          { id: 'q2', title: 'Q2', tabType: 'sql_query', connectionId: 'c1', content: 'SELECT 2' },
        ],
        activeTabId: saved,
      }),
    });
    await session.restoreSession();
    expect(useTabsStore().activeTabId).toBe(active);
  });

  it('only the main window saves the session', async () => {
    const session = start('history', { load_session: () => null });
    useTabsStore().addTab({ id: 'x', title: 'X', type: 'sql_query', connectionId: 'c1', content: 'SELECT 1' });
    await session.saveSession();
    window.dispatchEvent(new Event('pagehide'));
    await flush();
    expect(shell.callsOf('save_session')).toEqual([]);
  });

  it('a pending save runs at once when the page is hidden, and only once', async () => {
    const session = start('main', { load_session: () => null });
    await session.restoreSession();
    useTabsStore().addTab({ id: 'x', title: 'X', type: 'sql_query', connectionId: 'c1', content: 'SELECT 42' });
    await nextTick();
    expect(shell.callsOf('save_session')).toEqual([]);
    window.dispatchEvent(new Event('pagehide'));
    window.dispatchEvent(new Event('beforeunload'));
    await flush();
    const saves = shell.callsOf('save_session');
    expect(saves.length).toBe(1);
    expect((saves[0].state as { tabs: Tab[] }).tabs[0]).toMatchObject({ id: 'x', content: 'SELECT 42' });
  });
});

describe('table designs across a restart', () => {
  it('an unsaved table design does not come back, and the restore says so once', async () => {
    const first = start('main', { load_session: () => null });
    await first.restoreSession();
    const tabs = useTabsStore();
    tabs.addTab({ id: 'create-table-c1-1', title: 'New Table', type: 'table_structure', connectionId: 'c1', isDirty: true });
    tabs.addTab({ id: 'edit-table-c1-t', title: 'Edit: t', type: 'table_structure', connectionId: 'c1' });
    tabs.addTab({ id: 'q', title: 'Q', type: 'sql_query', connectionId: 'c1', content: 'SELECT 1' });
    await first.saveSession();
    const saved = shell.callsOf('save_session').at(-1)!.state;
    expect((saved as { tabs: Tab[] }).tabs.map((t) => t.id)).toEqual(['q']);
    removeFakeShell();

    // The next start: the editor's tab is not restored, but it is named.
    const next = start('main', { load_session: () => saved });
    await next.restoreSession();
    expect(useTabsStore().tabs.map((t) => t.id)).toEqual(['q']);
    const notRestored = () => useUiStore().toasts.filter((t) => t.message.startsWith('Not restored'));
    expect(notRestored().map((t) => [t.type, t.message])).toEqual([
      ['warning', 'Not restored: the unsaved table design "New Table" (table designs are not kept across a restart)'],
    ]);
    removeFakeShell();
    const again = start('main', { load_session: () => saved });
    await again.restoreSession();
    expect(notRestored()).toEqual([]);
  });
});

describe('snapshot actions', () => {
  const tab: Tab = { id: 't1', title: 'T', type: 'sql_query', connectionId: 'c1', database: 'db', content: 'SELECT 1' };

  it.each([
    ['switched off: nothing is sent', { enableSnapshots: 'false' }, null],
    ['count limit on, days off', { enableSnapshots: 'true', snapshotRetentionLimit: '5' }, { limit: 5, limitDays: null }],
    [
      'count off, days on',
      { enableSnapshots: 'true', enableSnapshotLimitCount: 'false', enableSnapshotLimitDays: 'true', snapshotRetentionDays: '3' },
      { limit: null, limitDays: 3 },
    ],
  ])('saveSnapshot, %s', async (_name, stored, expected) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    const session = start();
    useTabsStore().addTab({ ...tab });
    await session.saveSnapshot();
    const calls = shell.callsOf('save_snapshot');
    if (expected === null) expect(calls).toEqual([]);
    else expect(calls).toEqual([{ tabId: 't1', connectionId: 'c1', database: 'db', schema: null, content: 'SELECT 1', ...expected }]);
  });

  it('a snapshot asked for while snapshots are off says so; the one after a save stays silent', async () => {
    localStorage.setItem('enableSnapshots', 'false');
    const session = start();
    useTabsStore().addTab({ ...tab });
    await session.saveSnapshot();
    expect(useUiStore().toasts).toEqual([]);
    await session.saveSnapshot({ asked: true });
    expect(shell.callsOf('save_snapshot')).toEqual([]);
    expect(useUiStore().toasts.map((t) => [t.type, t.message])).toEqual([
      ['info', 'Snapshots are off: turn on "Enable Intelligent Snapshots" in Settings, Session & History'],
    ]);
  });

  it('a switch changed in another window holds here at once', async () => {
    const session = start();
    useTabsStore().addTab({ ...tab });
    const fromOtherWindow = (key: string, value: string) => {
      localStorage.setItem(key, value);
      window.dispatchEvent(new StorageEvent('storage', { key, newValue: value, storageArea: localStorage }));
    };
    fromOtherWindow('enableSnapshots', 'true');
    fromOtherWindow('snapshotRetentionLimit', '9');
    await session.saveSnapshot({ asked: true });
    expect(shell.callsOf('save_snapshot')).toMatchObject([{ tabId: 't1', limit: 9, limitDays: null }]);
    fromOtherWindow('enableSnapshots', 'false');
    expect(session.enableSnapshots).toBe(false);
    // A key of no switch leaves them as they are.
    session.snapshotRetentionLimit = '';
    fromOtherWindow('theme', 'light');
    expect(session.snapshotRetentionLimit).toBe('');
  });

  it('getSnapshots fills the context of an open tab, and sends "" and nulls for a tab that is not open', async () => {
    const session = start();
    useTabsStore().addTab({ ...tab, schema: 'sc' });
    await session.getSnapshots('t1');
    await session.getSnapshots('gone');
    expect(shell.callsOf('get_snapshots')).toEqual([
      { tabId: 't1', connectionId: 'c1', database: 'db', schema: 'sc' },
      { tabId: 'gone', connectionId: '', database: null, schema: null },
    ]);
  });

  it('a failing listing answers an empty list', async () => {
    const session = start('main', {
      get_snapshots: () => {
        throw 'boom';
      },
    });
    expect(await session.getSnapshots('t1', 'c1')).toEqual([]);
  });
});

describe('saving scripts', () => {
  it('an opened script is written back to its own file', async () => {
    start('main', { save_script: (a) => ({ name: a.name, path: a.path, createdAt: '', modifiedAt: '' }) });
    const t: Tab = { id: 'f', title: 'report', type: 'sql_query', connectionId: 'c1', filePath: '/scripts/c1/report.sql', isDirty: true };
    await useScriptsStore().saveTabScript(t, 'SELECT 9');
    expect(shell.callsOf('save_script')).toEqual([
      { connectionId: 'c1', name: 'report', content: 'SELECT 9', database: null, schema: null, path: '/scripts/c1/report.sql' },
    ]);
    expect(t.isDirty).toBe(false);
  });

  it.each([
    ['the user agrees: it is sent again with overwrite', true, 2],
    ['the user declines: nothing more is sent and the tab stays changed', false, 1],
  ])('a new name that exists, %s', async (_name, agree, calls) => {
    start('main', {
      save_script: (a) => {
        if (!a.overwrite) throw 'Script already exists';
        return { name: a.name, path: '/scripts/c1/old.sql', createdAt: '', modifiedAt: '' };
      },
    });
    const ask = vi.spyOn(window, 'confirm').mockReturnValue(agree);
    const t: Tab = { id: 'n', title: 'Query 1', type: 'sql_query', connectionId: 'c1', isDirty: true };
    const info = await useScriptsStore().saveTabScript(t, 'SELECT 1', 'old');
    expect(ask).toHaveBeenCalledTimes(1);
    expect(shell.callsOf('save_script').length).toBe(calls);
    if (agree) {
      expect(shell.callsOf('save_script')[1]).toMatchObject({ name: 'old', overwrite: true, path: null });
      expect(t).toMatchObject({ filePath: '/scripts/c1/old.sql', isDirty: false });
    } else {
      expect(info).toBeNull();
      expect(t.isDirty).toBe(true);
    }
    ask.mockRestore();
  });
});
