// The result grid mounted on fake store data: what it draws, the virtual window,
// editing and its unchanged-edit rule, NULL by Delete, new rows, the footer and
// the cell detail area.
import { mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h, markRaw, nextTick } from 'vue';
import { RowSlices } from '@/bridge';
import DataGrid from '@/components/DataGrid.vue';
import { useConnectionsStore } from '@/stores/connections';
import { useQueryStore } from '@/stores/query';
import { useTabsStore } from '@/stores/tabs';
import { useUiStore } from '@/stores/ui';
import type { Tab } from '@/types';
import { created } from './fakeMonaco';
import { resetSpies, spies } from './fakeQueryStore';
import { entryOf, people } from './gridFixtures';
import type { QueryRunState as RunEntry, RunResult } from '@/stores/query';

vi.mock('@/stores/query', () => import('./fakeQueryStore'));
vi.mock('@/editor/monaco', () => import('./fakeMonaco'));

let wrapper: VueWrapper | null = null;

beforeEach(() => {
  setActivePinia(createPinia());
  resetSpies();
  created.length = 0;
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
});

function mountGrid(result: RunResult | null, tab: Partial<Tab> = {}, entry?: unknown) {
  useTabsStore().tabs.push({ id: 't1', title: 'Query', type: 'sql_query', connectionId: 'c1', ...tab });
  const q = useQueryStore();
  if (entry !== undefined) (q.queryResults as Record<string, unknown>).t1 = entry;
  else if (result) q.queryResults.t1 = entryOf(result);
  // The grid takes its result from its properties; its host reads them from the
  // store, as the result pane and the table view do.
  const Host = defineComponent(() => () => {
    const e = q.queryResults.t1 as RunEntry | undefined;
    return h(DataGrid, { tabId: 't1', result: e?.results?.[0] ?? null, loading: !!e?.loading });
  });
  wrapper = mount(Host, { attachTo: document.body });
  return wrapper.findComponent(DataGrid) as unknown as VueWrapper;
}

const cell = (w: VueWrapper, row: number, col: number) => w.find(`tr[data-row="${row}"] td[data-col="${col}"]`);
const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));

async function editCell(w: VueWrapper, row: number, col: number, text?: string) {
  await cell(w, row, col).trigger('click');
  await cell(w, row, col).trigger('dblclick');
  await nextTick();
  const input = w.find('[data-test="cell-editor"]');
  expect(input.exists()).toBe(true);
  if (text !== undefined) await input.setValue(text);
  return input;
}

async function pressEnter(input: ReturnType<VueWrapper['find']>) {
  await input.trigger('keydown', { key: 'Enter' });
  await input.trigger('keyup', { key: 'Enter' });
}

