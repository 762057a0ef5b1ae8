// The table editor mounted against a fake shell: opening in create and edit mode,
// dirty tracking, the column rules, the definitions sent to create_table and
// alter_table, the DDL preview and the indexes panel.

import { mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import TableEditor from '@/components/TableEditor.vue';
import { useConnectionsStore } from '@/stores/connections';
import { useTabsStore } from '@/stores/tabs';
import { useUiStore } from '@/stores/ui';
import type { Tab, TableColumn, TableDefinition } from '@/types';
import { flush, installFakeShell, removeFakeShell, type FakeShell } from '../fakeShell';

let shell: FakeShell;

const col = (name: string, extra: Partial<TableColumn> = {}): TableColumn => ({
  name,
  dataType: 'varchar',
  length: '50',
  isNullable: true,
  isPrimaryKey: false,
  isAutoIncrement: false,
  defaultValue: null,
  comment: '',
  collation: 'utf8mb4_general_ci',
  ...extra,
});

const usersDef = (): TableDefinition => ({
  name: 'users',
  catalog: 'shop',
  schema: null,
  collation: 'utf8mb4_general_ci',
  columns: [
    col('id', { dataType: 'int', length: '10', isNullable: false, isPrimaryKey: true, isAutoIncrement: true, collation: null }),
    col('email'),
  ],
});

// What a MariaDB driver answers at connect, and what PostgreSQL's differs in.
const MARIADB_REPORTED = { createTable: true, alterTable: true, routines: true, views: true, columnOrder: true };
const REPORTED: Record<string, typeof MARIADB_REPORTED> = {
  mySQL: MARIADB_REPORTED,
  postgreSQL: { ...MARIADB_REPORTED, columnOrder: false },
};

/** Opens connection c1 as the kind `dbType`, whose driver reports what that kind's does. */
async function connectAs(dbType: 'mySQL' | 'postgreSQL', reported = REPORTED[dbType]) {
  const conns = useConnectionsStore();
  conns.connections[0].dbType = dbType;
  shell.handlers.connect = () => ({ serverVersion: '8.0', capabilities: reported });
  shell.handlers.save_connection = () => null;
  await conns.connect('c1');
  shell.calls.length = 0;
}

beforeEach(async () => {
  setActivePinia(createPinia());
  shell = installFakeShell({
    get_table_definition: (a) => ({ ...usersDef(), name: a.tableName as string }),
    get_table_indexes: () => ({
      indexes: [
        { name: 'PRIMARY', indexType: 'PRIMARY', method: 'BTREE', columns: ['id'] },
        { name: 'by_mail', indexType: 'UNIQUE', method: 'BTREE', columns: ['email', 'id'] },
      ],
      foreignKeys: [
        {
          name: 'fk_org',
          columns: ['org_id'],
          referencedTable: 'orgs',
          referencedColumns: ['id'],
          onUpdate: 'CASCADE',
          onDelete: 'RESTRICT',
        },
      ],
    }),
    get_objects: () => [],
    create_table: () => null,
    alter_table: () => null,
    generate_table_sql: (a) =>
      a.oldDefinition ? `ALTER ${(a.newDefinition as TableDefinition).name}` : `CREATE ${(a.newDefinition as TableDefinition).name}`,
  });
  useConnectionsStore().connections = [{ id: 'c1', name: 'Local Maria', dbType: 'mySQL', host: 'h', port: 3306, user: 'u' }];
  await connectAs('mySQL');
});
afterEach(removeFakeShell);

async function open(tab: Partial<Tab>): Promise<{ w: VueWrapper; tab: Tab }> {
  const tabs = useTabsStore();
  tabs.addTab({ id: 't1', title: 'x', type: 'table_structure', connectionId: 'c1', ...tab } as Tab);
  const w = mount(TableEditor, { props: { tabId: 't1' }, global: { stubs: { teleport: true } } });
  await flush();
  await flush();
  return { w, tab: tabs.tabs.find((t) => t.id === 't1')! };
}
const openNew = (extra: Partial<Tab> = {}) => open({ title: 'New Table', metadata: { catalog: 'shop' }, ...extra });
const openUsers = () => open({ title: 'Edit: users', metadata: { tableName: 'users', catalog: 'shop' } });

const rows = (w: VueWrapper) => w.findAll('[data-test="column-row"]');
const field = (w: VueWrapper, i: number, f: string) => rows(w)[i].find(`[data-field="${f}"]`);
const names = (w: VueWrapper) => rows(w).map((r) => (r.find('[data-field="name"]').element as HTMLInputElement).value);
const banner = (w: VueWrapper) =>
  w.find('[data-test="error-banner"]').exists() ? w.find('[data-test="error-banner"] .error-text').text() : null;

describe('opening', () => {
  it('a new table: defaults, location from the tab, clean tab', async () => {
    const { w, tab } = await openNew();
    expect((w.find('[data-field="tableName"]').element as HTMLInputElement).value).toBe('new_table');
    expect(names(w)).toEqual(['id']);
    expect(rows(w)[0].classes()).toContain('row-new');
    expect((field(w, 0, 'isPrimaryKey').element as HTMLInputElement).checked).toBe(true);
    expect(w.find('[data-test="connection-name"]').text()).toBe('Local Maria');
    expect(w.find('[data-test="location"]').text()).toBe('shop');
    expect(w.find('[data-action="preview-alter"]').exists()).toBe(false);
    expect(tab.isDirty).toBe(false);
    expect(shell.callsOf('get_table_definition')).toEqual([]);
  });

  it('a new table without any database: no location line, unknown connection named', async () => {
    const { w } = await open({ connectionId: 'gone', metadata: {} });
    expect(w.find('[data-test="location"]').exists()).toBe(false);
    expect(w.find('[data-test="connection-name"]').text()).toBe('No Connection');
  });

  it('an existing table: read with the tab metadata, types upper-cased, collation badge, indexes', async () => {
    const { w, tab } = await openUsers();
    expect(shell.callsOf('get_table_definition')[0]).toEqual({
      id: 'c1',
      tableName: 'users',
      catalog: 'shop',
      schema: null,
      sessionKey: 't1',
    });
    expect(names(w)).toEqual(['id', 'email']);
    expect((field(w, 0, 'dataType').element as HTMLInputElement).value).toBe('INT');
    expect((field(w, 1, 'length').element as HTMLInputElement).value).toBe('50');
    expect(field(w, 1, 'collation').text()).toBe('utf8mb4_general_ci');
    expect(w.find('[data-test="collation-badge"]').text()).toContain('utf8mb4_general_ci');
    expect(shell.callsOf('get_table_indexes')).toEqual([{ id: 'c1', tableName: 'users', catalog: 'shop', schema: null, sessionKey: 't1' }]);
    expect(tab.isDirty).toBe(false);
  });

  it('a load failure shows the banner, never marks the tab and sends nothing on Save', async () => {
    shell.handlers.get_table_definition = () => {
      throw 'Not connected';
    };
    const { w, tab } = await openUsers();
    expect(banner(w)).toBe('Not connected');
    expect(shell.callsOf('get_table_indexes')).toEqual([]);
    await w.find('[data-action="add-column"]').trigger('click');
    expect(tab.isDirty).toBe(false);
    await w.find('[data-action="save"]').trigger('click');
    await flush();
    expect(banner(w)).toBe('Table name is required');
    await w.find('[data-field="tableName"]').setValue('users');
    await w.find('[data-action="save"]').trigger('click');
    await flush();
    expect(banner(w)).toMatch(/not been loaded/);
    expect(shell.callsOf('alter_table')).toEqual([]);
    await w.find('[data-action="close-error"]').trigger('click');
    expect(banner(w)).toBeNull();
  });
});

describe('dirty tracking', () => {
  it('follows the content: an edit and its undo, a focus without change, row flags', async () => {
    const { w, tab } = await openUsers();
    const name = field(w, 1, 'name');
    await name.setValue('mail');
    expect(tab.isDirty).toBe(true);
    expect(rows(w)[1].classes()).toContain('row-edited');
    await name.setValue('email');
    expect(tab.isDirty).toBe(false);

    const type = field(w, 0, 'dataType');
    await type.trigger('focus');
    expect(w.find('[data-test="type-menu"]').exists()).toBe(true);
    await type.trigger('blur');
    await new Promise((r) => setTimeout(r, 250));
    expect(w.find('[data-test="type-menu"]').exists()).toBe(false);
    expect(tab.isDirty).toBe(false);

    await field(w, 1, 'isNullable').setValue(false);
    expect(tab.isDirty).toBe(true);
    await field(w, 1, 'isNullable').setValue(true);
    expect(tab.isDirty).toBe(false);
    await w.find('[data-field="tableName"]').setValue('people');
    expect(tab.isDirty).toBe(true);
  });

  it('adding, moving and removing rows change the content', async () => {
    const { w, tab } = await openUsers();
    await w.find('[data-action="add-column"]').trigger('click');
    expect(names(w)).toEqual(['id', 'email', 'column_3']);
    expect(rows(w)[2].classes()).toContain('row-new');
    expect(tab.isDirty).toBe(true);
    await rows(w)[2].find('[data-action="remove-column"]').trigger('click');
    await w.find('.confirm-ok').trigger('click');
    expect(tab.isDirty).toBe(false);
    await rows(w)[1].find('[data-action="move-up"]').trigger('click');
    expect(names(w)).toEqual(['email', 'id']);
    expect(tab.isDirty).toBe(true);
  });
});

describe('column rules', () => {
  it.each([
    ['varchar', '255', false],
    ['SERIAL', '', true],
    ['geometry', '', false],
  ])('committing the type %s', async (type, length, serial) => {
    const { w } = await openNew();
    await w.find('[data-action="add-column"]').trigger('click');
    const t = field(w, 1, 'dataType');
    await t.setValue(type); // setValue fires input, then change commits
    await t.trigger('change');
    expect((field(w, 1, 'length').element as HTMLInputElement).value).toBe(length);
    expect((field(w, 1, 'isPrimaryKey').element as HTMLInputElement).checked).toBe(serial);
    expect((field(w, 1, 'isAutoIncrement').element as HTMLInputElement).checked).toBe(serial);
    expect((t.element as HTMLInputElement).value).toBe(type);
  });

  it('a type committed by moving to its length field leaves the new length selected there', async () => {
    const tabs = useTabsStore();
    tabs.addTab({ id: 't1', title: 'New Table', type: 'table_structure', connectionId: 'c1', metadata: { catalog: 'shop' } } as Tab);
    const w = mount(TableEditor, { props: { tabId: 't1' }, global: { stubs: { teleport: true } }, attachTo: document.body });
    await flush();
    await w.find('[data-action="add-column"]').trigger('click');
    const type = field(w, 1, 'dataType');
    const length = field(w, 1, 'length').element as HTMLInputElement;
    (type.element as HTMLInputElement).value = 'DECIMAL';
    await type.trigger('input');
    // Tab: the length field takes the focus with its old text selected, then
    // the type field's change commits the type.
    expect(length.value).toBe('255');
    length.focus();
    length.select();
    await type.trigger('change');
    await flush();
    expect(length.value).toBe('10,2');
    expect([length.selectionStart, length.selectionEnd]).toEqual([0, 4]);
    w.unmount();
  });

  it('picking a suggestion sets the type and its length; the menu filters by the text', async () => {
    const { w, tab } = await openUsers();
    const t = field(w, 0, 'dataType');
    await t.trigger('focus');
    await t.setValue('dec');
    expect(w.findAll('.type-option').map((o) => o.text())).toEqual(['DECIMAL']);
    await w.find('.type-option[data-type="DECIMAL"]').trigger('mousedown');
    expect((t.element as HTMLInputElement).value).toBe('DECIMAL');
    expect((field(w, 0, 'length').element as HTMLInputElement).value).toBe('10,2');
    expect(w.find('[data-test="type-menu"]').exists()).toBe(false);
    expect(tab.isDirty).toBe(true);
  });

  it('move buttons are disabled at the ends', async () => {
    const { w } = await openUsers();
    expect(rows(w)[0].find('[data-action="move-up"]').attributes('disabled')).toBeDefined();
    expect(rows(w)[0].find('[data-action="move-down"]').attributes('disabled')).toBeUndefined();
    expect(rows(w)[1].find('[data-action="move-down"]').attributes('disabled')).toBeDefined();
  });

  it.each([
    ['a server that places columns', 'mySQL', true],
    ['a server that cannot (PostgreSQL)', 'postgreSQL', false],
  ])('on %s, a changed table offers the places a save gives', async (_name, dbType, places) => {
    await connectAs(dbType as 'mySQL');
    const { w } = await openUsers();
    await w.find('[data-action="add-column"]').trigger('click');
    await w.find('[data-action="add-column"]').trigger('click');
    const disabled = (i: number, action: string) => rows(w)[i].find(`[data-action="${action}"]`).attributes('disabled') !== undefined;
    // A new column between the table's own, and an own column moved: only where the server can place them.
    expect([disabled(2, 'move-up'), disabled(1, 'move-down')]).toEqual([!places, !places]);
    // The added columns order among themselves everywhere.
    expect([disabled(3, 'move-up'), disabled(2, 'move-down')]).toEqual([false, false]);
    expect(w.find('[data-test="column-places-note"]').exists()).toBe(!places);
    if (!places) expect(w.find('[data-test="column-places-note"]').text()).toContain('added after the existing ones');
    await rows(w)[2].find('[data-action="move-up"]').trigger('click');
    expect(names(w)).toEqual(places ? ['id', 'column_3', 'email', 'column_4'] : ['id', 'email', 'column_3', 'column_4']);
  });

  it('the capabilities a connection reported decide, and a new table places its columns freely', async () => {
    await connectAs('postgreSQL');
    let { w } = await openNew();
    await w.find('[data-action="add-column"]').trigger('click');
    expect(rows(w)[1].find('[data-action="move-up"]').attributes('disabled')).toBeUndefined();
    expect(w.find('[data-test="column-places-note"]').exists()).toBe(false);
    w.unmount();
    useTabsStore().closeTab('t1');
    await connectAs('mySQL', { ...MARIADB_REPORTED, columnOrder: false });
    ({ w } = await openUsers());
    expect(w.find('[data-test="column-places-note"]').exists()).toBe(true);
  });

  it('the remove confirmation shows a markup name as text; cancel keeps the row', async () => {
    const { w } = await openUsers();
    await field(w, 1, 'name').setValue('<img src=x onerror=alert(1)>');
    await rows(w)[1].find('[data-action="remove-column"]').trigger('click');
    const card = w.find('.confirm-card');
    expect(card.find('.confirm-title').text()).toBe('Remove Column');
    expect(card.classes()).toContain('confirm-danger');
    const p = card.find('.confirm-body p');
    expect(p.text()).toBe("Remove column '<img src=x onerror=alert(1)>'? This cannot be undone.");
    expect(p.find('img').exists()).toBe(false);
    expect([w.find('.confirm-ok').text(), w.find('.confirm-cancel').text()]).toEqual(['Remove', 'Cancel']);
    await w.find('.confirm-cancel').trigger('click');
    expect(w.find('.confirm-card').exists()).toBe(false);
    expect(rows(w)).toHaveLength(2);
    await rows(w)[1].find('[data-action="remove-column"]').trigger('click');
    await w.find('.confirm-ok').trigger('click');
    expect(names(w)).toEqual(['id']);
    expect(shell.calls.filter((c) => c.cmd === 'alter_table')).toEqual([]);
  });

  it('column widths follow a drag of the header handle, never below 40', async () => {
    const { w } = await openNew();
    const th = () => w.find('th[data-col="name"]');
    expect(th().attributes('style')).toContain('width: 200px');
    await th().find('[data-test="resize-handle"]').trigger('mousedown', { clientX: 500 });
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 550 }));
    await flush();
    expect(th().attributes('style')).toContain('width: 250px');
    expect(rows(w)[0].findAll('td')[1].attributes('style')).toContain('max-width: 250px');
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 0 }));
    await flush();
    expect(th().attributes('style')).toContain('width: 40px');
    window.dispatchEvent(new MouseEvent('mouseup'));
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 900 }));
    await flush();
    expect(th().attributes('style')).toContain('width: 40px');
    expect(w.find('th[data-col="drag"] [data-test="resize-handle"]').exists()).toBe(false);
    expect(w.find('th[data-col="actions"] [data-test="resize-handle"]').exists()).toBe(false);
  });
});

