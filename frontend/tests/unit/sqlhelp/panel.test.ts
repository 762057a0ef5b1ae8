// The SQL help panel mounted on its own with a fake shell: what each tab shows
// for a given editor state, the filters, copy and insert, the dialect rule, and
// the loading of table definitions for the context tab.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import SqlHelpPanel from '@/components/SqlHelpPanel.vue';
import { SqlHelpCatalog } from '@/sql/helpCatalog';
import { flush, installFakeShell, removeFakeShell, type FakeShell } from '../fakeShell';

type Props = InstanceType<typeof SqlHelpPanel>['$props'];

const BASE = {
  show: true,
  tabId: 'tab-1',
  dbType: 'postgreSQL',
  connectionId: 'conn-1',
  catalog: 'shop',
  schema: null,
  queryText: '',
};

const DEFS: Record<string, unknown> = {
  orders: {
    name: 'orders',
    comment: 'Đơn hàng',
    columns: [
      { name: 'id', dataType: 'INT', isNullable: false, isPrimaryKey: true, isAutoIncrement: true },
      { name: 'created_at_ms', dataType: 'BIGINT', isNullable: true, isPrimaryKey: false, isAutoIncrement: false },
      { name: 'created_at', dataType: 'DATETIME', isNullable: true, isPrimaryKey: false, isAutoIncrement: false },
      { name: 'created_ms', dataType: 'BIGINT', isNullable: true, isPrimaryKey: false, isAutoIncrement: false },
      { name: 'updated_at', dataType: 'INT', isNullable: true, isPrimaryKey: false, isAutoIncrement: false, comment: null },
    ],
  },
  customers: {
    name: 'customers',
    comment: null,
    columns: [{ name: 'id', dataType: 'INT', isNullable: false, isPrimaryKey: true, isAutoIncrement: true }],
  },
};

let shell: FakeShell;
let wrapper: VueWrapper | null = null;

function mountPanel(props: Partial<Props> = {}) {
  wrapper = mount(SqlHelpPanel, { props: { ...BASE, ...props } as Props });
  return wrapper;
}

const ids = (w: VueWrapper) => w.findAll('[data-test="help-entry"]').map((e) => e.attributes('data-entry-id'));
const inserted = (w: VueWrapper) => (w.emitted('insert') ?? []).map((e) => e[0]);

beforeEach(() => {
  shell = installFakeShell({
    get_table_definition: (args) => {
      const def = DEFS[String(args.tableName)];
      if (!def) throw `Table ${String(args.tableName)} not found`;
      return def;
    },
  });
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  removeFakeShell();
  vi.useRealTimers();
});

describe('layout', () => {
  it('draws nothing while hidden and keeps its state when shown again', async () => {
    const w = mountPanel({ show: false });
    expect(w.find('[data-test="sql-help-panel"]').exists()).toBe(false);
    await w.setProps({ show: true });
    await w.find('[data-test="help-search"]').setValue('json');
    await w.setProps({ show: false });
    await w.setProps({ show: true });
    expect((w.find('[data-test="help-search"]').element as HTMLInputElement).value).toBe('json');
  });

  it('shows the title, the dialect selector, the tabs and the category buttons in order', () => {
    const w = mountPanel();
    expect(w.text()).toContain('SQL Help Center');
    expect(w.text()).toContain('Dialect:');
    expect(w.findAll('option').map((o) => [o.attributes('value'), o.text()])).toEqual([
      ['postgreSQL', 'PostgreSQL'],
      ['mySQL', 'MySQL'],
      ['sqlServer', 'SQL Server'],
      ['sqlite', 'SQLite'],
      ['oracle', 'Oracle'],
      ['mongoDB', 'MongoDB'],
    ]);
    expect(w.find('[data-action="help-tab-syntax"]').text()).toBe('Cú pháp');
    expect(w.find('[data-action="help-tab-context"]').text()).toBe('Ngữ cảnh');
    expect(w.findAll('[data-category]').map((b) => b.text())).toEqual([
      'Tất cả',
      'Ngày & Giờ',
      'Múi giờ',
      'JSON',
      'Điều kiện',
      'Window Fn',
    ]);
    expect(w.find('[data-category="all"]').classes()).toContain('active');
    expect(w.find('[data-test="help-search"]').attributes('placeholder')).toBe('Tìm kiếm cú pháp...');
  });

  it('emits close from the close button', async () => {
    const w = mountPanel();
    const close = w.find('[data-action="close-help"]');
    expect(close.attributes('title')).toBe('Close Help');
    await close.trigger('click');
    expect(w.emitted('close')).toHaveLength(1);
  });
});

