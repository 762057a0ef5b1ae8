import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import ConfirmDialog from '@/components/ConfirmDialog.vue';
import ConnectionModal from '@/components/ConnectionModal.vue';
import ConnectionPicker from '@/components/ConnectionPicker.vue';
import StatusBar from '@/components/StatusBar.vue';
import Tabs from '@/components/Tabs.vue';
import Toolbar from '@/components/Toolbar.vue';
import Welcome from '@/components/Welcome.vue';
import ToastContainer from '@/components/ToastContainer.vue';
import { useConnectionsStore } from '@/stores/connections';
import { useTabsStore } from '@/stores/tabs';
import { useUiStore } from '@/stores/ui';
import type { ConnectionConfig, DbType, Tab } from '@/types';
import { LOCKED_SECRET } from '@/types/connection';
import { flush, installFakeShell, removeFakeShell, type FakeShell } from './fakeShell';

let shell: FakeShell;
const conn = (id: string, extra: Partial<ConnectionConfig> = {}): ConnectionConfig => ({
  id,
  name: `Conn ${id}`,
  dbType: 'mySQL',
  host: '127.0.0.1',
  port: 3306,
  user: 'root',
  ...extra,
});

beforeEach(() => {
  shell = installFakeShell({ save_connection: () => null, test_connection: () => ({ serverVersion: '8.0' }), open_history: () => null });
  setActivePinia(createPinia());
});
afterEach(removeFakeShell);

describe('Escape', () => {
  const escape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));

  it('closes the connection dialog, the attach dialog and a confirmation; the one opened last first', async () => {
    const modal = mount(ConnectionModal, { props: { show: true, initialType: 'sqlite' } });
    const picker = mount(ConnectionPicker, { props: { title: 'Attach', prompt: 'Pick', connections: [] } });
    const confirm = mount(ConfirmDialog, { props: { show: false, title: 'Sure?' }, attachTo: document.body });
    await confirm.setProps({ show: true });
    escape();
    expect(confirm.emitted('cancel')).toHaveLength(1);
    expect(picker.emitted('cancel')).toBeUndefined();
    expect(modal.emitted('close')).toBeUndefined();
    await confirm.setProps({ show: false });
    escape();
    expect(picker.emitted('cancel')).toHaveLength(1);
    picker.unmount();
    escape();
    expect(modal.emitted('close')).toHaveLength(1);
    await modal.setProps({ show: false });
    escape();
    expect(modal.emitted('close')).toHaveLength(1);
    expect(confirm.emitted('cancel')).toHaveLength(1);
    modal.unmount();
    confirm.unmount();
  });
});

