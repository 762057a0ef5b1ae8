// The result pane of an SQL tab on fake store data: result chips and editing the
// chosen result, errors and the guided panel, the message log, the running
// state, the export and the copy of a result.
import { mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import ResultPane from '@/components/ResultPane.vue';
import { useConnectionsStore } from '@/stores/connections';
import { useQueryStore } from '@/stores/query';
import { useTabsStore } from '@/stores/tabs';
import { useUiStore } from '@/stores/ui';
import { installFakeShell, removeFakeShell, flush } from '../fakeShell';
import { resetSpies, spies } from './fakeQueryStore';
import { entryOf, people } from './gridFixtures';

vi.mock('@/stores/query', () => import('./fakeQueryStore'));
vi.mock('@/editor/monaco', () => import('./fakeMonaco'));

let wrapper: VueWrapper | null = null;

beforeEach(() => {
  setActivePinia(createPinia());
  resetSpies();
  useTabsStore().tabs.push({ id: 't1', title: 'Query', type: 'sql_query', connectionId: 'c1' });
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  removeFakeShell();
});

function mountPane(entry: unknown) {
  if (entry) (useQueryStore().queryResults as Record<string, unknown>).t1 = entry;
  wrapper = mount(ResultPane, { props: { tabId: 't1' }, attachTo: document.body });
  return wrapper;
}

const orders = () =>
  people(2, {
    columns: ['oid', 'total'],
    columnTypes: ['INTEGER', 'REAL'],
    primaryKeys: ['oid'],
    tableName: 'orders',
    query: 'SELECT * FROM orders',
  });

describe('ResultPane', () => {
  it('two results: chips, and an edit in the second result goes to the second table', async () => {
    const second = orders();
    second.rows = [
      { oid: 10, total: 1.5 },
      { oid: 11, total: 2.5 },
    ];
    const w = mountPane(entryOf(people(2), second));
    const chips = w.findAll('[data-result]');
    expect(chips.map((c) => c.text())).toEqual(['1', '2']);
    expect(chips[1].attributes('title')).toBe('Result 2');
    expect(w.find('[data-pane="messages"] .badge').text()).toBe('2');
    await chips[1].trigger('click');
    expect(w.find('thead').text()).toContain('oid');
    const td = w.find('tr[data-row="1"] td[data-col="1"]');
    await td.trigger('click');
    await td.trigger('dblclick');
    await nextTick();
    const input = w.find('[data-test="cell-editor"]');
    await input.setValue('9.25');
    await input.trigger('keydown', { key: 'Enter' });
    await input.trigger('keyup', { key: 'Enter' });
    const [, row, column, value, result] = spies.updateCellValue.mock.calls[0];
    expect([row.oid, column, value, (result as { tableName: string }).tableName]).toEqual([11, 'total', '9.25', 'orders']);
  });

  it('a new run goes back to the first result', async () => {
    const w = mountPane(entryOf(people(2), orders()));
    await w.findAll('[data-result]')[1].trigger('click');
    useQueryStore().queryResults.t1 = entryOf(people(2), orders());
    await nextTick();
    expect(w.find('[data-result="0"]').classes()).toContain('active');
  });

  it('"No database selected": the guided panel, its buttons', async () => {
    const conns = useConnectionsStore();
    conns.connections.push({ id: 'c1', name: 'Main', dbType: 'mySQL', host: 'h', port: 3306, user: 'u' });
    const w = mountPane({ loading: false, results: [], error: 'ERROR 1046 (3D000): No database selected', messages: [] });
    expect(w.find('[data-test="no-database"] h3').text()).toBe('No Database Selected');
    expect(w.text()).toContain("This connection doesn't have a default database.");
    expect(w.find('code').text()).toBe('USE database;');
    await w.find('[data-action="set-default-db"]').trigger('click');
    expect(conns.editingConnection?.id).toBe('c1');
    await w.find('[data-action="view-details"]').trigger('click');
    expect(w.find('[data-test="pane-messages"]').text()).toContain('Error:');
  });

  it('any other error: its text and View Details', () => {
    const w = mountPane({ loading: false, results: [], error: 'no such table: nope', messages: [] });
    expect(w.find('[data-test="pane-error"]').text()).toContain('no such table: nope');
    expect(w.find('[data-action="view-details"]').exists()).toBe(true);
    expect(w.find('[data-test="no-database"]').exists()).toBe(false);
  });

  it('messages: log lines and one card per result', async () => {
    const update = people(0, { columns: [], columnTypes: [], affectedRows: 5, executionTimeMs: 1234, query: 'UPDATE t SET a = 1' });
    const w = mountPane({ ...entryOf(people(2), update), messages: ['[10:00:00] hello'] });
    await w.find('[data-pane="messages"]').trigger('click');
    const text = w.find('[data-test="pane-messages"]').text();
    expect(text).toContain('[10:00:00] hello');
    const cards = w.findAll('.msg-card');
    expect(cards[0].text()).toBe('Query 1:SELECT * FROM people2 rows returned 0.012s');
    expect(cards[1].text()).toBe('Query 2:UPDATE t SET a = 15 rows affected 1.234s');
    expect(cards[1].find('.msg-query').attributes('title')).toBe('UPDATE t SET a = 1');
  });

  it('messages without an entry', async () => {
    const w = mountPane(null);
    await w.find('[data-pane="messages"]').trigger('click');
    expect(w.text()).toContain('No messages.');
  });

  it('while running: elapsed time and Stop', async () => {
    const w = mountPane({ loading: true, results: [], error: null, messages: [], execId: 'x-1', elapsedMs: 1500 });
    expect(w.find('[data-test="pane-loading"]').text()).toContain('Executing query...');
    expect(w.find('[data-test="pane-loading"]').text()).toContain('1.50 s');
    await w.find('[data-action="stop"]').trigger('click');
    expect(spies.cancelQuery).toHaveBeenCalledWith('t1');
  });

  it('"Add new row" only for an editable result; it adds a pending row to the grid', async () => {
    const w = mountPane(entryOf(people(1, { primaryKeys: [] }), people(1)));
    expect(w.find('[data-action="add-new-row"]').exists()).toBe(false);
    await w.findAll('[data-result]')[1].trigger('click');
    await w.find('[data-action="add-new-row"]').trigger('click');
    await nextTick();
    expect(w.find('tr[data-pending="0"]').exists()).toBe(true);
  });

  it('a run in progress keeps the rows typed into the grid', async () => {
    const w = mountPane(entryOf(people(1)));
    await w.find('[data-action="add-new-row"]').trigger('click');
    await nextTick();
    const q = useQueryStore().queryResults as Record<string, unknown>;
    q.t1 = { loading: true, results: [], error: null, messages: [], execId: 'e' };
    await nextTick();
    expect(w.find('[data-test="pane-loading"]').exists()).toBe(true);
    q.t1 = entryOf(people(2));
    await nextTick();
    expect(w.find('tr[data-pending="0"]').exists()).toBe(true);
  });

  it('export: hands the result over, then opens the export window on its stash id', async () => {
    const shell = installFakeShell({ set_export_data: () => 'stash-7', open_export: () => null });
    useTabsStore().tabs[0].content = 'SELECT * FROM people';
    const w = mountPane(entryOf(people(1)));
    await w.find('[data-action="export"]').trigger('click');
    await flush();
    await flush();
    expect(shell.calls.map((c) => c.cmd)).toEqual(['set_export_data', 'open_export']);
    expect((shell.calls[0].args.data as { tableName: string }).tableName).toBe('people');
    expect(shell.calls[1].args).toEqual({
      connectionId: 'c1',
      sourceType: 'current',
      sourceName: 'people',
      query: 'SELECT * FROM people',
      isCurrent: true,
      stashId: 'stash-7',
    });
  });

  it('a failed export preparation is logged and opens nothing', async () => {
    const log = vi.spyOn(console, 'error');
    const shell = installFakeShell({ set_export_data: () => Promise.reject('no room'), open_export: () => null });
    const w = mountPane(entryOf(people(1)));
    await w.find('[data-action="export"]').trigger('click');
    await flush();
    await flush();
    expect(shell.callsOf('open_export')).toHaveLength(0);
    expect(log).toHaveBeenCalledWith('Failed to prepare export data:', 'no room');
  });

  it('copy: the selected result goes to the clipboard as tab-separated text, and a toast counts its rows', async () => {
    const write = vi.fn(async (_t: string) => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: write }, configurable: true });
    const second = orders();
    second.rows = [
      { oid: 9007199254740993n, total: null },
      { oid: 11, total: 2.5 },
    ];
    const w = mountPane(entryOf(people(1), second));
    await w.findAll('[data-result]')[1].trigger('click');
    await w.find('[data-action="copy"]').trigger('click');
    await flush();
    expect(write).toHaveBeenCalledWith('oid\ttotal\n9007199254740993\t\n11\t2.5');
    expect(useUiStore().toasts.map((t) => t.message)).toEqual(['Copied 2 rows']);
  });

  it.each([
    ['no run', null],
    ['a run going', { loading: true, results: [], error: null, messages: [] }],
    ['rows still being read', { ...entryOf(people(2)), rowsPending: true }],
    ['a failed run', { loading: false, results: [], error: 'no such table: nope', messages: [] }],
    ['a statement without columns', entryOf(people(0, { columns: [], columnTypes: [], affectedRows: 3 }))],
  ])('copy is disabled with %s', async (_n, entry) => {
    const write = vi.fn(async (_t: string) => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: write }, configurable: true });
    const w = mountPane(entry);
    const button = w.find('[data-action="copy"]');
    expect(button.attributes('disabled')).toBeDefined();
    await button.trigger('click');
    await flush();
    expect(write).not.toHaveBeenCalled();
  });
});