describe('saving', () => {
  it('a new table: create_table with the definition, toast, edit title, reload, clean tab', async () => {
    shell.handlers.get_table_definition = () => ({
      name: 'people',
      catalog: 'shop',
      schema: null,
      columns: [col('id', { dataType: 'int', isPrimaryKey: true }), col('nick')],
    });
    const { w, tab } = await openNew();
    await w.find('[data-field="tableName"]').setValue('people');
    await w.find('[data-action="add-column"]').trigger('click');
    await field(w, 1, 'name').setValue('nick');
    await field(w, 1, 'comment').setValue('x');
    await field(w, 1, 'comment').setValue('');
    await field(w, 1, 'length').setValue('11');
    expect(tab.isDirty).toBe(true);
    await w.find('[data-action="save"]').trigger('click');
    await flush();
    await flush();
    const sent = shell.callsOf('create_table')[0];
    expect(sent.id).toBe('c1');
    expect(sent.sessionKey).toBe('t1');
    const def = sent.definition as TableDefinition;
    expect(def).toMatchObject({ name: 'people', catalog: 'shop', schema: null, comment: null });
    expect(def).not.toHaveProperty('collation');
    expect(def.columns.map((c) => c.name)).toEqual(['id', 'nick']);
    expect(def.columns[1]).toMatchObject({ dataType: 'VARCHAR', length: '11', comment: '', isNullable: true });
    // Columns of a new table were never loaded: none carries a former name.
    expect(def.columns.map((c) => c.originalName)).toEqual([undefined, undefined]);
    expect(useUiStore().toasts.map((t) => t.message)).toEqual(['Table "people" created successfully.']);
    expect(shell.callsOf('get_objects')).toEqual([{ id: 'c1' }]);
    expect(tab.title).toBe('Edit: people');
    expect(tab.metadata?.tableName).toBe('people');
    expect(shell.callsOf('get_table_definition').at(-1)).toEqual({
      id: 'c1',
      tableName: 'people',
      catalog: 'shop',
      schema: null,
      sessionKey: 't1',
    });
    expect((field(w, 0, 'dataType').element as HTMLInputElement).value).toBe('int');
    expect(rows(w)[1].classes()).not.toContain('row-new');
    expect(tab.isDirty).toBe(false);
    expect(w.attributes('data-mode')).toBe('edit');
    expect(w.find('[data-action="preview-alter"]').exists()).toBe(true);
    await w.find('[data-action="panel-indexes"]').trigger('click');
    await flush();
    expect(shell.callsOf('get_table_indexes').at(-1)).toMatchObject({ tableName: 'people' });
  });

  it('an existing table: alter_table with the loaded definition as old and the grid as new; the title stays after a rename', async () => {
    const { w, tab } = await openUsers();
    await w.find('[data-field="tableName"]').setValue('members');
    await field(w, 1, 'name').setValue('mail');
    await w.find('[data-action="add-column"]').trigger('click');
    await w.find('[data-action="save"]').trigger('click');
    await flush();
    await flush();
    const { oldDefinition, newDefinition } = shell.callsOf('alter_table')[0] as {
      oldDefinition: TableDefinition;
      newDefinition: TableDefinition;
    };
    expect(oldDefinition).toMatchObject({ name: 'users', catalog: 'shop', schema: null, comment: null });
    expect(oldDefinition.columns).toEqual([
      {
        name: 'id',
        dataType: 'INT',
        length: '10',
        isNullable: false,
        isPrimaryKey: true,
        isAutoIncrement: true,
        defaultValue: null,
        comment: '',
        collation: null,
        originalName: 'id',
      },
      {
        name: 'email',
        dataType: 'VARCHAR',
        length: '50',
        isNullable: true,
        isPrimaryKey: false,
        isAutoIncrement: false,
        defaultValue: null,
        comment: '',
        collation: 'utf8mb4_general_ci',
        originalName: 'email',
      },
    ]);
    expect(newDefinition.name).toBe('members');
    expect(newDefinition.columns.map((c) => [c.name, c.originalName])).toEqual([
      ['id', 'id'],
      ['mail', 'email'],
      ['column_3', undefined],
    ]);
    expect(useUiStore().toasts[0].message).toBe('Table "members" altered successfully.');
    expect(tab.title).toBe('Edit: users');
    expect(tab.metadata?.tableName).toBe('users');
    expect(shell.callsOf('get_table_definition').at(-1)).toMatchObject({ tableName: 'members' });
    // The indexes are read from the table as it is now called on the server.
    await w.find('[data-action="panel-indexes"]').trigger('click');
    await flush();
    expect(shell.callsOf('get_table_indexes').at(-1)).toEqual({
      id: 'c1',
      tableName: 'members',
      catalog: 'shop',
      schema: null,
      sessionKey: 't1',
    });
  });

  it.each([
    ['an empty name', async (w: VueWrapper) => w.find('[data-field="tableName"]').setValue(''), 'Table name is required'],
    [
      'no columns',
      async (w: VueWrapper) => {
        await rows(w)[0].find('[data-action="remove-column"]').trigger('click');
        await w.find('.confirm-ok').trigger('click');
      },
      'At least one column is required',
    ],
  ])('%s stops the save before anything is sent', async (_n, prepare, message) => {
    const { w } = await openNew();
    await prepare(w);
    await w.find('[data-action="save"]').trigger('click');
    await flush();
    expect(banner(w)).toBe(message);
    expect(shell.callsOf('create_table')).toEqual([]);
  });

  it('a failed create leaves the editor in create mode with a dirty tab', async () => {
    shell.handlers.create_table = () => {
      throw "Table 'people' already exists";
    };
    const { w, tab } = await openNew();
    await w.find('[data-field="tableName"]').setValue('people');
    await w.find('[data-action="save"]').trigger('click');
    await flush();
    expect(banner(w)).toBe("Table 'people' already exists");
    expect(tab.title).toBe('New Table');
    expect(tab.isDirty).toBe(true);
    expect(w.find('[data-test="processing"]').exists()).toBe(false);
    expect(useUiStore().toasts).toEqual([]);
  });

  it('after an alter that ran, a failed reload does not make the next save replay it', async () => {
    const { w, tab } = await openUsers();
    shell.handlers.get_table_definition = () => {
      throw 'Lost connection to server';
    };
    await field(w, 1, 'name').setValue('mail');
    await w.find('[data-action="save"]').trigger('click');
    await flush();
    await flush();
    expect(banner(w)).toBe('Lost connection to server');
    expect(tab.isDirty).toBe(false);
    await w.find('[data-action="add-column"]').trigger('click');
    await w.find('[data-action="save"]').trigger('click');
    await flush();
    const second = shell.callsOf('alter_table')[1] as { oldDefinition: TableDefinition; newDefinition: TableDefinition };
    expect(second.oldDefinition.columns.map((c) => c.name)).toEqual(['id', 'mail']);
    // The column renamed by the first save is now known under its new name; a
    // former name of "email" would name no column of the old table (a drop).
    expect(second.newDefinition.columns.map((c) => [c.name, c.originalName])).toEqual([
      ['id', 'id'],
      ['mail', 'mail'],
      ['column_3', undefined],
    ]);
  });

  it('Cancel closes the tab through the store, which asks when it is dirty', async () => {
    const ask = vi.spyOn(window, 'confirm').mockReturnValue(false);
    const { w } = await openUsers();
    await w.find('[data-field="tableName"]').setValue('x');
    await w.find('[data-action="cancel"]').trigger('click');
    expect(ask).toHaveBeenCalledOnce();
    expect(useTabsStore().tabs).toHaveLength(1);
    await w.find('[data-field="tableName"]').setValue('users');
    await w.find('[data-action="cancel"]').trigger('click');
    expect(useTabsStore().tabs).toHaveLength(0);
  });
});