describe('what the grid shows', () => {
  it.each<[string, unknown, string]>([
    ['loading', { loading: true, results: [], error: null, messages: [] }, 'Loading...'],
    ['no entry', null, 'No results available for this tab.'],
    ['an entry without results', { loading: false, results: [], error: null, messages: [] }, 'No results available for this tab.'],
  ])('%s', (_n, entry, text) => {
    const w = mountGrid(null, {}, entry);
    expect(w.text()).toContain(text);
  });

  it('a statement without rows: success and the affected count', () => {
    const w = mountGrid(people(0, { columns: [], columnTypes: [], affectedRows: 3, primaryKeys: [], tableName: null }));
    expect(w.text()).toContain('Query executed successfully.');
    expect(w.text()).toContain('3 rows affected.');
  });

  it('columns without rows: "0 records found." and Reload runs the tab', async () => {
    const w = mountGrid(people(0));
    expect(w.text()).toContain('0 records found.');
    await w.find('[data-action="reload"]').trigger('click');
    expect(spies.executeQueryInTab).toHaveBeenCalledWith('t1');
  });

  it('header: name and lower-cased type; the action column only while a typed-in row waits', async () => {
    const w = mountGrid(people(2));
    let ths = w.findAll('thead th');
    // No empty column ahead of the data: an edited cell carries its own Save and Cancel.
    expect(ths).toHaveLength(4);
    expect(ths[2].text()).toBe('created timestamp');
    expect(ths[2].attributes('title')).toBe('timestamp');
    expect(w.find('tr[data-row="0"] td.action-cell').exists()).toBe(false);
    (w.vm as unknown as { addNewRow(): void }).addNewRow();
    await nextTick();
    ths = w.findAll('thead th');
    expect(ths).toHaveLength(5);
    expect(ths[0].text()).toBe('');
    expect(w.findAll('tr[data-pending="0"] td.action-cell button').map((b) => b.text())).toEqual(['Save row', 'Remove']);
    await w.find('[data-action="remove-row"]').trigger('click');
    expect(w.findAll('thead th')).toHaveLength(4);
  });

  it.each<[string, Partial<RunResult>, boolean]>([
    ['a table without a key', { primaryKeys: [] }, true],
    ['a table with a key', {}, false],
    ['rows of no table', { primaryKeys: [], tableName: null }, false],
  ])('%s: the footer says why rows cannot be edited: %s', async (_n, extra, shownNote) => {
    const w = mountGrid(people(2, extra));
    const note = w.find('[data-test="no-key-note"]');
    expect(note.exists()).toBe(shownNote);
    if (shownNote) expect(note.text()).toBe('This table has no primary key; rows cannot be edited here');
  });

  it("a view is called a view: by the tab opened for it, or by the connection's objects", () => {
    const w = mountGrid(people(2, { primaryKeys: [] }), { type: 'table_data', metadata: { tableName: 'people', objectType: 'view' } });
    expect(w.find('[data-test="no-key-note"]').text()).toBe('This view has no primary key; rows cannot be edited here');
    wrapper?.unmount();
    setActivePinia(createPinia());
    useConnectionsStore().connectionObjects.set('c1', [{ name: 'people', objectType: 'view', schema: null, catalog: null }]);
    const q = mountGrid(people(2, { primaryKeys: [] }));
    expect(q.find('[data-test="no-key-note"]').text()).toBe('This view has no primary key; rows cannot be edited here');
  });

  it('no action column when the result names no key', () => {
    const w = mountGrid(people(2, { primaryKeys: [] }));
    expect(w.findAll('thead th')).toHaveLength(4);
  });

  it('cells: NULL marked, timestamps whole, JSON compact, big integers exact', () => {
    const r = people(3);
    r.rows[0] = { id: 9007199254740993n, name: 'Ada', created: '2024-03-05T10:20:30.123456+00:00', doc: { k: 9007199254740993n } };
    const w = mountGrid(r);
    expect(cell(w, 0, 0).text()).toBe('9007199254740993');
    expect(cell(w, 0, 2).text()).toBe('2024-03-05 10:20:30.123456+00:00');
    expect(cell(w, 0, 3).text()).toBe('{"k":9007199254740993}');
    expect(cell(w, 2, 1).text()).toBe('NULL');
    expect(cell(w, 2, 1).classes()).toContain('is-null');
  });

  it('a key the row lacks is an empty cell, marked apart from NULL', () => {
    const r = people(2);
    r.rows[0] = { id: 1, name: null, created: '2024-03-05 10:20:30' };
    const w = mountGrid(r);
    expect(cell(w, 0, 3).text()).toBe('');
    expect(cell(w, 0, 3).classes()).toContain('is-absent');
    expect(cell(w, 0, 3).classes()).not.toContain('is-null');
    expect(cell(w, 0, 1).classes()).toContain('is-null');
    expect(cell(w, 0, 1).classes()).not.toContain('is-absent');
  });
});

