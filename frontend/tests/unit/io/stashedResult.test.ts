// The result the grid shows, stashed for an export: run as the editor runs it
// against a fake back end, the rows go back as the text the answer brought
// (-0.0, 1000000000000000.0 and integers past 2^53 as written), with the kinds
// it told; an edited row is written again with only its changed cells new.
import { createPinia, setActivePinia } from 'pinia';
import { toRaw } from 'vue';
import { afterEach, describe, expect, it } from 'vitest';
import { useConnectionsStore } from '@/stores/connections';
import { exportShownResult } from '@/stores/io/exportResult';
import { exactJson, stashedResult } from '@/stores/io/stashedResult';
import { useQueryStore } from '@/stores/query';
import { useTabsStore } from '@/stores/tabs';
import type { CellValue, QueryResult } from '@/types';
import { textRowsOf } from '@/utils/textRows';
import { installFakeShell, removeFakeShell, type FakeShell } from '../fakeShell';

afterEach(() => removeFakeShell());

/** An answer text of execute_query with `rows` (their texts) and the fields after them. */
function answerText(rows: string[], extra = '', columns = ['id', 'u', 'n']): string {
  return (
    `{"columns":${JSON.stringify(columns)},"columnTypes":${JSON.stringify(columns.map(() => 'NULL'))},` +
    `"rows":[${rows.join(',')}],"affectedRows":0,"executionTimeMs":1,"primaryKeys":["id"],"tableName":"t"${extra}}`
  );
}

const AWKWARD = [
  '{"id":1,"u":-0.0,"n":"a\\u0000b"}',
  '{"id":2,"u":1000000000000000.0,"n":"0x00ff"}',
  '{"id":3,"u":9007199254740993,"n":"x"}',
  '{"id":4,"u":-9223372036854775808,"n":null}',
  '{"id":5,"u":1.5e+300,"n":"Infinity"}',
];

let shell: FakeShell;

/** Runs `SELECT * FROM t` in a tab as the editor does, the back end answering `text`; answers the shown result. */
async function runShown(text: string) {
  shell = installFakeShell({
    add_query_history: () => null,
    execute_query: () => 'RAW:' + text,
    set_export_data: () => 'stash-1',
    open_export: () => null,
  });
  setActivePinia(createPinia());
  const conns = useConnectionsStore();
  conns.connections = [{ id: 'c', name: 'C', dbType: 'sqlite', host: '/tmp/x.db', port: 0, user: '', database: '' }];
  conns.connectedIds = new Set(['c']);
  useTabsStore().addTab({ id: 'q', title: 'Q', type: 'sql_query', connectionId: 'c', content: 'SELECT * FROM t' });
  const query = useQueryStore();
  await query.executeQueryInTab('q');
  await query.rowsHandedOver('q');
  return { query, result: query.queryResults.q.results[0] };
}

/** What the last "Export results" handed to set_export_data. */
async function exported(result: QueryResult) {
  expect(await exportShownResult({ connectionId: 'c', content: 'SELECT * FROM t' }, result as never)).toBe(true);
  const args = shell.callsOf('set_export_data').at(-1)!;
  return { data: args.data as QueryResult, rowsText: args.rowsText as string };
}