describe('former column names', () => {
  const sentColumns = (cmd: string) =>
    (shell.callsOf(cmd).at(-1)!.newDefinition as TableDefinition).columns.map((c) => [c.name, c.originalName ?? null]);

  it('follow each loaded column through renames and moves; added and re-added columns have none', async () => {
    const { w } = await openUsers();
    await w.find('[data-action="add-column"]').trigger('click');
    await field(w, 1, 'name').setValue('mail');
    await rows(w)[1].find('[data-action="move-up"]').trigger('click');
    await field(w, 1, 'name').setValue('key');
    // Delete the loaded "key" (was "id") and add a column of the old name: a new column.
    await rows(w)[1].find('[data-action="remove-column"]').trigger('click');
    await w.find('.confirm-ok').trigger('click');
    await w.find('[data-action="add-column"]').trigger('click');
    await field(w, 2, 'name').setValue('id');
    const expected = [
      ['mail', 'email'],
      ['column_3', null],
      ['id', null],
    ];

    await w.find('[data-action="preview-alter"]').trigger('click');
    await flush();
    expect(sentColumns('generate_table_sql')).toEqual(expected);
    await w.find('[data-action="save"]').trigger('click');
    await flush();
    await flush();
    expect(sentColumns('alter_table')).toEqual(expected);
    const old = (shell.callsOf('alter_table')[0].oldDefinition as TableDefinition).columns;
    expect(old.map((c) => [c.name, c.originalName])).toEqual([
      ['id', 'id'],
      ['email', 'email'],
    ]);
  });

  it('a reload after the save knows every column by its name on the server', async () => {
    const { w } = await openUsers();
    shell.handlers.get_table_definition = () => ({ ...usersDef(), columns: [col('id'), col('mail')] });
    await field(w, 1, 'name').setValue('mail');
    await w.find('[data-action="save"]').trigger('click');
    await flush();
    await flush();
    await field(w, 1, 'name').setValue('address');
    await w.find('[data-action="save"]').trigger('click');
    await flush();
    await flush();
    expect(sentColumns('alter_table')).toEqual([
      ['id', 'id'],
      ['address', 'mail'],
    ]);
  });
});