describe('syntax tab', () => {
  it('lists every entry in catalogue order with its texts and buttons', () => {
    const w = mountPanel();
    expect(ids(w)).toEqual(SqlHelpCatalog.map((e) => e.id));
    const first = w.find('[data-entry-id="dt_cast_date"]');
    expect(first.text()).toContain('Timestamp to Date');
    expect(first.text()).toContain('Cú pháp:');
    expect(first.text()).toContain('Ví dụ:');
    expect(first.find('[data-test="help-template"]').text()).toBe('CAST(${1:column} AS DATE)');
    expect(first.find('[data-action="help-copy"]').attributes('title')).toBe('Copy');
    const insert = first.find('[data-action="help-insert"]');
    expect(insert.attributes('title')).toBe('Insert into editor');
    expect(insert.text()).toBe('Chèn');
  });

  it('shows only json_extract for category json with dialect oracle', async () => {
    const w = mountPanel({ dbType: 'oracle' });
    await w.find('[data-category="json"]').trigger('click');
    expect(ids(w)).toEqual(['json_extract']);
    expect(w.find('[data-test="help-template"]').text()).toBe("JSON_VALUE(${1:column}, '$.${2:key}')");
    expect(w.find('[data-category="json"]').classes()).toContain('active');
  });

  it.each([
    ['FROM_UNIXTIME', 'mySQL', ['dt_epoch_to_ts']],
    ['   ', 'mySQL', SqlHelpCatalog.map((e) => e.id)],
    ['ROW_number', 'sqlite', ['win_row_number']],
    ['múi giờ', 'sqlite', ['tz_convert']], // matches the Vietnamese description
    ['GROUP_ID', 'postgreSQL', ['win_row_number']], // matches the example
    ['$TODATE', 'mongoDB', ['dt_epoch_to_ts']], // the shown template, not the escaped one
  ])('search %j on %s', async (needle, dbType, expected) => {
    const w = mountPanel({ dbType });
    await w.find('[data-test="help-search"]').setValue(needle);
    expect(ids(w)).toEqual(expected);
  });

  it('shows the empty state, and the clear button empties the search', async () => {
    const w = mountPanel();
    expect(w.find('[data-action="help-search-clear"]').exists()).toBe(false);
    await w.find('[data-test="help-search"]').setValue('no such thing anywhere');
    expect(w.find('[data-test="help-empty"]').text()).toBe('Không tìm thấy mẫu phù hợp');
    await w.find('[data-action="help-search-clear"]').trigger('click');
    expect(ids(w)).toHaveLength(SqlHelpCatalog.length);
  });

  it('inserts the template of the selected dialect', async () => {
    const w = mountPanel({ dbType: 'mySQL' });
    await w.find('[data-entry-id="dt_add_interval"] [data-action="help-insert"]').trigger('click');
    await w.find('[data-test="help-dialect"]').setValue('sqlServer');
    await w.find('[data-entry-id="dt_add_interval"] [data-action="help-insert"]').trigger('click');
    expect(inserted(w)).toEqual(['DATE_ADD(${1:column}, INTERVAL ${2:7} ${3:DAY})', 'DATEADD(${3:day}, ${2:7}, ${1:column})']);
  });

  it('inserts MongoDB templates with their "$" escaped for the snippet mechanism and shows them plain', async () => {
    const w = mountPanel({ dbType: 'mongoDB' });
    const card = w.find('[data-entry-id="dt_current"]');
    expect(card.find('[data-test="help-template"]').text()).toBe('$$NOW');
    await card.find('[data-action="help-insert"]').trigger('click');
    expect(inserted(w)).toEqual(['\\$\\$NOW']);
  });

  it('follows every change of dbType; a hand-picked dialect lasts until then', async () => {
    const w = mountPanel({ dbType: 'mySQL' });
    const select = () => w.find('[data-test="help-dialect"]').element as HTMLSelectElement;
    expect(select().value).toBe('mySQL');
    await w.find('[data-test="help-dialect"]').setValue('oracle');
    await w.setProps({ queryText: 'SELECT 1' });
    expect(select().value).toBe('oracle');
    await w.setProps({ dbType: 'sqlite' });
    expect(select().value).toBe('sqlite');
    await w.setProps({ dbType: '' });
    expect(select().value).toBe('sqlite');
  });
});