describe('Export results of a result the grid shows', () => {
  it('hands back the rows as the answer wrote them, with the kinds it told', async () => {
    const kinds = ',"valueKinds":["I","RRIIR","TTTNT"]';
    const { result } = await runShown(answerText(AWKWARD, kinds));
    // The grid holds parsed values: -0 is 0 to JSON, 1.0e15 an integer.
    expect(JSON.stringify(result.rows[1])).toBe('{"id":2,"u":1000000000000000,"n":"0x00ff"}');
    const { data, rowsText } = await exported(result);
    expect(rowsText).toBe(`[${AWKWARD.join(',')}]`);
    expect(data.rows).toEqual([]);
    expect(data.valueKinds).toEqual(['I', 'RRIIR', 'TTTNT']);
    expect(data.columns).toEqual(['id', 'u', 'n']);
    expect(data.tableName).toBe('t');
    expect(shell.callsOf('open_export')[0]).toMatchObject({ sourceType: 'current', stashId: 'stash-1' });
  });

  it('writes an edited row with its changed cell new and unknown, the others as they came', async () => {
    const { query, result } = await runShown(answerText(AWKWARD, ',"valueKinds":["I","RRIIR","T"]'));
    shell.handlers.update_row = () => 'RAW:{"affectedRows":1,"query":"UPDATE","row":{"id":3,"u":9007199254740993,"n":"y"}}';
    const row = result.rows[2] as Record<string, CellValue>;
    await query.updateCellValue('q', row, 'n', 'y', result);
    // Values changed in the grid's rows since: written from the value, the
    // sign of -0 kept; a value set to what it was stays as it came.
    const first = result.rows[0] as Record<string, CellValue>;
    first.u = 0;
    first.n = 'a\u0000b';
    (result.rows[4] as Record<string, CellValue>).u = -0;
    const { data, rowsText } = await exported(result);
    const texts = [...AWKWARD];
    texts[0] = '{"id":1,"u":0,"n":"a\\u0000b"}';
    texts[2] = '{"id":3,"u":9007199254740993,"n":"y"}';
    texts[4] = '{"id":5,"u":-0,"n":"Infinity"}';
    expect(rowsText).toBe(`[${texts.join(',')}]`);
    expect(data.valueKinds).toEqual(['I', '?RII?', 'TT?TT']);
  });

  it('of a large answer read first rows first: every row as it came, a row edited past the first ones new', async () => {
    const rows = Array.from({ length: 100000 }, (_, i) => `{"id":${9007199254740993n + BigInt(i)},"u":${i}.0,"n":"a \\"},{\\" ${i}"}`);
    const text = answerText(rows, ',"valueKinds":["I","R","T"]');
    expect(text.length).toBeGreaterThan(4 << 20);
    const { query, result } = await runShown(text);
    expect(result.rows).toHaveLength(rows.length);
    // Read first rows first (the kinds after the rows do not stop that): its rows are held as their text.
    expect(textRowsOf(toRaw(result.rows))).toBeDefined();
    expect(result.valueKinds).toEqual(['I', 'R', 'T']);
    const edited = `{"id":${9007199254740993n + 50007n},"u":50007.0,"n":"z"}`;
    shell.handlers.update_row = () => `RAW:{"affectedRows":1,"query":"UPDATE","row":${edited}}`;
    await query.updateCellValue('q', result.rows[50007] as Record<string, CellValue>, 'n', 'z', result);
    const { data, rowsText } = await exported(result);
    expect(data.valueKinds).toEqual(['I', 'R', `${'T'.repeat(50007)}?${'T'.repeat(rows.length - 50008)}`]);
    const texts = [...rows];
    texts[50007] = edited;
    expect(rowsText.length).toBe(`[${texts.join(',')}]`.length);
    expect(rowsText).toBe(`[${texts.join(',')}]`);
  });

  it("hands back a further result set's rows as they came", async () => {
    const more = answerText(['{"id":7,"u":-0.0,"n":"m"}']);
    const { query } = await runShown(answerText(['{"id":1,"u":2.0,"n":"f"}'], `,"moreResults":[${more}]`));
    const results = query.queryResults.q.results;
    expect(results).toHaveLength(2);
    expect((await exported(results[0])).rowsText).toBe('[{"id":1,"u":2.0,"n":"f"}]');
    expect((await exported(results[1])).rowsText).toBe('[{"id":7,"u":-0.0,"n":"m"}]');
  });

  it('writes rows that came from no answer from their values, bigints whole, -0 signed, without kinds', () => {
    const made: QueryResult = {
      columns: ['a', 'b'],
      columnTypes: [],
      rows: [
        { a: 9007199254740993n, b: -0 },
        { a: [1, { c: -(2n ** 63n) }], b: 'q"' },
      ],
      affectedRows: 0,
      executionTimeMs: 0,
      primaryKeys: [],
      valueKinds: ['I', 'R'],
    };
    const { data, rowsText } = stashedResult(made);
    expect(rowsText).toBe('[{"a":9007199254740993,"b":-0},{"a":[1,{"c":-9223372036854775808}],"b":"q\\""}]');
    expect(data.valueKinds).toBeUndefined();
    expect(exactJson({ x: undefined, y: 1.5e300, z: null })).toBe('{"y":1.5e+300,"z":null}');
  });
});