describe('virtual scrolling', () => {
  it('499 rows are all drawn, without spacers', () => {
    const w = mountGrid(people(499));
    expect(w.findAll('tr.grid-row')).toHaveLength(499);
    expect(w.findAll('tr.spacer')).toHaveLength(0);
  });

  it('500 rows draw the 24 in view first, then the first 48 and one spacer for the other 452', async () => {
    const w = mountGrid(people(500));
    const spacer = () => {
      const spacers = w.findAll('tr.spacer');
      expect(spacers).toHaveLength(1);
      expect(spacers[0].attributes('data-spacer')).toBe('bottom');
      return spacers[0].find('td').attributes('style');
    };
    expect(w.findAll('tr.grid-row')).toHaveLength(24);
    expect(spacer()).toContain(`height: ${476 * 26}px`);
    // Still so in the next frame: that is the frame that draws them.
    await frame();
    await nextTick();
    expect(w.findAll('tr.grid-row')).toHaveLength(24);
    await frame();
    await nextTick();
    const drawn = w.findAll('tr.grid-row');
    expect(drawn).toHaveLength(48);
    expect(drawn[0].attributes('data-row')).toBe('0');
    expect(spacer()).toContain(`height: ${452 * 26}px`);
  });

  it('the rows around the view come in at once but are laid out six more a frame, nearest first; a scroll lays out all', async () => {
    const w = mountGrid(people(1000));
    const offscreen = () => w.findAll('tr.grid-row.offscreen').map((r) => Number(r.attributes('data-row')));
    const from = (n: number) => Array.from({ length: 48 - n }, (_, i) => n + i);
    // In view: rows 0 to 23 (600 pixels), and row 24 partly.
    const steps: number[][] = [[], from(31), from(37), from(43), []];
    for (const expected of steps) {
      await frame();
      await nextTick();
      expect(w.findAll('tr.grid-row')).toHaveLength(expected === steps[0] ? 24 : 48);
      expect(offscreen()).toEqual(expected);
    }
    // Once more from the top with a new result: a scroll meanwhile lays out every drawn row.
    useQueryStore().queryResults.t1 = entryOf(people(1000));
    await nextTick();
    await frame();
    await frame();
    await nextTick();
    expect(offscreen()).toEqual(from(31));
    const el = w.find('[data-test="grid-scroll"]').element as HTMLElement;
    el.scrollTop = 26;
    el.dispatchEvent(new Event('scroll'));
    await nextTick();
    expect(offscreen()).toEqual([]);
    expect(w.findAll('tr.grid-row')).toHaveLength(48);
  });

  it('a scroll moves the window on the next frame, with row indexes into the whole result', async () => {
    const w = mountGrid(people(1000));
    const scroller = w.find('[data-test="grid-scroll"]');
    (scroller.element as HTMLElement).scrollTop = 2600;
    scroller.element.dispatchEvent(new Event('scroll'));
    await frame();
    await nextTick();
    const drawn = w.findAll('tr.grid-row');
    expect(drawn[0].attributes('data-row')).toBe('88');
    expect(drawn).toHaveLength(48);
    expect(w.find('tr[data-spacer="top"] td').attributes('style')).toContain(`height: ${88 * 26}px`);
    await cell(w, 90, 1).trigger('click');
    await cell(w, 90, 1).trigger('dblclick');
    await nextTick();
    await pressEnter(w.find('[data-test="cell-editor"]'));
    // Unchanged: nothing written; now change it.
    expect(spies.updateCellValue).not.toHaveBeenCalled();
    const input = await editCell(w, 90, 1, 'renamed');
    await pressEnter(input);
    expect(spies.updateCellValue.mock.calls[0][1]).toMatchObject({ id: 91 });
  });

  it('rows held as their answer text: a scroll deep into them draws the right rows, big keys exact, and edits the row the result holds', async () => {
    const text = Array.from(
      { length: 60000 },
      (_, i) => `{"id":${9007199254740993n + BigInt(i)},"name":"p\\u00e9 ${i}","created":null,"doc":{"n":${i}}}`,
    ).join(',');
    const slices = new RowSlices(text, 0, text.length, []);
    while (!slices.done) slices.next();
    const r = { ...people(0), rows: markRaw(slices.rows) as RunResult['rows'] };
    const w = mountGrid(r);
    const scroller = w.find('[data-test="grid-scroll"]');
    (scroller.element as HTMLElement).scrollTop = 50000 * 26;
    scroller.element.dispatchEvent(new Event('scroll'));
    await frame();
    await nextTick();
    expect(cell(w, 50000, 0).text()).toBe('9007199254790993');
    expect(cell(w, 50000, 1).text()).toBe('pé 50000');
    expect(cell(w, 50001, 3).text()).toBe('{"n":50001}');
    const input = await editCell(w, 50000, 1, 'renamed');
    await pressEnter(input);
    expect(spies.updateCellValue.mock.calls[0][1]).toBe(slices.rows[50000]);
  });

  it('at most one window update per frame: the first scroll event at once, a later one after the frame', async () => {
    const w = mountGrid(people(1000));
    const el = w.find('[data-test="grid-scroll"]').element as HTMLElement;
    el.scrollTop = 2600;
    el.dispatchEvent(new Event('scroll'));
    el.scrollTop = 5200;
    el.dispatchEvent(new Event('scroll'));
    await nextTick();
    expect(w.findAll('tr.grid-row')[0].attributes('data-row')).toBe('88');
    await frame();
    await nextTick();
    expect(w.findAll('tr.grid-row')[0].attributes('data-row')).toBe('188');
  });

  it('a scroll by a few rows keeps the elements of the rows still drawn, with their texts', async () => {
    const w = mountGrid(people(1000));
    await frame();
    await frame();
    await nextTick();
    const el = w.find('[data-test="grid-scroll"]').element as HTMLElement;
    const before = new Map(w.findAll('tr.grid-row').map((r) => [r.attributes('data-row'), r.element]));
    const text = cell(w, 30, 1).element.firstChild;
    el.scrollTop = 20 * 26;
    el.dispatchEvent(new Event('scroll'));
    await frame();
    await nextTick();
    const after = w.findAll('tr.grid-row');
    expect(after.map((r) => r.attributes('data-row'))).toEqual(Array.from({ length: 48 }, (_, i) => String(i + 8)));
    // Rows 8 to 47 were drawn before and still are: the same elements, untouched.
    for (const r of after.filter((r) => Number(r.attributes('data-row')) < 48)) {
      expect(r.element).toBe(before.get(r.attributes('data-row')));
    }
    expect(cell(w, 30, 1).element.firstChild).toBe(text);
    expect(cell(w, 30, 1).text()).toBe('person 31');
    expect(cell(w, 55, 1).text()).toBe('person 56');
  });

  it('a jump past the window keeps every row element in its place; the rows around the view are left out of layout until the scroll rests', async () => {
    const w = mountGrid(people(1000));
    await frame();
    await frame();
    await nextTick();
    const el = w.find('[data-test="grid-scroll"]').element as HTMLElement;
    const before = w.findAll('tr.grid-row').map((r) => r.element);
    el.scrollTop = 500 * 26;
    el.dispatchEvent(new Event('scroll'));
    await nextTick();
    const rows = w.findAll('tr.grid-row');
    expect(rows.map((r) => r.element)).toEqual(before);
    expect(rows.map((r) => r.attributes('data-row'))).toEqual(Array.from({ length: 48 }, (_, i) => String(i + 488)));
    expect(cell(w, 488, 1).text()).toBe('person 489');
    // In view: rows 500 to 523 (600 pixels), and one more on each side.
    const offscreen = () => w.findAll('tr.grid-row.offscreen').map((r) => Number(r.attributes('data-row')));
    expect(offscreen()).toEqual([...Array.from({ length: 11 }, (_, i) => 488 + i), ...Array.from({ length: 11 }, (_, i) => 525 + i)]);
    await frame();
    await frame();
    await nextTick();
    expect(offscreen()).toEqual([]);
  });

  it('the row with the cell editor is never left out of layout', async () => {
    const w = mountGrid(people(1000));
    await frame();
    await frame();
    await nextTick();
    await editCell(w, 20, 1);
    const el = w.find('[data-test="grid-scroll"]').element as HTMLElement;
    el.scrollTop = 30 * 26;
    el.dispatchEvent(new Event('scroll'));
    await nextTick();
    expect(w.find('tr[data-row="20"]').classes()).toContain('has-editor');
    expect(w.find('tr[data-row="21"]').classes()).toContain('offscreen');
    expect(w.find('[data-test="cell-editor"]').exists()).toBe(true);
  });

  it('a new result scrolls back to the top', async () => {
    const w = mountGrid(people(1000));
    const el = w.find('[data-test="grid-scroll"]').element as HTMLElement;
    el.scrollTop = 5000;
    el.dispatchEvent(new Event('scroll'));
    await frame();
    useQueryStore().queryResults.t1 = entryOf(people(1000));
    await nextTick();
    await nextTick();
    expect(el.scrollTop).toBe(0);
    expect(w.findAll('tr.grid-row')[0].attributes('data-row')).toBe('0');
  });
});