describe('copy', () => {
  it('marks the copied entry for 2000 ms; a later copy moves the mark', async () => {
    vi.useFakeTimers();
    const write = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: write }, configurable: true });
    const w = mountPanel({ dbType: 'mongoDB' });
    const copied = () =>
      w.findAll('[data-test="help-copied"]').map((c) => c.element.closest('[data-entry-id]')?.getAttribute('data-entry-id'));

    await w.find('[data-entry-id="dt_epoch_to_ts"] [data-action="help-copy"]').trigger('click');
    await vi.advanceTimersByTimeAsync(0);
    // The clipboard gets the readable text, not the snippet escapes.
    expect(write).toHaveBeenLastCalledWith('{\n  $toDate: "$${1:epoch_seconds_col}"\n}');
    expect(copied()).toEqual(['dt_epoch_to_ts']);

    await vi.advanceTimersByTimeAsync(1500);
    await w.find('[data-entry-id="dt_current"] [data-action="help-copy"]').trigger('click');
    await vi.advanceTimersByTimeAsync(0);
    expect(copied()).toEqual(['dt_current']);
    await vi.advanceTimersByTimeAsync(1000); // the first copy's 2000 ms are over
    expect(copied()).toEqual(['dt_current']);
    await vi.advanceTimersByTimeAsync(1000);
    expect(copied()).toEqual([]);
  });

  it('sets no mark when the clipboard write fails', async () => {
    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText: vi.fn().mockRejectedValue(new Error('denied')) },
      configurable: true,
    });
    const w = mountPanel();
    await w.find('[data-entry-id="dt_current"] [data-action="help-copy"]').trigger('click');
    await flush();
    expect(w.find('[data-test="help-copied"]').exists()).toBe(false);
  });
});

