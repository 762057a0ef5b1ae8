// The table list views through the real stores and a fake shell: the list picked
// for each connection kind, filtering, selection, the context menu, opening
// tables, import/export and the destructive actions with their confirmations.

import { mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import TableList from '@/components/TableList.vue';
import TableContextMenu from '@/components/tablelists/TableContextMenu.vue';
import { useConnectionsStore } from '@/stores/connections';
import { tableDataTabId, useTabsStore } from '@/stores/tabs';
import { useUiStore } from '@/stores/ui';
import type { DbType, QueryResult } from '@/types';
import { flush, installFakeShell, removeFakeShell, type FakeShell } from '../fakeShell';

let shell: FakeShell;
let listAnswer: QueryResult;

function result(columns: string[], rows: Record<string, unknown>[]): QueryResult {
  return {
    columns,
    columnTypes: columns.map(() => 'text'),
    rows: rows as QueryResult['rows'],
    affectedRows: 0,
    executionTimeMs: 1,
    primaryKeys: [],
  };
}

const MYSQL_COLUMNS = ['Name', 'Engine', 'Rows', 'Data Length', 'Auto Increment', 'Modified At', 'Collation', 'Comment'];
const mysqlRow = (name: string, extra: Record<string, unknown> = {}) => ({
  Name: name,
  Engine: 'InnoDB',
  Rows: 1234,
  'Data Length': 16384,
  'Auto Increment': null,
  'Modified At': null,
  Collation: 'utf8mb4_general_ci',
  Comment: '',
  ...extra,
});

beforeEach(() => {
  listAnswer = result(MYSQL_COLUMNS, [mysqlRow('Orders'), mysqlRow('orders_archive'), mysqlRow('users')]);
  shell = installFakeShell({
    connect: () => ({ serverVersion: '10.11' }),
    save_connection: () => null,
    get_objects: () => [],
    get_table_list: () => listAnswer,
    execute_query: () => result([], []),
    get_table_definition: () => ({
      name: 't',
      columns: [{ name: 'id', dataType: 'int', isNullable: false, isPrimaryKey: true, isAutoIncrement: true }],
    }),
    open_import: () => null,
    open_export: () => null,
    open_export_multi: () => null,
  });
  setActivePinia(createPinia());
  const conns = useConnectionsStore();
  conns.connections = (['mySQL', 'postgreSQL', 'sqlite', 'sqlServer', 'mongoDB', 'oracle'] as DbType[]).map((t) => ({
    id: `c-${t}`,
    name: `Conn ${t}`,
    dbType: t,
    host: 'h',
    port: 0,
    user: '',
  }));
});
afterEach(() => {
  removeFakeShell();
  document.body.innerHTML = '';
});

async function openList(dbType: DbType | 'none', catalog: string | undefined = 'shop', schema?: string): Promise<VueWrapper> {
  const tabs = useTabsStore();
  tabs.addTab({
    id: 'tl',
    title: 'List',
    type: 'table_list',
    connectionId: dbType === 'none' ? 'gone' : `c-${dbType}`,
    database: catalog,
    schema,
    metadata: { catalog, schema },
  });
  const w = mount(TableList, { props: { tabId: 'tl' }, attachTo: document.body });
  await flush();
  await flush();
  return w;
}

const headers = (w: VueWrapper) => w.findAll('th').map((t) => t.text());
const rows = (w: VueWrapper) => w.findAll('tr.tl-row');
const row = (w: VueWrapper, name: string) => w.find(`tr.tl-row[data-table="${name}"]`);
const button = (w: VueWrapper, action: string) => w.find(`[data-action="${action}"]`);
const disabled = (w: VueWrapper, action: string) => (button(w, action).element as HTMLButtonElement).disabled;
const footer = (w: VueWrapper) => w.find('[data-test="table-list-footer"]').text();
const menuItem = (action: string) => document.body.querySelector<HTMLElement>(`[data-test="table-context-menu"] [data-action="${action}"]`);
const statements = () => shell.callsOf('execute_query').map((a) => a.query);

async function confirmDialog() {
  const ui = useUiStore();
  expect(ui.confirmState.show).toBe(true);
  await ui.confirmState.onConfirm?.();
  await flush();
}

describe('TableList picks the list of the connection kind', () => {
  it.each([
    ['mySQL', 'mySQL', ['Name', 'Engine', 'Rows', 'Size', 'Modified', 'Collation', 'Comment']],
    ['postgreSQL', 'postgreSQL', ['Name', 'Rows', 'Comment']],
    ['sqlite', 'sqlite', ['Name', 'Type']],
    ['sqlServer', 'sqlServer', ['Name', 'Schema', 'Type']],
    ['oracle', 'generic', MYSQL_COLUMNS],
    ['none', 'generic', MYSQL_COLUMNS],
  ] as const)('%s -> %s', async (dbType, kind, heads) => {
    const w = await openList(dbType);
    expect(w.find('[data-test="table-list"]').attributes('data-kind')).toBe(kind);
    expect(headers(w)).toEqual(heads);
    expect(rows(w).length).toBe(3);
  });

  it('a MongoDB connection gets the generic list with the single column Name', async () => {
    listAnswer = result(['Name'], [{ Name: 'users' }, { Name: 'events' }]);
    const w = await openList('mongoDB', 'app');
    expect(w.find('[data-test="table-list"]').attributes('data-kind')).toBe('generic');
    expect(headers(w)).toEqual(['Name']);
    expect(rows(w).map((r) => r.text())).toEqual(['users', 'events']);
    expect(w.find('[data-test="connection-name"]').text()).toBe('Conn mongoDB');
  });

  it('loads with the tab catalog and schema and shows the cells of the MySQL list', async () => {
    listAnswer = result(MYSQL_COLUMNS, [mysqlRow('big', { Engine: 'MyISAM', Rows: null, 'Data Length': 1048577, Comment: 'hot' })]);
    const w = await openList('mySQL');
    expect(shell.callsOf('get_table_list')).toEqual([{ id: 'c-mySQL', catalog: 'shop', schema: null, sessionKey: 'tl' }]);
    const cells = w.findAll('tr.tl-row td').map((c) => c.text());
    expect(cells).toEqual(['big', 'MyISAM', '', '1.00 MB', '', 'utf8mb4_general_ci', 'hot']);
    expect(w.find('.tl-badge').attributes('style')).toMatch(/#f59e0b|rgb\(245, 158, 11\)/);
    expect(w.find('[data-test="connection-location"]').text()).toBe('shop');
  });

  it('shows the load error and loads again on Refresh', async () => {
    shell.handlers.get_table_list = () => {
      throw 'Not connected';
    };
    const w = await openList('mySQL');
    expect(w.find('[data-test="table-list-error"]').text()).toContain('Not connected');
    shell.handlers.get_table_list = () => listAnswer;
    await button(w, 'retry').trigger('click');
    await flush();
    expect(rows(w).length).toBe(3);
  });

  it('SQLite: "table" for an empty type, the name alone in the toolbar', async () => {
    listAnswer = result(
      ['Name', 'Type'],
      [
        { Name: 'a', Type: '' },
        { Name: 'v', Type: 'view' },
      ],
    );
    const w = await openList('sqlite', undefined, 'main');
    expect(w.findAll('.tl-badge').map((b) => b.text())).toEqual(['table', 'view']);
    expect(w.find('[data-test="connection-location"]').exists()).toBe(false);
  });
});

describe('filter and selection', () => {
  it('filters by name in lower case and says so in the footer', async () => {
    const w = await openList('mySQL');
    expect(footer(w)).toBe('3 tables');
    await w.find('[data-test="table-filter"]').setValue('ord');
    expect(rows(w).map((r) => r.attributes('data-table'))).toEqual(['Orders', 'orders_archive']);
    expect(footer(w)).toBe('2 tables (filtered)');
  });

  it('click selects one, Ctrl/Meta-click toggles, and the buttons follow the selection', async () => {
    const w = await openList('mySQL');
    const selectionButtons = [
      'edit-selected',
      'import-selected',
      'export-selected',
      'truncate-selected',
      'empty-selected',
      'drop-selected',
    ];
    expect(selectionButtons.map((a) => disabled(w, a))).toEqual(selectionButtons.map(() => true));

    await row(w, 'Orders').trigger('click');
    await row(w, 'users').trigger('click');
    expect(w.findAll('tr.selected').map((r) => r.attributes('data-table'))).toEqual(['users']);
    expect(selectionButtons.map((a) => disabled(w, a))).toEqual(selectionButtons.map(() => false));

    await row(w, 'Orders').trigger('click', { ctrlKey: true });
    expect(footer(w)).toBe('3 tables · 2 selected');
    // Edit and Import need exactly one table.
    expect([disabled(w, 'edit-selected'), disabled(w, 'import-selected'), disabled(w, 'export-selected')]).toEqual([true, true, false]);

    await row(w, 'users').trigger('click', { metaKey: true });
    await row(w, 'Orders').trigger('click', { ctrlKey: true });
    expect(w.findAll('tr.selected').length).toBe(0);
    expect(selectionButtons.map((a) => disabled(w, a))).toEqual(selectionButtons.map(() => true));
  });

  it('right click outside the selection selects that row alone; inside it keeps the selection', async () => {
    const w = await openList('mySQL');
    await row(w, 'Orders').trigger('click');
    await row(w, 'users').trigger('click', { ctrlKey: true });
    await row(w, 'users').trigger('contextmenu', { clientX: 10, clientY: 10 });
    await flush();
    expect(footer(w)).toContain('2 selected');
    expect(w.find('tr.context-row').attributes('data-table')).toBe('users');
    expect(menuItem('drop')).not.toBeNull();

    await row(w, 'orders_archive').trigger('contextmenu', { clientX: 10, clientY: 10 });
    await flush();
    expect(w.findAll('tr.selected').map((r) => r.attributes('data-table'))).toEqual(['orders_archive']);

    // A click elsewhere closes the menu and clears the context row.
    window.dispatchEvent(new Event('click'));
    await flush();
    expect(document.body.querySelector('[data-test="table-context-menu"]')).toBeNull();
    expect(w.find('tr.context-row').exists()).toBe(false);
  });

  it('a reload clears the selection', async () => {
    const w = await openList('mySQL');
    await row(w, 'Orders').trigger('click');
    await button(w, 'refresh').trigger('click');
    await flush();
    expect(footer(w)).toBe('3 tables');
    expect(shell.callsOf('get_table_list').length).toBe(2);
  });
});

describe('opening tables', () => {
  it('double click opens the table data tab with the list catalog and schema', async () => {
    const w = await openList('postgreSQL', 'db', 'public');
    await row(w, 'users').trigger('dblclick');
    const tabs = useTabsStore();
    const t = tabs.activeTab!;
    expect(t).toMatchObject({
      id: tableDataTabId('c-postgreSQL', 'users', 'db', 'public'),
      title: 'users',
      type: 'table_data',
      connectionId: 'c-postgreSQL',
      database: 'db',
      schema: 'public',
      metadata: { tableName: 'users', catalog: 'db', schema: 'public' },
      pagination: { page: 1, pageSize: 1000 },
    });
    // A second double click activates the same tab.
    tabs.activateTab('tl');
    await row(w, 'users').trigger('dblclick');
    expect(tabs.tabs.filter((x) => x.type === 'table_data').length).toBe(1);
  });

  it('menu: view structure and edit open the table editor; toolbar edit the selected table', async () => {
    const w = await openList('mySQL');
    await row(w, 'users').trigger('contextmenu', { clientX: 5, clientY: 5 });
    await flush();
    menuItem('view-structure')!.click();
    await flush();
    const tabs = useTabsStore();
    expect(tabs.activeTab).toMatchObject({
      type: 'table_structure',
      title: 'Edit: users',
      metadata: { tableName: 'users', catalog: 'shop' },
    });
    expect(document.body.querySelector('[data-test="table-context-menu"]')).toBeNull();

    tabs.activateTab('tl');
    await row(w, 'Orders').trigger('click');
    await button(w, 'edit-selected').trigger('click');
    expect(tabs.activeTab?.title).toBe('Edit: Orders');
  });

  it('menu: View Last Page opens the data tab and pages to the end of the counted rows', async () => {
    shell.handlers.execute_query = (a) =>
      String(a.query).startsWith('SELECT COUNT(*)') ? result(['total'], [{ total: 2500 }]) : result([], []);
    const w = await openList('mySQL');
    await row(w, 'users').trigger('contextmenu', { clientX: 5, clientY: 5 });
    await flush();
    menuItem('view-last')!.click();
    for (let i = 0; i < 5; i++) await flush();
    const t = useTabsStore().activeTab!;
    expect(t).toMatchObject({ type: 'table_data', metadata: { tableName: 'users' }, pagination: { page: 3, pageSize: 1000, total: 2500 } });
    expect(statements()).toContain('SELECT * FROM `shop`.`users` LIMIT 1000 OFFSET 2000');
    expect(document.body.querySelector('[data-test="table-context-menu"]')).toBeNull();
  });

  it('menu: a query template opens an SQL tab', async () => {
    const w = await openList('mySQL');
    await row(w, 'users').trigger('contextmenu', { clientX: 5, clientY: 5 });
    await flush();
    menuItem('query')!.dispatchEvent(new Event('mouseenter'));
    await flush();
    menuItem('query-update')!.click();
    await flush();
    await flush();
    expect(useTabsStore().activeTab).toMatchObject({
      type: 'sql_query',
      title: 'UPDATE: users',
      content: 'UPDATE `shop`.`users` \nSET \nWHERE `id` = ?;',
    });
    expect(shell.callsOf('get_table_definition')).toEqual([
      { id: 'c-mySQL', tableName: 'users', catalog: 'shop', schema: null, sessionKey: 'tl' },
    ]);
  });

  it('import and export send the table names with the catalog and schema', async () => {
    const w = await openList('mySQL');
    await row(w, 'users').trigger('click');
    await button(w, 'import-selected').trigger('click');
    await button(w, 'export-selected').trigger('click');
    await row(w, 'Orders').trigger('click', { ctrlKey: true });
    await button(w, 'export-selected').trigger('click');
    await flush();
    expect(shell.callsOf('open_import')).toEqual([{ connectionId: 'c-mySQL', catalog: 'shop', schema: null, tableName: 'users' }]);
    expect(shell.callsOf('open_export')).toEqual([
      { connectionId: 'c-mySQL', sourceType: 'table', sourceName: 'users', catalog: 'shop', schema: null },
    ]);
    expect(shell.callsOf('open_export_multi')).toEqual([
      { connectionId: 'c-mySQL', sourceTables: ['users', 'Orders'], catalog: 'shop', schema: null },
    ]);
  });
});

describe('empty, truncate and drop', () => {
  it('menu drop: confirm with the escaped name, the quoted statement, toast, tree and list reloaded', async () => {
    const evil = 'x`<b>';
    listAnswer = result(MYSQL_COLUMNS, [mysqlRow(evil), mysqlRow('users')]);
    const w = await openList('mySQL');
    await row(w, evil).trigger('contextmenu', { clientX: 5, clientY: 5 });
    await flush();
    menuItem('drop')!.click();
    await flush();
    const ui = useUiStore();
    expect(ui.confirmState).toMatchObject({
      title: 'Drop Table',
      type: 'danger',
      message: 'Are you sure you want to DROP table <strong class="confirm-name">x`&lt;b&gt;</strong>? THIS CANNOT BE UNDONE.',
    });
    // The menu closes as soon as the confirmation is shown.
    expect(document.body.querySelector('[data-test="table-context-menu"]')).toBeNull();
    const objectsBefore = shell.callsOf('get_objects').length;
    await confirmDialog();
    expect(statements()).toEqual(['DROP TABLE `shop`.`x``<b>`']);
    // On the list tab's own session, the one whose listing showed the table.
    expect(shell.callsOf('execute_query')[0]).toMatchObject({ tableName: null, database: null, schema: null, sessionKey: 'tl' });
    expect(ui.toasts.map((t) => [t.message, t.type])).toContainEqual(['Table "x`<b>" dropped.', 'success']);
    expect(shell.callsOf('get_objects').length).toBe(objectsBefore + 1);
    expect(shell.callsOf('get_table_list').length).toBe(2);
  });

  it.each([
    ['empty-selected', 'Empty Tables', 'Delete ALL rows from 2 tables?', 'DELETE FROM', '2 table(s) emptied.'],
    ['truncate-selected', 'Truncate Tables', 'Truncate 2 tables?', 'TRUNCATE TABLE', '2 table(s) truncated.'],
  ] as const)('toolbar %s runs every selected table in selection order', async (action, title, message, verb, toast) => {
    const w = await openList('mySQL');
    await row(w, 'users').trigger('click');
    await row(w, 'Orders').trigger('click', { ctrlKey: true });
    await button(w, action).trigger('click');
    expect(useUiStore().confirmState).toMatchObject({ title, type: 'warning', message });
    await confirmDialog();
    expect(statements()).toEqual([`${verb} \`shop\`.\`users\``, `${verb} \`shop\`.\`Orders\``]);
    expect(useUiStore().toasts.map((t) => t.message)).toEqual([toast]);
    expect(shell.callsOf('get_table_list').length).toBe(2);
  });

  it('cancelling the dialog runs nothing', async () => {
    const w = await openList('mySQL');
    await row(w, 'users').trigger('click');
    await button(w, 'drop-selected').trigger('click');
    useUiStore().confirmState.show = false;
    await flush();
    expect(statements()).toEqual([]);
  });

  it('a failing statement stops the sequence: one error toast, no success toast', async () => {
    shell.handlers.execute_query = (a) => {
      if (String(a.query).includes('orders_archive')) throw 'Cannot drop table: referenced by a foreign key';
      return result([], []);
    };
    const w = await openList('mySQL');
    for (const n of ['Orders', 'orders_archive', 'users']) await row(w, n).trigger('click', { ctrlKey: true });
    await button(w, 'drop-selected').trigger('click');
    expect(useUiStore().confirmState.message).toBe(
      'Drop <strong class="confirm-name">3 tables</strong><br><span class="confirm-name-list">Orders, orders_archive, users</span>? THIS CANNOT BE UNDONE.',
    );
    await confirmDialog();
    expect(statements()).toEqual(['DROP TABLE `shop`.`Orders`', 'DROP TABLE `shop`.`orders_archive`']);
    expect(useUiStore().toasts.map((t) => [t.message, t.type])).toEqual([['Cannot drop table: referenced by a foreign key', 'error']]);
    // The first table is gone: the list is loaded again so it does not show it.
    expect(shell.callsOf('get_table_list').length).toBe(2);
  });

  it('a failure on the first table leaves the list as it was', async () => {
    shell.handlers.execute_query = () => {
      throw 'denied';
    };
    const w = await openList('mySQL');
    await row(w, 'users').trigger('contextmenu', { clientX: 5, clientY: 5 });
    await flush();
    menuItem('empty')!.click();
    expect(useUiStore().confirmState).toMatchObject({ title: 'Empty Table', type: 'warning' });
    await confirmDialog();
    expect(useUiStore().toasts.map((t) => [t.message, t.type])).toEqual([['denied', 'error']]);
    expect(shell.callsOf('get_table_list').length).toBe(1);
  });
});

describe('after DDL elsewhere in the window', () => {
  it("a new object list of its connection reloads the list; another connection's does not", async () => {
    const w = await openList('mySQL');
    const conns = useConnectionsStore();
    // Opening the list connected the connection, which read its objects.
    expect(conns.connectionObjects.has('c-mySQL')).toBe(true);
    expect(shell.callsOf('get_table_list').length).toBe(1);
    listAnswer = result(MYSQL_COLUMNS, [mysqlRow('Orders'), mysqlRow('gadgets')]);
    // What the table editor and a script run do after their DDL.
    await conns.refreshObjects('c-mySQL');
    await flush();
    await flush();
    expect(shell.callsOf('get_table_list').length).toBe(2);
    expect(row(w, 'gadgets').exists()).toBe(true);
    await conns.refreshObjects('c-postgreSQL');
    await flush();
    expect(shell.callsOf('get_table_list').length).toBe(2);
  });
});

describe('TableContextMenu placement', () => {
  // [menu width, menu height, pointer x, pointer y, left, top]; the window is innerWidth x innerHeight.
  const W = () => window.innerWidth;
  const H = () => window.innerHeight;
  it.each([
    ['inside', 200, 300, () => 100, () => 100, () => 100, () => 100],
    [
      'past the right and bottom edges: left of and above the pointer',
      200,
      300,
      () => W() - 10,
      () => H() - 10,
      () => W() - 210,
      () => H() - 310,
    ],
    ['a menu wider than the room on both sides stops at 0', 800, 300, () => 300, () => 50, () => 0, () => 50],
  ])('%s', async (_name, mw, mh, x, y, left, top) => {
    const proto = HTMLElement.prototype;
    const ow = Object.getOwnPropertyDescriptor(proto, 'offsetWidth')!;
    const oh = Object.getOwnPropertyDescriptor(proto, 'offsetHeight')!;
    Object.defineProperty(proto, 'offsetWidth', { configurable: true, get: () => mw });
    Object.defineProperty(proto, 'offsetHeight', { configurable: true, get: () => mh });
    try {
      const w = mount(TableContextMenu, { props: { visible: true, x: x(), y: y() }, attachTo: document.body });
      await flush();
      const el = document.body.querySelector<HTMLElement>('[data-test="table-context-menu"]')!;
      expect(el.classList.contains('placed')).toBe(true);
      expect([el.style.left, el.style.top]).toEqual([`${left()}px`, `${top()}px`]);
      w.unmount();
    } finally {
      Object.defineProperty(proto, 'offsetWidth', ow);
      Object.defineProperty(proto, 'offsetHeight', oh);
    }
  });
});