describe('editing an existing cell', () => {
  it('double click, type, Enter: writes through the store with the row and the result shown', async () => {
    const r = people(3);
    const w = mountGrid(r);
    const input = await editCell(w, 1, 1, 'Bob');
    expect(document.activeElement).toBe(input.element);
    expect(w.find('[data-action="save-cell"]').exists()).toBe(true);
    await pressEnter(input);
    expect(spies.updateCellValue).toHaveBeenCalledTimes(1);
    const [tabId, row, column, value, result] = spies.updateCellValue.mock.calls[0];
    expect([tabId, column, value]).toEqual(['t1', 'name', 'Bob']);
    expect(row).toStrictEqual(r.rows[1]);
    expect(result).toStrictEqual(r);
    await nextTick();
    expect(w.find('[data-test="cell-editor"]').exists()).toBe(false);
    expect(cell(w, 1, 1).text()).toBe('Bob');
  });

  it.each<[string, string, unknown]>([
    ['mongoDB', 'as JSON', ['x', 9007199254740993n]],
    ['sqlite', 'as text', '["x", 9007199254740993]'],
  ])('on %s a field of kind Array commits %s', async (dbType, _how, value) => {
    useConnectionsStore().connections.push({ id: 'c1', name: 'C', dbType: dbType as 'mongoDB', host: 'h', port: 1, user: '' });
    const r: RunResult = {
      columns: ['_id', 'tags'],
      columnTypes: ['ObjectId', 'Array'],
      rows: [{ _id: { $oid: '65a1f0c2e4b0a1b2c3d4e5f6' }, tags: ['a'] }],
      affectedRows: 0,
      executionTimeMs: 1,
      primaryKeys: ['_id'],
      tableName: 'people',
      query: 'people {}',
    };
    const w = mountGrid(r);
    await pressEnter(await editCell(w, 0, 1, '["x", 9007199254740993]'));
    expect(spies.updateCellValue.mock.calls[0][3]).toStrictEqual(value);
  });

  // The first document names the field a String; the later ones hold other
  // kinds, and each cell shows and commits by its own.
  describe('a MongoDB field of many kinds', () => {
    const docs = (): RunResult => ({
      columns: ['_id', 'v'],
      columnTypes: ['ObjectId', 'String'],
      rows: [
        { _id: { $oid: '65a1f0c2e4b0a1b2c3d4e5f1' }, v: 'text' },
        { _id: { $oid: '65a1f0c2e4b0a1b2c3d4e5f2' }, v: { $numberDecimal: '1.10' } },
        { _id: { $oid: '65a1f0c2e4b0a1b2c3d4e5f3' }, v: { $date: { $numberLong: '1704164645678' } } },
        { _id: { $oid: '65a1f0c2e4b0a1b2c3d4e5f4' }, v: { a: 1 } },
        { _id: { $oid: '65a1f0c2e4b0a1b2c3d4e5f5' } },
        { _id: { $oid: '65a1f0c2e4b0a1b2c3d4e5f6' }, v: null },
        { _id: { $oid: '65a1f0c2e4b0a1b2c3d4e5f7' }, v: { $numberDouble: 'NaN' } },
      ],
      affectedRows: 0,
      executionTimeMs: 1,
      primaryKeys: ['_id'],
      tableName: 'things',
      query: 'things',
    });
    beforeEach(() => {
      useConnectionsStore().connections.push({ id: 'c1', name: 'C', dbType: 'mongoDB', host: 'h', port: 1, user: '' });
    });

    it('each cell shows its own kind; a missing field is an empty cell', () => {
      const w = mountGrid(docs());
      const shown = [0, 1, 2, 3, 4, 5, 6].map((r) => cell(w, r, 1).text());
      expect(shown).toEqual(['text', '1.10', '2024-01-02 03:04:05.678Z', '{"a":1}', '', 'NULL', 'NaN']);
    });

    it.each<[string, number, string, unknown]>([
      ['a Decimal128', 1, '2.20', { $numberDecimal: '2.20' }],
      ['a date', 2, '2024-01-02 03:04:05.679Z', { $date: { $numberLong: '1704164645679' } }],
      ['a sub-document', 3, '{"a": 2}', { a: 2 }],
      ['a missing field, by the column', 4, '42', '42'],
      ['a NaN', 6, 'Infinity', { $numberDouble: 'Infinity' }],
    ])('%s in a later document commits its kind', async (_n, row, text, value) => {
      const w = mountGrid(docs());
      const input = await editCell(w, row, 1, text);
      expect(input.attributes('type')).toBe('text');
      await pressEnter(input);
      expect(spies.updateCellValue).toHaveBeenCalledTimes(1);
      expect(spies.updateCellValue.mock.calls[0][3]).toStrictEqual(value);
    });

    it('a text the kind cannot take is refused with a toast, and the editor keeps it', async () => {
      const w = mountGrid(docs());
      const input = await editCell(w, 2, 1, 'next Tuesday');
      await pressEnter(input);
      await nextTick();
      expect(spies.updateCellValue).not.toHaveBeenCalled();
      expect(useUiStore().toasts.map((t) => t.message)).toContain(
        '"next Tuesday" is not a date such as 2024-01-02 03:04:05.678Z, which this field holds.',
      );
      expect((w.find('[data-test="cell-editor"]').element as HTMLInputElement).value).toBe('next Tuesday');
    });
  });

  it.each<[string, number, number, string | null]>([
    ['a text with capital T letters', 1, 1, 'The Tall Tower'],
    ['a NULL cell left empty', 2, 1, null],
    ['a timestamp with fractional seconds', 0, 2, '2024-03-05T10:20:30.999+00:00'],
    ['a JSON cell', 0, 3, '{"a": [1, 2]}'],
  ])('left unchanged, %s writes nothing', async (_n, row, col, value) => {
    const r = people(3);
    const column = r.columns[col];
    r.rows[row] = { ...(r.rows[row] as object), [column]: value === null ? null : col === 3 ? JSON.parse(value) : value };
    const w = mountGrid(r);
    const input = await editCell(w, row, col);
    await input.trigger('blur');
    await pressEnter(input);
    expect(spies.updateCellValue).not.toHaveBeenCalled();
  });

  it('Escape and Cancel end the edit without writing', async () => {
    const w = mountGrid(people(3));
    const input = await editCell(w, 0, 1, 'changed');
    await input.trigger('keyup', { key: 'Escape' });
    expect(w.find('[data-test="cell-editor"]').exists()).toBe(false);
    await editCell(w, 0, 1, 'changed');
    await w.find('[data-action="cancel-cell"]').trigger('click');
    expect(w.find('[data-test="cell-editor"]').exists()).toBe(false);
    expect(spies.updateCellValue).not.toHaveBeenCalled();
  });

  it('Enter on the grid starts editing; the release of that Enter does not commit it', async () => {
    const w = mountGrid(people(3));
    await cell(w, 0, 1).trigger('click');
    const grid = w.find('[data-test="grid-scroll"]');
    await grid.trigger('keydown', { key: 'Enter' });
    await nextTick();
    const input = w.find('[data-test="cell-editor"]');
    expect(input.exists()).toBe(true);
    await input.trigger('keyup', { key: 'Enter' });
    expect(w.find('[data-test="cell-editor"]').exists()).toBe(true);
  });

  it('a number column commits numbers, and a big integer key row is the one written', async () => {
    const r = people(0);
    r.columns = ['id', 'qty'];
    r.columnTypes = ['BIGINT', 'INT'];
    r.rows = [
      { id: 9007199254740992n, qty: 1 },
      { id: 9007199254740993n, qty: 2 },
    ];
    const w = mountGrid(r);
    const input = await editCell(w, 1, 1, '9007199254740995');
    // A text input: a number input would hide a typed text that is no number.
    expect(input.attributes('type')).toBe('text');
    expect(input.attributes('inputmode')).toBe('decimal');
    await pressEnter(input);
    const [, row, column, value] = spies.updateCellValue.mock.calls[0];
    expect(row.id).toBe(9007199254740993n);
    expect([column, value]).toEqual(['qty', 9007199254740995n]);
    expect(cell(w, 0, 1).text()).toBe('1');
  });

  it('a text that is not a number is refused with an error in the grid, and the typed text stays', async () => {
    const r = people(0);
    r.columns = ['id', 'price'];
    r.columnTypes = ['INT', 'DECIMAL(10,2)'];
    r.rows = [{ id: 1, price: '9.50' }];
    const w = mountGrid(r);
    const input = await editCell(w, 0, 1, 'abc');
    await pressEnter(input);
    await nextTick();
    expect(spies.updateCellValue).not.toHaveBeenCalled();
    expect(w.find('[data-test="cell-error"]').text()).toBe('Column `price` holds decimal numbers: "abc" is not a number');
    expect((w.find('[data-test="cell-editor"]').element as HTMLInputElement).value).toBe('abc');
    expect(w.find('[data-test="cell-editor"]').attributes('aria-invalid')).toBe('true');
    // Leaving the editor does not write it either.
    await w.find('[data-test="cell-editor"]').trigger('blur');
    expect(spies.updateCellValue).not.toHaveBeenCalled();
    // A new text clears the error; a number is written.
    await w.find('[data-test="cell-editor"]').setValue('12.25');
    expect(w.find('[data-test="cell-error"]').exists()).toBe(false);
    await pressEnter(w.find('[data-test="cell-editor"]'));
    expect(spies.updateCellValue.mock.calls[0].slice(2, 4)).toEqual(['price', 12.25]);
  });

  it('a JSON cell shows its text, starts with it, and commits the typed text once it is JSON', async () => {
    const r = people(1);
    r.rows[0] = { ...(r.rows[0] as object), doc: '{"a": 1, "a": 2}' };
    const w = mountGrid(r);
    expect(cell(w, 0, 3).text()).toBe('{"a": 1, "a": 2}');
    let input = await editCell(w, 0, 3);
    expect((input.element as HTMLInputElement).value).toBe('{"a": 1, "a": 2}');
    await pressEnter(input);
    expect(spies.updateCellValue).not.toHaveBeenCalled();
    input = await editCell(w, 0, 3, '{"big": 12345678901234567890');
    await pressEnter(input);
    await nextTick();
    expect(w.find('[data-test="cell-error"]').text()).toMatch(/^Column `doc` holds JSON: the text is not valid JSON \(.+\)$/);
    expect(spies.updateCellValue).not.toHaveBeenCalled();
    await w.find('[data-test="cell-editor"]').setValue('{"big": 12345678901234567890}');
    await pressEnter(w.find('[data-test="cell-editor"]'));
    expect(spies.updateCellValue.mock.calls[0].slice(2, 4)).toEqual(['doc', '{"big": 12345678901234567890}']);
  });

  it('a refused text in a typed-in row keeps that row open until it is mended', async () => {
    const w = mountGrid(people(1));
    (w.vm as unknown as { addNewRow(): void }).addNewRow();
    await nextTick();
    await nextTick();
    const input = w.find('tr[data-pending="0"] [data-test="cell-editor"]');
    await input.setValue('seven');
    await w.find('[data-action="save-row"]').trigger('click');
    await new Promise((res) => setTimeout(res, 0));
    expect(spies.insertRow).not.toHaveBeenCalled();
    expect(w.find('tr[data-pending="0"] [data-test="cell-error"]').text()).toBe('Column `id` holds integers: "seven" is not a number');
  });

  it('a date-like column has the date picker beside its editor', async () => {
    const w = mountGrid(people(1));
    await editCell(w, 0, 2);
    expect(w.find('input[type="datetime-local"][step="1"]').exists()).toBe(true);
    expect(w.find('button[title="Open Date Picker"]').exists()).toBe(true);
  });

  it('a failed write ends the edit and is logged', async () => {
    const log = vi.spyOn(console, 'error');
    spies.updateCellValue.mockRejectedValueOnce('boom');
    const w = mountGrid(people(2));
    await pressEnter(await editCell(w, 0, 1, 'x'));
    await new Promise((r) => setTimeout(r, 0));
    expect(log).toHaveBeenCalledWith('Failed to save cell:', 'boom');
    expect(w.find('[data-test="cell-editor"]').exists()).toBe(false);
  });

  it('a result without key offers no editing', async () => {
    const w = mountGrid(people(2, { primaryKeys: [] }));
    await cell(w, 0, 1).trigger('dblclick');
    await nextTick();
    expect(w.find('[data-test="cell-editor"]').exists()).toBe(false);
  });
});

