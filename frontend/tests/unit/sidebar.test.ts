import { mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { createMemoryHistory } from 'vue-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import App from '@/App.vue';
import { createAppRouter } from '@/router';
import { useConnectionsStore } from '@/stores/connections';
import { useTabsStore } from '@/stores/tabs';
import type { DbType } from '@/types';
import { flush, installFakeShell, removeFakeShell, type FakeShell } from './fakeShell';

// The workspace hosts the code editor, which a canvas-less DOM cannot run.
vi.mock('@/editor/monaco', () => import('./editor/fakeMonaco'));

const EVIL = '<img src=x onerror=alert(1)>';
let shell: FakeShell;
let wrapper: VueWrapper;

async function mountMain(dbType: DbType, tables: { name: string; catalog?: string; schema?: string; objectType?: string }[]) {
  shell = installFakeShell({
    get_connections: () => [{ id: 'c1', name: 'Local', dbType, host: '/tmp/x.db', port: 0, user: '' }],
    connect: () => ({ serverVersion: '' }),
    get_objects: () => tables.map((t) => ({ objectType: 'table', ...t })),
    execute_query: () => ({ columns: [], columnTypes: [], rows: [], affectedRows: 0, executionTimeMs: 0, primaryKeys: [] }),
    load_session: () => null,
  });
  const pinia = createPinia();
  setActivePinia(pinia);
  const router = createAppRouter(createMemoryHistory());
  await router.push('/');
  await router.isReady();
  wrapper = mount(App, { global: { plugins: [pinia, router] }, attachTo: document.body });
  for (let i = 0; i < 5; i++) await flush();
  await wrapper.find('[data-connection="Local"]').trigger('click');
  for (let i = 0; i < 5; i++) await flush();
}

async function openTableMenu(name: string) {
  // Expand every node on the way down, then right-click the table.
  const node = () => wrapper.findAll('.tree-row').filter((r) => r.attributes('data-node') === name);
  for (let guard = 0; guard < 5 && node().length === 0; guard++) {
    for (const row of wrapper.findAll('.tree-row')) {
      if (row.find('.chev').exists() && !row.element.nextElementSibling) await row.trigger('click');
    }
    await flush();
  }
  await node()[0].trigger('contextmenu', { clientX: 10, clientY: 10 });
  await flush();
}

async function menuAction(action: string) {
  (document.querySelector(`[data-action="${action}"]`) as HTMLElement).click();
  await flush();
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  wrapper?.unmount();
  removeFakeShell();
  document.body.innerHTML = '';
});

describe('header', () => {
  it('shows the release version of this build', async () => {
    await mountMain('sqlite', []);
    const pkg = (await import('../../package.json')).default as { version: string };
    expect(pkg.version).toBe('0.5.1');
    expect(wrapper.text()).toContain('Tarnwick');
    expect(wrapper.text()).toContain('v0.5.1');
  });
});

describe('table statements from the object menu', () => {
  it('a table named like markup is shown as text in the drop confirmation', async () => {
    await mountMain('sqlite', [{ name: EVIL }]);
    await openTableMenu(EVIL);
    await menuAction('drop');
    const body = document.querySelector('.confirm-body p')!;
    expect(body.querySelector('img')).toBeNull();
    expect(body.querySelector('.confirm-name')!.textContent).toBe(EVIL);
    expect(body.textContent).toBe(
      `Are you sure you want to DROP table "${EVIL}"? THIS CANNOT BE UNDONE AND WILL REMOVE THE TABLE STRUCTURE.`,
    );
    expect(document.querySelector('.confirm-card')!.classList.contains('confirm-danger')).toBe(true);
  });

  it.each([
    ['mySQL', 'empty', 'we`ird', 'shop', undefined, 'DELETE FROM `shop`.`we``ird`'],
    ['postgreSQL', 'truncate', 'a"b', 'db', 'public', 'TRUNCATE TABLE "db"."public"."a""b"'],
    ['sqlServer', 'drop', 'x]y', 'db', 'dbo', 'DROP TABLE [db].[dbo].[x]]y]'],
    ['sqlite', 'drop', 'plain', undefined, undefined, 'DROP TABLE "plain"'],
    // SQLite has no TRUNCATE: the table lists' mapping empties the table instead.
    ['sqlite', 'truncate', 'plain', undefined, undefined, 'DELETE FROM "plain"'],
    ['mySQL', 'truncate', 'big', 'shop', undefined, 'TRUNCATE TABLE `shop`.`big`'],
  ] as const)(
    '%s %s of %s runs the quoted statement and refreshes the objects',
    async (dbType, action, name, catalog, schema, statement) => {
      await mountMain(dbType, [{ name, catalog, schema }]);
      await openTableMenu(name);
      await menuAction(action);
      (document.querySelector('.confirm-ok') as HTMLElement).click();
      for (let i = 0; i < 4; i++) await flush();
      expect(shell.callsOf('execute_query')).toEqual([{ id: 'c1', query: statement, tableName: null, database: null, schema: null }]);
      expect(shell.callsOf('get_objects').length).toBe(2);
    },
  );

  it('declining the confirmation runs nothing', async () => {
    await mountMain('sqlite', [{ name: 't' }]);
    await openTableMenu('t');
    await menuAction('empty');
    (document.querySelector('.confirm-cancel') as HTMLElement).click();
    await flush();
    expect(shell.callsOf('execute_query')).toEqual([]);
  });
});