describe('tab session', () => {
  it('everything the editor reads, previews and saves goes to its own tab session; the object tree refresh to none', async () => {
    const { w } = await openUsers();
    await w.find('[data-action="preview-alter"]').trigger('click');
    await flush();
    await field(w, 1, 'name').setValue('mail');
    await w.find('[data-action="save"]').trigger('click');
    await flush();
    await flush();
    await w.find('[data-action="panel-indexes"]').trigger('click');
    await flush();
    const keyed = shell.calls.map((c) => [c.cmd, c.args.sessionKey ?? null]);
    expect(new Set(keyed.map(([cmd]) => cmd))).toEqual(
      new Set(['get_table_definition', 'get_table_indexes', 'generate_table_sql', 'alter_table', 'get_objects']),
    );
    for (const [cmd, key] of keyed) expect([cmd, key]).toEqual([cmd, cmd === 'get_objects' ? null : 't1']);
  });
});

describe('SQL preview', () => {
  const preview = (w: VueWrapper) => w.find('[data-test="preview-text"]').text();

  it('create mode sends no old definition; every keystroke asks again; the button closes it', async () => {
    const { w } = await openNew();
    await w.find('[data-action="preview-create"]').trigger('click');
    await flush();
    expect(shell.callsOf('generate_table_sql')).toEqual([
      { id: 'c1', oldDefinition: null, newDefinition: expect.objectContaining({ name: 'new_table', comment: null }), sessionKey: 't1' },
    ]);
    expect(preview(w)).toBe('CREATE new_table');
    const name = field(w, 0, 'name');
    for (const v of ['i', 'id', 'id_', 'id_x', 'id_xy']) await name.setValue(v);
    await flush();
    expect(shell.callsOf('generate_table_sql')).toHaveLength(6);
    expect(w.find('[data-action="preview-create"]').classes()).toContain('active');
    await w.find('[data-action="preview-create"]').trigger('click');
    expect(w.find('[data-test="sql-preview"]').exists()).toBe(false);
  });

  it('edit mode: Alter uses the snapshot as old, Create none; an empty name stops previews', async () => {
    const { w } = await openUsers();
    await w.find('[data-action="preview-alter"]').trigger('click');
    await flush();
    const alter = shell.callsOf('generate_table_sql')[0];
    expect((alter.oldDefinition as TableDefinition).name).toBe('users');
    expect(preview(w)).toBe('ALTER users');
    await w.find('[data-action="preview-create"]').trigger('click');
    await flush();
    expect(shell.callsOf('generate_table_sql')[1].oldDefinition).toBeNull();
    expect(preview(w)).toBe('CREATE users');
    await w.find('[data-field="tableName"]').setValue('');
    await flush();
    expect(shell.callsOf('generate_table_sql')).toHaveLength(2);
    expect(preview(w)).toBe('CREATE users');
  });

  it('a failure shows in the preview, not in the banner', async () => {
    shell.handlers.generate_table_sql = () => {
      throw 'Not connected';
    };
    const { w } = await openNew();
    await w.find('[data-action="preview-create"]').trigger('click');
    await flush();
    expect(preview(w)).toBe('-- Error generating preview: Not connected');
    expect(banner(w)).toBeNull();
  });

  it('a slow early answer never replaces the preview of a later state', async () => {
    const pending: ((v: string) => void)[] = [];
    shell.handlers.generate_table_sql = () => new Promise<string>((r) => pending.push(r));
    const { w } = await openNew();
    await w.find('[data-action="preview-create"]').trigger('click');
    await field(w, 0, 'name').setValue('key');
    await flush();
    expect(pending).toHaveLength(2);
    pending[1]('second');
    await flush();
    pending[0]('first');
    await flush();
    expect(preview(w)).toBe('second');
    expect(w.find('[data-test="preview-loading"]').exists()).toBe(false);
  });
});