describe('keyboard', () => {
  it('Delete sets the selected cell to NULL', async () => {
    const r = people(2);
    const w = mountGrid(r);
    await cell(w, 1, 1).trigger('click');
    await w.find('[data-test="grid-scroll"]').trigger('keydown', { key: 'Delete' });
    expect(spies.updateCellValue).toHaveBeenCalledWith('t1', r.rows[1], 'name', null, r);
  });

  it('keys from a field inside the grid never act on it', async () => {
    const w = mountGrid(people(2));
    await cell(w, 1, 1).trigger('click');
    const field = document.createElement('input');
    w.find('[data-test="grid-scroll"]').element.appendChild(field);
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', bubbles: true }));
    expect(spies.updateCellValue).not.toHaveBeenCalled();
  });
});

describe('new rows', () => {
  it('addNewRow edits the first column; Save row inserts the typed values and drops the row', async () => {
    const r = people(1);
    const w = mountGrid(r);
    (w.vm as unknown as { addNewRow(): void }).addNewRow();
    await nextTick();
    await nextTick();
    const input = w.find('tr[data-pending="0"] [data-test="cell-editor"]');
    expect(document.activeElement).toBe(input.element);
    await input.setValue('7');
    await pressEnter(input);
    await w.find('tr[data-pending="0"] td[data-col="1"]').trigger('click');
    await nextTick();
    await w.find('tr[data-pending="0"] [data-test="cell-editor"]').setValue('Zed');
    const pendingCells = w.findAll('tr[data-pending="0"] td[data-col]');
    expect(pendingCells[2].text()).toBe('(null)');
    await w.find('[data-action="save-row"]').trigger('click');
    await new Promise((res) => setTimeout(res, 0));
    expect(spies.insertRow).toHaveBeenCalledWith('t1', { id: 7, name: 'Zed', created: '', doc: '' }, r);
    await nextTick();
    expect(w.find('tr[data-pending="0"]').exists()).toBe(false);
  });

  it('a failed insert keeps the row; Remove drops it', async () => {
    spies.insertRow.mockRejectedValueOnce('duplicate key');
    const w = mountGrid(people(1));
    (w.vm as unknown as { addNewRow(): void }).addNewRow();
    await nextTick();
    await w.find('[data-action="save-row"]').trigger('click');
    await new Promise((res) => setTimeout(res, 0));
    expect(w.find('tr[data-pending="0"]').exists()).toBe(true);
    await w.find('[data-action="remove-row"]').trigger('click');
    expect(w.find('tr[data-pending="0"]').exists()).toBe(false);
  });

  it('pending rows stay for a new result of the same table and go for another table', async () => {
    const w = mountGrid(people(1));
    (w.vm as unknown as { addNewRow(): void }).addNewRow();
    await nextTick();
    (useQueryStore().queryResults as Record<string, unknown>).t1 = entryOf(people(2));
    await nextTick();
    expect(w.find('tr[data-pending="0"]').exists()).toBe(true);
    (useQueryStore().queryResults as Record<string, unknown>).t1 = entryOf(people(2, { tableName: 'other' }));
    await nextTick();
    expect(w.find('tr[data-pending="0"]').exists()).toBe(false);
  });

  // A typed-in row has no cells of its own: each field commits by the kind the
  // shown documents hold it in, so the digits typed reach a Decimal128 whole.
  describe('on a MongoDB collection', () => {
    const docs = (): RunResult => ({
      columns: ['_id', 'price', 'at', 'n', 'name'],
      columnTypes: ['ObjectId', 'BSON', 'DateTime', 'Int32', 'String'],
      rows: [
        { _id: { $oid: '65a1f0c2e4b0a1b2c3d4e5f1' }, price: { $numberDecimal: '9.99' }, n: 5, name: 'ann' },
        { _id: { $oid: '65a1f0c2e4b0a1b2c3d4e5f2' }, price: { $numberDecimal: '1.5' }, at: { $date: { $numberLong: '0' } } },
      ],
      affectedRows: 0,
      executionTimeMs: 1,
      primaryKeys: ['_id'],
      tableName: 'items',
      query: 'items',
    });
    beforeEach(() => {
      useConnectionsStore().connections.push({ id: 'c1', name: 'C', dbType: 'mongoDB', host: 'h', port: 1, user: '' });
    });

    async function typeInNewRow(w: VueWrapper, col: number, text: string) {
      await w.find(`tr[data-pending="0"] td[data-col="${col}"]`).trigger('click');
      await nextTick();
      await w.find('tr[data-pending="0"] [data-test="cell-editor"]').setValue(text);
    }

    it('each typed field is sent in the kind its field holds, and shows as typed', async () => {
      const r = docs();
      const w = mountGrid(r);
      (w.vm as unknown as { addNewRow(): void }).addNewRow();
      await nextTick();
      await nextTick();
      await typeInNewRow(w, 1, '1.10');
      await typeInNewRow(w, 2, '2024-01-02 03:04:05.678+02:00');
      await typeInNewRow(w, 3, '7');
      await typeInNewRow(w, 4, '42');
      await w.find('tr[data-pending="0"] td[data-col="1"]').trigger('click');
      await nextTick();
      expect((w.find('tr[data-pending="0"] [data-test="cell-editor"]').element as HTMLInputElement).value).toBe('1.10');
      expect(w.findAll('tr[data-pending="0"] td[data-col]').map((td) => td.text())).toEqual([
        '(null)',
        '',
        '2024-01-02 01:04:05.678Z',
        '7',
        '42',
      ]);
      await w.find('[data-action="save-row"]').trigger('click');
      await new Promise((res) => setTimeout(res, 0));
      expect(spies.insertRow).toHaveBeenCalledWith(
        't1',
        { _id: '', price: { $numberDecimal: '1.10' }, at: { $date: { $numberLong: '1704157445678' } }, n: 7, name: '42' },
        r,
      );
    });

    it('a text the field cannot take is refused and nothing is inserted', async () => {
      const w = mountGrid(docs());
      (w.vm as unknown as { addNewRow(): void }).addNewRow();
      await nextTick();
      await nextTick();
      await typeInNewRow(w, 1, 'cheap');
      await w.find('[data-action="save-row"]').trigger('click');
      await new Promise((res) => setTimeout(res, 0));
      expect(spies.insertRow).not.toHaveBeenCalled();
      expect(w.find('tr[data-pending="0"] [data-test="cell-error"]').text()).toBe(
        '"cheap" is not a decimal number (Decimal128), which this field holds.',
      );
    });
  });

  it('no pending rows for a result without key', async () => {
    const w = mountGrid(people(1, { primaryKeys: [] }));
    (w.vm as unknown as { addNewRow(): void }).addNewRow();
    await nextTick();
    expect(w.find('tr[data-pending]').exists()).toBe(false);
  });
});