describe('import and export from the object menu', () => {
  it.each([
    ['Tables', 'import-data', 'open_import', { connectionId: 'c1', catalog: 'shop', schema: null, tableName: null }],
    ['Order Details', 'import', 'open_import', { connectionId: 'c1', catalog: 'shop', schema: null, tableName: 'Order Details' }],
    [
      'Order Details',
      'export',
      'open_export',
      { connectionId: 'c1', sourceType: 'table', sourceName: 'Order Details', catalog: 'shop', schema: null },
    ],
  ] as const)("%s: %s opens its window with the node's context", async (node, action, command, args) => {
    await mountMain('mySQL', [{ name: 'Order Details', catalog: 'shop' }]);
    shell.handlers.open_import = () => null;
    shell.handlers.open_export = () => null;
    await openTableMenu(node);
    await menuAction(action);
    expect(shell.callsOf(command)).toEqual([args]);
  });
});

// A MongoDB database files its collections under "Collections", and one
// without collections is a node with nothing below it to right-click.
describe('refreshing the tree from the object menu', () => {
  const mongoObjects = [
    { name: 'empty_db', catalog: 'empty_db', objectType: 'database' },
    { name: 'users', catalog: 'shop', objectType: 'collection' },
  ];

  it.each(['empty_db', 'Collections'])('%s offers Refresh, which reads the objects again', async (node) => {
    await mountMain('mongoDB', mongoObjects);
    await openTableMenu(node);
    await menuAction('refresh');
    expect(shell.callsOf('get_objects').length).toBe(2);
  });

  it('a connection without any object offers Refresh on its "No objects found", and nothing else there', async () => {
    await mountMain('mongoDB', []);
    const note = wrapper.find('[data-test="no-objects"]');
    expect(note.text()).toBe('No objects found');
    await note.trigger('contextmenu', { clientX: 10, clientY: 10 });
    await flush();
    expect([...document.querySelectorAll('.side-menu .menu-entry')].map((e) => e.textContent?.trim())).toEqual(['Refresh']);
    shell.handlers.get_objects = () => [{ name: 'users', catalog: 'shop', objectType: 'collection' }];
    await menuAction('refresh');
    for (let i = 0; i < 3; i++) await flush();
    expect(shell.callsOf('get_objects').length).toBe(2);
    expect(wrapper.find('[data-test="no-objects"]').exists()).toBe(false);
  });

  it('a database with collections has its Refresh on "Collections" only', async () => {
    await mountMain('mongoDB', mongoObjects);
    await openTableMenu('shop');
    expect(document.querySelector('.side-menu')!.textContent).toContain('New Script');
    expect(document.querySelector('[data-action="refresh"]')).toBeNull();
  });
});

describe('opening objects from the tree', () => {
  it('the same table name in two databases opens two tabs', async () => {
    await mountMain('mySQL', [
      { name: 'users', catalog: 'db1' },
      { name: 'users', catalog: 'db2' },
    ]);
    for (let guard = 0; guard < 4; guard++) {
      for (const row of wrapper.findAll('.tree-row'))
        if (row.find('.chev').exists() && !row.element.nextElementSibling) await row.trigger('click');
      await flush();
    }
    const users = wrapper.findAll('[data-node="users"]');
    expect(users.length).toBe(2);
    await users[0].trigger('click');
    await users[1].trigger('click');
    await users[0].trigger('click');
    const tabs = useTabsStore();
    const data = tabs.tabs.filter((t) => t.type === 'table_data');
    expect(data.map((t) => t.metadata!.catalog)).toEqual(['db1', 'db2']);
    expect(tabs.activeTab!.metadata!.catalog).toBe('db1');
    expect(useConnectionsStore().activeDatabase).toBe('db1');
  });
});

describe('the connection filter', () => {
  const expandedNodes = () =>
    wrapper
      .findAll('.tree-row')
      .filter((r) => !!r.element.nextElementSibling)
      .map((r) => r.attributes('data-node'));

  it('hiding and showing a connection again keeps its expanded nodes and its quick find', async () => {
    await mountMain('mySQL', [
      { name: 'users', catalog: 'db1' },
      { name: 'orders', catalog: 'db2' },
    ]);
    // Open db1 and its Tables; db2 stays closed.
    await wrapper.find('.tree-row[data-node="db1"]').trigger('click');
    await flush();
    await wrapper.find('.tree-row[data-node="Tables"]').trigger('click');
    await flush();
    await wrapper.find('.quick-find').setValue('u');
    expect(expandedNodes()).toEqual(['db1', 'Tables']);
    const filter = wrapper.find('.filter-input');
    await filter.setValue('no such connection');
    await flush();
    expect(wrapper.find('[data-connection="Local"]').exists()).toBe(false);
    await filter.setValue('');
    await flush();
    expect(expandedNodes()).toEqual(['db1', 'Tables']);
    expect(wrapper.find('[data-node="users"]').exists()).toBe(true);
    expect((wrapper.find('.quick-find').element as HTMLInputElement).value).toBe('u');
  });
});