describe('indexes panel', () => {
  it('create mode only explains', async () => {
    const { w } = await openNew();
    await w.find('[data-action="panel-indexes"]').trigger('click');
    expect(w.find('[data-test="indexes-create-note"]').text()).toBe('Save the table first to manage indexes and foreign keys.');
    expect(shell.callsOf('get_table_indexes')).toEqual([]);
  });

  it('edit mode reloads and lists indexes and foreign keys', async () => {
    const { w } = await openUsers();
    await w.find('[data-action="panel-indexes"]').trigger('click');
    await flush();
    expect(shell.callsOf('get_table_indexes')).toHaveLength(2);
    const idx = w.findAll('[data-test="indexes-table"] tbody tr');
    expect(idx.map((r) => r.findAll('td').map((d) => d.text()))).toEqual([
      ['PRIMARY', 'PRIMARY', 'BTREE', 'id'],
      ['by_mail', 'UNIQUE', 'BTREE', 'email, id'],
    ]);
    expect(idx[0].find('.type-badge').classes()).toContain('badge-primary');
    expect(idx[1].classes()).toContain('tint-unique');
    expect(
      w
        .find('[data-test="foreign-keys-table"] tbody tr')
        .findAll('td')
        .map((d) => d.text()),
    ).toEqual(['fk_org', 'org_id', 'orgs (id)', 'CASCADE', 'RESTRICT']);
  });

  it('a failing listing shows two empty lists without a message', async () => {
    shell.handlers.get_table_indexes = () => {
      throw 'Indexes are not supported for this database';
    };
    const { w } = await openUsers();
    await w.find('[data-action="panel-indexes"]').trigger('click');
    await flush();
    expect(w.find('[data-test="indexes-panel"]').text()).toBe('IndexesNo indexes defined.Foreign KeysNo foreign keys defined.');
    expect(banner(w)).toBeNull();
  });
});