describe('footer', () => {
  it('row count, total with digit grouping and time', () => {
    const w = mountGrid(people(3), { type: 'table_data', pagination: { page: 1, pageSize: 1000, total: 1234 } });
    expect(w.find('[data-test="row-count"]').text()).toBe('3 rows of 1,234 | 0.012 s');
  });

  it('Next and Last stay disabled until the total is known, and on an empty table', async () => {
    const w = mountGrid(people(3), { type: 'table_data', pagination: { page: 1, pageSize: 1000 } });
    for (const a of ['first-page', 'prev-page', 'next-page', 'last-page'])
      expect(w.find(`[data-action="${a}"]`).attributes('disabled')).toBeDefined();
    useTabsStore().tabs[0].pagination!.total = 0;
    await nextTick();
    expect(w.find('[data-action="next-page"]').attributes('disabled')).toBeDefined();
    expect(w.find('[data-action="last-page"]').attributes('disabled')).toBeDefined();
  });

  it('pages: number of pages, and the buttons call the store', async () => {
    const w = mountGrid(people(3), { type: 'table_data', pagination: { page: 2, pageSize: 1000, total: 2500 } });
    expect(w.find('[data-test="page-text"]').text()).toBe('Page 2 of 3');
    await w.find('[data-action="next-page"]').trigger('click');
    await w.find('[data-action="prev-page"]').trigger('click');
    await w.find('[data-action="first-page"]').trigger('click');
    await w.find('[data-action="last-page"]').trigger('click');
    expect(spies.changePage.mock.calls).toEqual([
      ['t1', 3],
      ['t1', 1],
      ['t1', 1],
    ]);
    expect(spies.goToLastPage).toHaveBeenCalledWith('t1');
  });

  it('no paging controls for a tab without pagination; Text flips showDetail', async () => {
    const w = mountGrid(people(3));
    expect(w.find('[data-test="pager"]').exists()).toBe(false);
    await w.find('[data-action="toggle-detail"]').trigger('click');
    expect(useTabsStore().tabs[0].showDetail).toBe(true);
  });
});