describe('context tab', () => {
  async function openContext(w: VueWrapper) {
    await w.find('[data-action="help-tab-context"]').trigger('click');
    await flush();
    await flush();
  }

  it('asks for a connection when the tab has none, and loads nothing', async () => {
    const w = mountPanel({ connectionId: null, queryText: 'SELECT * FROM orders' });
    await openContext(w);
    expect(w.find('[data-test="help-no-connection"]').text()).toBe('Chưa kết nối database');
    expect(w.find('[data-test="help-context-badge"]').exists()).toBe(false);
    expect(shell.callsOf('get_table_definition')).toEqual([]);
  });

  it('explains how to name a table when the text names none', async () => {
    const w = mountPanel({ queryText: 'SELECT 1' });
    await openContext(w);
    const hint = w.find('[data-test="help-no-tables"]');
    expect(hint.text()).toBe('Nhập tên bảng trong câu query (ví dụ: FROM table_name) để xem mô tả.');
    expect(hint.find('code').text()).toBe('FROM table_name');
  });

  it('lists the tables of the text in lower case and loads each once, however often the text changes', async () => {
    const w = mountPanel({ queryText: 'SELECT * FROM Orders o JOIN customers c' });
    expect(w.find('[data-test="help-context-badge"]').text()).toBe('2');
    expect(shell.callsOf('get_table_definition')).toEqual([]); // not before the tab is opened
    await openContext(w);
    expect(w.findAll('[data-test="help-table"]').map((c) => c.attributes('data-table'))).toEqual(['orders', 'customers']);
    for (const text of [
      'SELECT * FROM Orders o JOIN customers c WHERE',
      'SELECT * FROM orders',
      'SELECT * FROM Orders o JOIN customers c',
    ]) {
      await w.setProps({ queryText: text });
      await flush();
    }
    expect(shell.callsOf('get_table_definition')).toEqual([
      { id: 'conn-1', tableName: 'orders', catalog: 'shop', schema: null, sessionKey: 'tab-1' },
      { id: 'conn-1', tableName: 'customers', catalog: 'shop', schema: null, sessionKey: 'tab-1' },
    ]);
    const orders = w.find('[data-table="orders"]');
    expect(orders.text()).toContain('📝 Đơn hàng');
    expect(orders.findAll('[data-test="help-column"]')).toHaveLength(5);
  });

  it('marks epoch-like columns and inserts the conversion for the selected dialect', async () => {
    const w = mountPanel({ dbType: 'mySQL', queryText: 'SELECT * FROM orders' });
    await openContext(w);
    const row = (name: string) => w.find(`[data-column="${name}"]`);
    const highlighted = ['id', 'created_at_ms', 'created_at', 'created_ms', 'updated_at'].filter((n) =>
      row(n).classes().includes('column--epoch'),
    );
    expect(highlighted).toEqual(['created_at_ms', 'updated_at']);
    const convert = row('created_at_ms').find('[data-action="help-convert"]');
    expect(convert.text()).toBe('⚡ Convert');
    expect(convert.attributes('title')).toBe('Phát hiện epoch/timestamp! Click để chèn cú pháp convert sang DateTime');
    await convert.trigger('click');
    await w.setProps({ dbType: 'postgreSQL' });
    await row('updated_at').find('[data-action="help-convert"]').trigger('click');
    expect(inserted(w)).toEqual(['FROM_UNIXTIME(${1:created_at_ms} / 1000)', 'TO_TIMESTAMP(${1:updated_at})']);
  });

  it('inserts a column name on click and toggles a card by its header', async () => {
    const w = mountPanel({ queryText: 'SELECT * FROM customers' });
    await openContext(w);
    const name = w.find('[data-column="id"] .column__name');
    expect(name.attributes('title')).toBe('Click để chèn tên cột');
    await name.trigger('click');
    expect(inserted(w)).toEqual(['id']);
    await w.find('[data-table="customers"] .card__head').trigger('click');
    expect(w.find('[data-column="id"]').exists()).toBe(false);
    await w.find('[data-table="customers"] .card__head').trigger('click');
    expect(w.find('[data-column="id"]').exists()).toBe(true);
  });

  it('shows the loading text, then the missing-table text after a failure, and retries on the next text change', async () => {
    let release!: () => void;
    shell.handlers.get_table_definition = (args) =>
      new Promise((resolve, reject) => {
        release = () => (args.tableName === 'ghosts' ? reject('no such table') : resolve(DEFS.orders));
      });
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const w = mountPanel({ queryText: 'SELECT * FROM ghosts' });
    await openContext(w);
    expect(w.find('[data-table="ghosts"]').text()).toContain('Đang tải schema...');
    expect(w.find('[data-table="ghosts"] .spin').exists()).toBe(true);
    release();
    await flush();
    await flush();
    expect(w.find('[data-test="help-table-missing"]').text()).toBe('Không tìm thấy thông tin bảng');
    expect(error).toHaveBeenCalledWith('Failed to fetch table definition for ghosts:', 'no such table');
    await w.setProps({ queryText: 'SELECT * FROM ghosts ' });
    await flush();
    expect(shell.callsOf('get_table_definition')).toHaveLength(2);
  });

  it('loads when shown while the context tab is active', async () => {
    const w = mountPanel({ queryText: 'SELECT * FROM orders' });
    await openContext(w);
    await w.setProps({ show: false });
    await w.setProps({ queryText: 'SELECT * FROM customers', show: false });
    await flush();
    expect(shell.callsOf('get_table_definition').map((a) => a.tableName)).toEqual(['orders']);
    await w.setProps({ show: true });
    await flush();
    expect(shell.callsOf('get_table_definition').map((a) => a.tableName)).toEqual(['orders', 'customers']);
  });

  it('drops loaded definitions when the tab moves to another database', async () => {
    const w = mountPanel({ queryText: 'SELECT * FROM orders' });
    await openContext(w);
    await w.setProps({ catalog: 'archive' });
    await flush();
    expect(shell.callsOf('get_table_definition')).toEqual([
      { id: 'conn-1', tableName: 'orders', catalog: 'shop', schema: null, sessionKey: 'tab-1' },
      { id: 'conn-1', tableName: 'orders', catalog: 'archive', schema: null, sessionKey: 'tab-1' },
    ]);
  });
});
