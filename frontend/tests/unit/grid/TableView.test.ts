// The table data view on fake store data: when it runs the tab, the toolbar's
// connection details and actions, the detached banner and the narrow layouts.
import { mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import TableView from '@/components/TableView.vue';
import { useConnectionsStore } from '@/stores/connections';
import { useQueryStore } from '@/stores/query';
import { useTabsStore } from '@/stores/tabs';
import type { Tab } from '@/types';
import { installFakeShell, removeFakeShell, flush } from '../fakeShell';
import { resetSpies, spies } from './fakeQueryStore';
import { entryOf, people } from './gridFixtures';

vi.mock('@/stores/query', () => import('./fakeQueryStore'));
vi.mock('@/editor/monaco', () => import('./fakeMonaco'));

let wrapper: VueWrapper | null = null;

beforeEach(() => {
  setActivePinia(createPinia());
  resetSpies();
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  removeFakeShell();
});

// What the SQLite and MongoDB drivers answer at connect.
const SQLITE_REPORTED = { createTable: true, alterTable: true, routines: false, views: true, columnOrder: true };
const MONGO_REPORTED = { createTable: true, alterTable: false, routines: false, views: false, columnOrder: true };

/** Opens connection c1 (saved as `dbType`), whose driver reports `reported`. */
async function connected(dbType: 'sqlite' | 'mongoDB', reported: typeof SQLITE_REPORTED) {
  const conns = useConnectionsStore();
  if (!conns.connections.some((c) => c.id === 'c1'))
    conns.connections.push({ id: 'c1', name: 'Docs', dbType, host: 'h', port: 1, user: '', serverVersion: 'v' });
  installFakeShell({ connect: () => ({ serverVersion: 'v', capabilities: reported }), get_objects: () => [] });
  await conns.connect('c1');
}

function mountView(tab: Partial<Tab> = {}, entry?: unknown) {
  useTabsStore().tabs.push({
    id: 't1',
    title: 'people',
    type: 'table_data',
    connectionId: 'c1',
    database: 'shop',
    metadata: { tableName: 'people' },
    pagination: { page: 1, pageSize: 1000 },
    ...tab,
  });
  if (entry) (useQueryStore().queryResults as Record<string, unknown>).t1 = entry;
  wrapper = mount(TableView, { props: { tabId: 't1' }, attachTo: document.body });
  return wrapper;
}

describe('TableView', () => {
  it.each<[string, unknown, boolean]>([
    ['no entry', undefined, true],
    ['an empty entry', { loading: false, results: [], error: null, messages: [] }, true],
    ['an entry with results', entryOf(people(1)), false],
    ['a loading entry', { loading: true, results: [], error: null, messages: [] }, false],
    ['an entry with an error', { loading: false, results: [], error: 'x', messages: [] }, false],
  ])('on mount with %s: runs the tab = %s', (_n, entry, runs) => {
    mountView({}, entry);
    expect(spies.executeQueryInTab.mock.calls.length > 0).toBe(runs);
  });

  it.each<[string, Partial<Tab>, string, string | null]>([
    ['a saved, closed connection', {}, 'Shop DB', 'shop'],
    ['database and schema', { schema: 'public' }, 'Shop DB', 'shop.public'],
    ['an unknown connection id', { connectionId: 'gone' }, 'Unknown', 'shop'],
    ['no connection', { connectionId: '' }, 'No Connection', 'shop'],
  ])('toolbar with %s', (_n, tab, name, loc) => {
    useConnectionsStore().connections.push({ id: 'c1', name: 'Shop DB', dbType: 'sqlite', host: '/tmp/x.db', port: 0, user: '' });
    const w = mountView(tab, entryOf(people(1)));
    expect(w.find('[data-test="connection-name"]').text()).toBe(name);
    if (loc) expect(w.find('.tv-loc').text()).toBe(loc);
    expect(w.find('.tv-disc').text()).toBe('(Disconnected)');
  });

  it('connected: no "(Disconnected)" and no Connect', () => {
    const conns = useConnectionsStore();
    conns.connections.push({ id: 'c1', name: 'Shop DB', dbType: 'sqlite', host: '/tmp/x.db', port: 0, user: '' });
    conns.connectedIds = new Set(['c1']);
    const w = mountView({}, entryOf(people(1)));
    expect(w.find('.tv-disc').exists()).toBe(false);
    expect(w.find('[data-action="connect"]').exists()).toBe(false);
  });

  it('the buttons: reload, structure, text, templates, add row', async () => {
    await connected('sqlite', SQLITE_REPORTED);
    const w = mountView({}, entryOf(people(1)));
    await w.find('[data-action="reload"]').trigger('click');
    expect(spies.executeQueryInTab).toHaveBeenCalledWith('t1');
    await w.find('[data-action="toggle-text"]').trigger('click');
    expect(useTabsStore().tabs[0].showDetail).toBe(true);
    expect(w.find('[data-action="toggle-text"]').classes()).toContain('active');
    await w.find('[data-template="UPDATE"]').trigger('click');
    expect(spies.generateTableQuery).toHaveBeenCalledWith('c1', 'people', 'UPDATE', 'shop', undefined, 't1');
    await w.find('[data-action="add-row"]').trigger('click');
    await nextTick();
    expect(w.find('tr[data-pending="0"]').exists()).toBe(true);
    await w.find('[data-action="structure"]').trigger('click');
    const edit = useTabsStore().tabs.find((t) => t.type === 'table_structure');
    expect(edit?.metadata).toMatchObject({ tableName: 'people', catalog: 'shop' });
  });

  it.each<[string, unknown, boolean]>([
    ['a keyed table', entryOf(people(1)), true],
    ['a table without a primary key', entryOf(people(1, { primaryKeys: [] })), false],
    ['no rows read yet', undefined, false],
  ])('Add Row with %s', (_n, entry, enabled) => {
    const w = mountView({}, entry);
    expect((w.find('[data-action="add-row"]').element as HTMLButtonElement).disabled).toBe(!enabled);
  });

  it('Export results stashes the page of rows on show and opens the export window for it', async () => {
    const shell = installFakeShell({ set_export_data: () => 'stash-9', open_export: () => null });
    const page = people(3);
    const w = mountView({ content: 'SELECT * FROM "people" LIMIT 3 OFFSET 6' }, entryOf(page));
    expect(w.find('[data-action="export"]').attributes('title')).toBe('Export results');
    await w.find('[data-action="export"]').trigger('click');
    await flush();
    await flush();
    expect(shell.calls.map((c) => c.cmd)).toEqual(['set_export_data', 'open_export']);
    const stashed = shell.calls[0].args.data as { rows: unknown[]; columns: string[] };
    expect(JSON.parse(shell.calls[0].args.rowsText as string)).toEqual(page.rows);
    expect(stashed.columns).toEqual(['id', 'name', 'created', 'doc']);
    expect(shell.calls[1].args).toEqual({
      connectionId: 'c1',
      sourceType: 'current',
      sourceName: 'people',
      query: 'SELECT * FROM "people" LIMIT 3 OFFSET 6',
      isCurrent: true,
      stashId: 'stash-9',
    });
  });

  it('Export results with no rows read yet opens nothing', async () => {
    const shell = installFakeShell({ set_export_data: () => 's', open_export: () => null });
    const w = mountView({}, { loading: true, results: [], error: null, messages: [] });
    await w.find('[data-action="export"]').trigger('click');
    await flush();
    expect(shell.calls).toHaveLength(0);
  });

  it('a detached tab shows the banner and Reconnect opens the dialog', async () => {
    const w = mountView({ isDetached: true }, entryOf(people(1)));
    expect(w.find('[data-test="detached-banner"]').text()).toContain('This table view is detached.');
    expect(w.find('[data-test="table-toolbar"]').exists()).toBe(false);
    await w.find('[data-action="reconnect"]').trigger('click');
    expect(useTabsStore().showReconnectModal).toBe(true);
    expect(useTabsStore().tabToReconnect?.id).toBe('t1');
  });

  it.each([
    [1000, false, false],
    [600, true, false],
    [400, true, true],
  ])('a toolbar %i pixels wide: folded templates %s, icons only %s', async (width, folded, iconsOnly) => {
    const spy = vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(width);
    useConnectionsStore().connections.push({ id: 'c1', name: 'Shop DB', dbType: 'sqlite', host: '/tmp/x.db', port: 0, user: '' });
    const w = mountView({}, entryOf(people(1)));
    await nextTick();
    expect(w.find('.tv-actions [data-template="SELECT"]').exists()).toBe(!folded);
    expect(w.find('[data-action="generate-query"]').exists()).toBe(folded);
    expect(w.find('[data-test="connection-name"]').exists()).toBe(!iconsOnly);
    if (iconsOnly) expect(w.find('[data-action="reload"]').attributes('title')).toBe('Reload');
    if (folded) {
      await w.find('[data-action="generate-query"]').trigger('click');
      const menu = document.querySelector('[data-test="template-menu"]');
      expect(menu).not.toBeNull();
      (menu!.querySelector('[data-template="DELETE"]') as HTMLElement).click();
      await nextTick();
      expect(spies.generateTableQuery).toHaveBeenCalledWith('c1', 'people', 'DELETE', 'shop', undefined, 't1');
      expect(document.querySelector('[data-test="template-menu"]')).toBeNull();
      await w.find('[data-action="generate-query"]').trigger('click');
      document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
      await nextTick();
      expect(document.querySelector('[data-test="template-menu"]')).toBeNull();
    }
    spy.mockRestore();
  });

  it.each([
    [744, 560, false],
    [744, 800, true],
    [1200, 800, false],
  ])('a toolbar %i pixels wide whose buttons take %i: folded %s, so no button is cut off', async (width, buttons, folded) => {
    const wide = vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(width);
    const own = vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('tv-actions') ? buttons : 0;
    });
    useConnectionsStore().connections.push({
      id: 'c1',
      name: 'A rather long connection name',
      dbType: 'sqlite',
      host: '/x.db',
      port: 0,
      user: '',
    });
    const w = mountView({}, entryOf(people(1)));
    await nextTick();
    expect(w.find('.tv-actions [data-template="DELETE"]').exists()).toBe(!folded);
    expect(w.find('[data-action="generate-query"]').exists()).toBe(folded);
    // The name stays, cut with an ellipsis where it must be; its tooltip holds it whole.
    expect(w.find('[data-test="connection-name"]').text()).toBe('A rather long connection name');
    expect(w.find('.tv-names').attributes('title')).toBe('A rather long connection name (shop)');
    wide.mockRestore();
    own.mockRestore();
  });
});

describe('TableView of a MongoDB collection', () => {
  it.each<[string, string[], boolean]>([
    ['mongoDB', ['SELECT'], false],
    ['sqlite', ['SELECT', 'INSERT', 'UPDATE', 'DELETE'], true],
  ])('%s: templates %j, structure shown = %s', async (dbType, kinds, structure) => {
    await connected(dbType as 'mongoDB', dbType === 'mongoDB' ? MONGO_REPORTED : SQLITE_REPORTED);
    const w = mountView({}, entryOf(people(1)));
    expect(w.findAll('.tv-actions [data-template]').map((b) => b.attributes('data-template'))).toEqual(kinds);
    expect(w.find('[data-action="structure"]').exists()).toBe(structure);
  });
});