describe('cell detail', () => {
  it('shows the selected cell as text, JSON and sandboxed HTML', async () => {
    const r = people(2);
    r.rows[0] = { ...(r.rows[0] as object), name: '<b>bold</b><script>window.__ran = 1</script>' };
    const w = mountGrid(r, { showDetail: true });
    expect(w.text()).toContain('Cell Detail: None');
    await cell(w, 1, 3).trigger('click');
    expect(w.text()).toContain('Cell Detail: doc');
    expect((w.find('textarea').element as HTMLTextAreaElement).value).toBe('{\n  "n": 1\n}');

    // The editor's module comes by a dynamic import, so the editor is made a few turns later.
    await w.find('[data-mode="json"]').trigger('click');
    await vi.waitFor(() => expect(created).toHaveLength(1));
    expect(created[0].options).toMatchObject({ language: 'json', readOnly: true, lineNumbers: 'off', wordWrap: 'on', fontSize: 12 });
    expect(created[0].model.value).toBe('{\n  "n": 1\n}');
    await cell(w, 0, 1).trigger('click');
    await vi.waitFor(() => expect(created[0].model.language).toBe('text'));
    expect(created[0].model).toMatchObject({ value: r.rows[0] && (r.rows[0] as Record<string, unknown>).name, language: 'text' });

    await w.find('[data-mode="html"]').trigger('click');
    const frameEl = w.find('iframe');
    expect(frameEl.attributes('sandbox')).toBe('');
    expect(frameEl.attributes('srcdoc')).toBe('<b>bold</b><script>window.__ran = 1</script>');
    expect((window as unknown as { __ran?: number }).__ran).toBeUndefined();

    await w.find('[data-action="close-detail"]').trigger('click');
    expect(useTabsStore().tabs[0].showDetail).toBe(false);
  });
});