describe('a save that fails part of the way', () => {
  const APPLIED = 'Duplicate default\nApplied before the failure:\nALTER TABLE `shop`.`users` RENAME COLUMN `email` TO `remark`';
  type Alter = { oldDefinition: TableDefinition; newDefinition: TableDefinition };
  const pairs = (d: TableDefinition) => d.columns.map((c) => [c.name, c.originalName ?? null]);

  /** Renames email to remark and adds column_3; the server runs only the rename. */
  async function failHalfWay(tableRename?: string) {
    const opened = await openUsers();
    const { w } = opened;
    if (tableRename) await w.find('[data-field="tableName"]').setValue(tableRename);
    await field(w, 1, 'name').setValue('remark');
    await w.find('[data-action="add-column"]').trigger('click');
    const held = tableRename ?? 'users';
    shell.handlers.alter_table = () => {
      throw APPLIED;
    };
    shell.handlers.get_table_definition = (a) => {
      if (a.tableName !== held) throw `Table '${a.tableName}' doesn't exist`;
      const def = usersDef();
      return { ...def, name: held, columns: [def.columns[0], { ...def.columns[1], name: 'remark' }] };
    };
    const readsBefore = shell.callsOf('get_table_definition').length;
    await w.find('[data-action="save"]').trigger('click');
    for (let i = 0; i < 4; i++) await flush();
    return { ...opened, reads: () => shell.callsOf('get_table_definition').slice(readsBefore) };
  }

  it('shows the error with the statements that ran and reads the table again', async () => {
    const { w, tab, reads } = await failHalfWay();
    expect(banner(w)).toBe(APPLIED);
    expect(reads()).toEqual([{ id: 'c1', tableName: 'users', catalog: 'shop', schema: null, sessionKey: 't1' }]);
    expect(names(w)).toEqual(['id', 'remark', 'column_3']);
    expect(tab.isDirty).toBe(true);
    expect(w.find('[data-test="processing"]').exists()).toBe(false);
    // The tree shows what the part that ran changed.
    expect(shell.callsOf('get_objects').length).toBe(1);
  });

  it.each([
    ['a column rename ran', undefined, 'users'],
    ['a table and a column rename ran', 'people', 'people'],
  ])('%s: the next save starts from what the server holds', async (_n, tableRename, held) => {
    const { w, reads } = await failHalfWay(tableRename);
    expect(reads().map((r) => r.tableName)).toEqual(tableRename ? ['users', 'people'] : ['users']);
    shell.handlers.alter_table = () => null;
    await w.find('[data-action="save"]').trigger('click');
    await flush();
    const second = shell.callsOf('alter_table').at(-1) as Alter;
    expect(second.oldDefinition.name).toBe(held);
    expect(pairs(second.oldDefinition)).toEqual([
      ['id', 'id'],
      ['remark', 'remark'],
    ]);
    // Unchanged columns compare equal: no type change is made up from the case.
    expect(second.oldDefinition.columns[0].dataType).toBe(second.newDefinition.columns[0].dataType);
    expect(pairs(second.newDefinition)).toEqual([
      ['id', 'id'],
      ['remark', 'remark'],
      ['column_3', null],
    ]);
  });

  it('when the table cannot be read, the next save is computed as before', async () => {
    const { w } = await openUsers();
    await field(w, 1, 'name').setValue('remark');
    shell.handlers.alter_table = () => {
      throw 'Lost connection to server';
    };
    shell.handlers.get_table_definition = () => {
      throw 'Lost connection to server';
    };
    await w.find('[data-action="save"]').trigger('click');
    for (let i = 0; i < 3; i++) await flush();
    expect(banner(w)).toBe('Lost connection to server');
    shell.handlers.alter_table = () => null;
    await w.find('[data-action="save"]').trigger('click');
    await flush();
    const second = shell.callsOf('alter_table').at(-1) as Alter;
    expect(pairs(second.oldDefinition)).toEqual([
      ['id', 'id'],
      ['email', 'email'],
    ]);
    expect(pairs(second.newDefinition)).toEqual([
      ['id', 'id'],
      ['remark', 'email'],
    ]);
  });
});