describe('ConnectionModal', () => {
  async function open(type: DbType | null) {
    const w = mount(ConnectionModal, { props: { show: false, initialType: type } });
    await w.setProps({ show: true });
    return w;
  }
  const value = (w: ReturnType<typeof mount>, id: string) => (w.find(`#${id}`).element as HTMLInputElement).value;

  it.each([
    [null, 'mySQL', '127.0.0.1', '3306', 'root', 'Database (Default)', 'optional'],
    ['postgreSQL', 'postgreSQL', '127.0.0.1', '5432', 'root', 'Database (Default)', 'optional'],
    ['sqlServer', 'sqlServer', '127.0.0.1', '1433', 'sa', 'Database (Default)', 'optional'],
    ['sqlite', 'sqlite', '', '3306', '', 'Database (Default)', 'optional'],
    ['oracle', 'oracle', '127.0.0.1', '1521', 'system', 'Service Name / SID', 'XE'],
    ['mongoDB', 'mongoDB', '127.0.0.1', '27017', 'root', 'Auth Database (Optional)', 'optional'],
  ] as const)('a new %s connection: title, defaults and database label', async (type, shown, host, port, user, dbLabel, placeholder) => {
    const w = await open(type);
    expect(w.find('.modal-title').text()).toBe(`New ${shown} Connection`);
    expect([value(w, 'conn-host'), value(w, 'conn-port'), value(w, 'conn-user')]).toEqual([host, port, user]);
    expect(w.find('label[for="conn-database"]').text()).toBe(dbLabel);
    expect(w.find('#conn-database').attributes('placeholder')).toBe(placeholder);
  });

  it.each<[string, string | null, string | null]>([
    ['', null, null],
    ['trust-server-certificate', null, 'trust-server-certificate'],
    ['disabled', 'trust-server-certificate', 'disabled'],
    ['', 'disabled', null],
  ])('SQL Server encryption choice %j (saved %j) reaches test_connection as sslMode %j', async (choice, saved, sent) => {
    const conns = useConnectionsStore();
    conns.connections = [conn('s', { dbType: 'sqlServer', port: 1433, user: 'sa', sslMode: saved })];
    conns.openEditConnectionModal(conns.connections[0]);
    const w = mount(ConnectionModal, { props: { show: false, initialType: 'sqlServer' } });
    await w.setProps({ show: true });
    expect(value(w, 'conn-ssl-mode')).toBe(saved ?? '');
    await w.find('#conn-ssl-mode').setValue(choice);
    await w.find('.modal-footer .button-outline').trigger('click');
    await flush();
    expect(shell.callsOf('test_connection')[0].config).toMatchObject({ dbType: 'sqlServer', sslMode: sent });
  });

  it('only SQL Server shows the encryption choice; a saved mode it does not list stays selected', async () => {
    for (const type of ['mySQL', 'postgreSQL', 'sqlite', 'oracle', 'mongoDB'] as const) {
      expect((await open(type)).find('#conn-ssl-mode').exists()).toBe(false);
    }
    const conns = useConnectionsStore();
    conns.connections = [conn('s', { dbType: 'sqlServer', sslMode: 'verify-full' })];
    conns.openEditConnectionModal(conns.connections[0]);
    const w = mount(ConnectionModal, { props: { show: false, initialType: 'sqlServer' } });
    await w.setProps({ show: true });
    expect(value(w, 'conn-ssl-mode')).toBe('verify-full');
    await w.find('#conn-name').setValue('Renamed');
    await w.find('[data-test="save-connection"]').trigger('click');
    await flush();
    expect(shell.callsOf('save_connection')[0].config).toMatchObject({ name: 'Renamed', sslMode: 'verify-full' });
  });

  it('a MongoDB connection sends its user, password and auth database as typed', async () => {
    const w = await open('mongoDB');
    await w.find('#conn-user').setValue('app@team');
    await w.find('#conn-password').setValue('p:w/d');
    await w.find('#conn-database').setValue('admin');
    await w.find('.modal-footer .button-outline').trigger('click');
    await flush();
    expect(shell.callsOf('test_connection')[0].config).toMatchObject({
      dbType: 'mongoDB',
      port: 27017,
      user: 'app@team',
      password: 'p:w/d',
      database: 'admin',
    });
  });

  it('saves a new connection under a fresh UUID, never a short id', async () => {
    const w = await open('sqlite');
    await w.find('#conn-name').setValue('Local');
    expect(w.find('[data-test="save-connection"]').attributes('disabled')).toBeDefined();
    await w.find('#conn-host').setValue('/tmp/a.db');
    await w.find('[data-test="save-connection"]').trigger('click');
    await flush();
    const saved = shell.callsOf('save_connection')[0].config as ConnectionConfig;
    expect(saved.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(saved).toMatchObject({ name: 'Local', dbType: 'sqlite', host: '/tmp/a.db', group: '', environment: '' });
    expect(useUiStore().toasts[0].message).toBe('Connection "Local" saved successfully.');
    expect(w.emitted('close')).toBeTruthy();
  });

  it('environment presets toggle, and a typed preset shows active', async () => {
    const w = await open(null);
    const prod = () => w.findAll('.env-preset').find((b) => b.text() === 'PROD')!;
    await prod().trigger('click');
    expect(prod().classes()).toContain('active');
    await prod().trigger('click');
    expect(value(w, 'conn-env')).toBe('');
    await w.find('#conn-env').setValue('dev');
    expect(w.findAll('.env-preset.active').map((b) => b.text())).toEqual(['DEV']);
  });

  it('shows the test result and the save error as received, and editing resets nothing of a later new form', async () => {
    shell.handlers.test_connection = () => {
      throw 'Oracle support is not enabled in this build. Please install OCI libraries and compile with --features oracle';
    };
    shell.handlers.save_connection = () => {
      throw 'Failed to write connections.json: disk full';
    };
    const conns = useConnectionsStore();
    conns.connections = [conn('e', { group: null, environment: 'prod', name: 'Edited' })];
    conns.openEditConnectionModal(conns.connections[0]);
    const w = mount(ConnectionModal, { props: { show: false, initialType: 'mySQL' } });
    await w.setProps({ show: true });
    expect(w.find('.modal-title').text()).toBe('Edit mySQL Connection');
    expect(value(w, 'conn-group')).toBe('');
    await w
      .findAll('button')
      .find((b) => b.text().includes('Test Connection'))!
      .trigger('click');
    await flush();
    expect(w.find('[data-test="test-result"]').text()).toContain('Oracle support is not enabled');
    await w.find('[data-test="save-connection"]').trigger('click');
    await flush();
    expect(w.find('[data-test="save-error"]').text()).toBe('Failed to write connections.json: disk full');
    expect(w.emitted('close')).toBeFalsy();
    conns.openNewConnectionModal(null);
    await w.setProps({ show: false });
    await w.setProps({ show: true });
    expect([value(w, 'conn-name'), value(w, 'conn-env')]).toEqual(['', '']);
  });

  it.each([
    ['left empty keeps the stored password', '', LOCKED_SECRET],
    ['a typed one replaces it', 'n3w', 'n3w'],
  ])('a locked saved password: %s', async (_case, typed, sent) => {
    const conns = useConnectionsStore();
    conns.connections = [conn('k', { password: LOCKED_SECRET })];
    conns.openEditConnectionModal(conns.connections[0]);
    const w = mount(ConnectionModal, { props: { show: false, initialType: 'mySQL' } });
    await w.setProps({ show: true });
    expect(value(w, 'conn-password')).toBe('');
    expect(w.find('[data-test="password-locked"]').exists()).toBe(true);
    if (typed) await w.find('#conn-password').setValue(typed);
    await w.find('[data-test="save-connection"]').trigger('click');
    await flush();
    expect((shell.callsOf('save_connection')[0].config as ConnectionConfig).password).toBe(sent);
  });
});

describe('ConnectionModal keeps unset values unset', () => {
  const value = (w: ReturnType<typeof mount>, id: string) => (w.find(`#${id}`).element as HTMLInputElement).value;
  type Kept = Pick<ConnectionConfig, 'password' | 'database'>;
  it.each<[string, Kept, Record<string, string>, Kept]>([
    ['null password and database stay null', { password: null, database: null }, {}, { password: null, database: null }],
    ['absent ones are sent as null', {}, {}, { password: null, database: null }],
    ['empty texts stay empty texts', { password: '', database: '' }, {}, { password: '', database: '' }],
    [
      'typed values replace null',
      { password: null, database: null },
      { 'conn-password': 's3cret', 'conn-database': 'shop' },
      { password: 's3cret', database: 'shop' },
    ],
    ['set values are kept', { password: 'old', database: 'db1' }, {}, { password: 'old', database: 'db1' }],
  ])('editing: %s', async (_case, saved, typed, sent) => {
    const conns = useConnectionsStore();
    conns.connections = [conn('n', saved)];
    conns.openEditConnectionModal(conns.connections[0]);
    const w = mount(ConnectionModal, { props: { show: false, initialType: 'mySQL' } });
    await w.setProps({ show: true });
    expect([value(w, 'conn-password'), value(w, 'conn-database')]).toEqual([saved.password ?? '', saved.database ?? '']);
    for (const [id, text] of Object.entries(typed)) await w.find(`#${id}`).setValue(text);
    await w.find('[data-test="save-connection"]').trigger('click');
    await flush();
    expect(shell.callsOf('save_connection')[0].config).toMatchObject(sent);
    expect(conns.connections[0]).toMatchObject(sent);
  });

  it('a new connection still sends the empty texts of its form', async () => {
    const conns = useConnectionsStore();
    conns.openNewConnectionModal('mySQL');
    const w = mount(ConnectionModal, { props: { show: false, initialType: 'mySQL' } });
    await w.setProps({ show: true });
    await w.find('#conn-name').setValue('N');
    await w.find('[data-test="save-connection"]').trigger('click');
    await flush();
    expect(shell.callsOf('save_connection')[0].config).toMatchObject({ password: '', database: '' });
  });
});

describe('Welcome', () => {
  it('lists the first five saved connections; a SQLite one reads @path', async () => {
    const conns = useConnectionsStore();
    conns.connections = [conn('1', { dbType: 'sqlite', user: '', host: '/data/app.db' }), ...'234567'.split('').map((i) => conn(i))];
    const w = mount(Welcome);
    const items = w.findAll('.recent-item');
    expect(items.map((i) => i.attributes('data-connection-id'))).toEqual(['1', '2', '3', '4', '5']);
    expect(items[0].find('.recent-sub').text()).toBe('@/data/app.db');
  });

  it('has no recent section without connections; the cards emit their kinds', async () => {
    const w = mount(Welcome);
    expect(w.text()).not.toContain('Recent Connections');
    const cards = w.findAll('.card');
    expect(cards.map((c) => c.text())).toEqual(['MySQL', 'PostgreSQL', 'SQL Server', 'SQLite', 'Oracle', 'MongoDB']);
    await cards[4].trigger('click');
    expect(w.emitted('add-connection')).toEqual([['oracle']]);
  });

  it('Security Settings is shown disabled and invokes nothing; Open History invokes open_history', async () => {
    const w = mount(Welcome);
    const entries = w.findAll('.footer-entry');
    await entries[1].trigger('click');
    expect(entries[1].attributes('aria-disabled')).toBe('true');
    await entries[0].trigger('click');
    await flush();
    expect(shell.calls.map((c) => c.cmd)).toEqual(['open_history']);
  });
});

describe('Tabs strip', () => {
  it('groups tabs by connection in order of first appearance, with names and tints', async () => {
    const conns = useConnectionsStore();
    conns.connections = [conn('a', { name: 'Alpha' }), conn('b', { name: 'Beta' })];
    const tabs = useTabsStore();
    tabs.addTab({ id: 'a1', title: 'A1', type: 'sql_query', connectionId: 'a' });
    tabs.addTab({ id: 'b1', title: 'B1', type: 'table_data', connectionId: 'b' });
    tabs.addTab({ id: 'a2', title: 'A2', type: 'sql_query', connectionId: 'a' });
    tabs.addTab({ id: 'x', title: 'X', type: 'sql_query', connectionId: 'deleted' });
    tabs.addTab({ id: 'n', title: 'N', type: 'sql_query', connectionId: '' });
    const w = mount(Tabs);
    expect(w.findAll('.tab-group').map((g) => g.attributes('data-group'))).toEqual(['Alpha', 'Beta', 'Unknown', 'No Connection']);
    expect(
      w
        .findAll('.tab-group')[0]
        .findAll('.tab-title')
        .map((t) => t.text()),
    ).toEqual(['A1', 'A2']);
    expect((w.find('[data-tab-id="n"]').element as HTMLElement).style.background).toBe('transparent');
  });

  it('the plus button numbers query tabs by the open count; a collapsed group shows its count', async () => {
    const tabs = useTabsStore();
    const w = mount(Tabs);
    await w.find('.new-tab').trigger('click');
    await w.find('.new-tab').trigger('click');
    tabs.closeTab(tabs.tabs[0].id);
    await w.find('.new-tab').trigger('click');
    expect(tabs.tabs.map((t) => t.title)).toEqual(['Query 2', 'Query 2']);
    expect(tabs.tabs[1].connectionId).toBe('');
    await w.find('.group-toggle').trigger('click');
    expect(w.find('.tab-summary .tab-count').text()).toBe('2');
    expect(w.find('.tab-summary').classes()).toContain('active');
  });
});

describe('Toolbar and StatusBar', () => {
  const enabled = (w: ReturnType<typeof mount>) => w.findAll('.toolbar-btn').map((b) => b.attributes('disabled') === undefined);

  it.each([
    ['no connection', null, null, [false, false, false, false]],
    ['a connection without database', 'a', null, [false, false, false, false]],
    ['a connection and a database', 'a', 'shop', [true, true, true, false]],
    // SQLite's only database, main, is never named by its connection.
    ['a SQLite connection', 'lite', null, [true, true, true, false]],
  ])('%s', async (_n, id, db, expected) => {
    const conns = useConnectionsStore();
    conns.connections = [conn('a'), conn('lite', { dbType: 'sqlite', host: '/tmp/x.db' })];
    conns.activeConnectionId = id;
    conns.setActiveContext(db, null);
    expect(enabled(mount(Toolbar))).toEqual(expected);
  });

  it('Create Table and New Script on SQLite open tabs without naming a database', async () => {
    const conns = useConnectionsStore();
    conns.connections = [conn('lite', { dbType: 'sqlite', host: '/tmp/x.db' })];
    conns.activeConnectionId = 'lite';
    const w = mount(Toolbar);
    await w.findAll('.toolbar-btn')[0].trigger('click');
    await w.findAll('.toolbar-btn')[1].trigger('click');
    const tabs = useTabsStore().tabs;
    expect(tabs.map((t) => [t.type, t.connectionId, t.database ?? null])).toEqual([
      ['table_structure', 'lite', null],
      ['sql_query', 'lite', null],
    ]);
  });

  it.each<[string, Partial<Tab> | null, boolean]>([
    ['a table', { type: 'table_data', metadata: { tableName: 'users', catalog: 'shop' } }, true],
    ['a view shown as rows', { type: 'table_data', metadata: { tableName: 'recent', catalog: 'shop' } }, false],
    ['a table list', { type: 'table_list', metadata: { catalog: 'shop' } }, false],
    ['a query', { type: 'sql_query', content: '' }, false],
    ['nothing', null, false],
  ])('Edit Table with %s active: %s', async (_n, tab, on) => {
    const conns = useConnectionsStore();
    conns.connectionObjects = new Map([
      [
        'a',
        [
          { name: 'users', objectType: 'table', catalog: 'shop' },
          { name: 'recent', objectType: 'view', catalog: 'shop' },
        ],
      ],
    ]);
    if (tab) useTabsStore().addTab({ id: 't', title: 'x', connectionId: 'a', ...tab } as Tab);
    expect(enabled(mount(Toolbar))[3]).toBe(on);
  });

  it('Edit Table opens the structure of the active table, then activates it again', async () => {
    const tabs = useTabsStore();
    tabs.addTab({ id: 't', title: 'users', type: 'table_data', connectionId: 'a', metadata: { tableName: 'users', catalog: 'shop' } });
    const w = mount(Toolbar);
    await w.findAll('.toolbar-btn')[3].trigger('click');
    expect(tabs.activeTab).toMatchObject({ type: 'table_structure', title: 'Edit: users' });
    tabs.activateTab('t');
    await w.vm.$nextTick();
    await w.findAll('.toolbar-btn')[3].trigger('click');
    expect(tabs.tabs.length).toBe(2);
  });

  it.each([
    ['nothing active', null, null, ['Disconnected', undefined, undefined, false]],
    [
      'a deleted connection of the tab',
      { connectionId: 'gone', database: 'd', schema: 's' },
      null,
      ['Disconnected', undefined, 'd.s', true],
    ],
    ['the saved database with the tab schema', { connectionId: 'a', schema: 'public' }, null, ['Conn a', 'mySQL', 'shop.public', true]],
    ['a schema alone', { connectionId: 'b', schema: 'sch' }, null, ['Conn b', 'mySQL', 'sch', true]],
  ])('status bar with %s', async (_n, tabFields, _x, [name, kind, location, tx]) => {
    const conns = useConnectionsStore();
    conns.connections = [conn('a', { database: 'shop' }), conn('b')];
    if (tabFields) useTabsStore().addTab({ id: 't', title: 't', type: 'sql_query', ...(tabFields as { connectionId: string }) });
    const w = mount(StatusBar);
    expect(w.find('.status-name').text()).toBe(name);
    expect(w.find('[data-test="status-kind"]').exists() ? w.find('[data-test="status-kind"]').text() : undefined).toBe(kind);
    expect(w.find('[data-test="status-location"]').exists() ? w.find('[data-test="status-location"]').text() : undefined).toBe(location);
    expect(w.find('[data-test="status-tx"]').exists()).toBe(tx);
    expect(w.text()).toContain('UTF-8');
  });
});

describe('ToastContainer', () => {
  it.each([
    ['info', 'toast-info'],
    ['debug', 'toast-plain'],
    ['error', 'toast-error'],
  ])('a toast of type %s draws as %s; markup stays text', async (type, cls) => {
    const ui = useUiStore();
    ui.showToast('<b>x</b>', type, 0);
    const w = mount(ToastContainer);
    expect(w.find('.toast').classes()).toContain(cls);
    expect(w.find('.toast-message').text()).toBe('<b>x</b>');
    expect(w.find('.toast-message b').exists()).toBe(false);
  });
});
