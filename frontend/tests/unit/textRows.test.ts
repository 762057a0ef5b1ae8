// The rows of a large result held as their text: every row reads back exactly
// as a whole parse gives it, through the store and through the array it is
// shown as; edited rows are kept whatever else is read; the export's copy
// carries the edits.
import { describe, expect, it } from 'vitest';
import { parseAnswer, RowSlices, toWire } from '@/bridge';
import { keepRow, rowList, TextRows, textRowsOf, topLevelCommas } from '@/utils/textRows';

type Row = Record<string, unknown>;

/** Rows text from row texts; the store is fed it in slices of `per` rows, each cut at a real seam. */
function storeOf(rows: string[], per: number, first: unknown[] = []) {
  const store = new TextRows(first, parseAnswer);
  const text = rows.join(',');
  let at = 0;
  for (let i = 0; i < rows.length; i += per) {
    const chunk = rows.slice(i, i + per).join(',');
    store.add(text, at, at + chunk.length);
    at += chunk.length + 1;
  }
  return store;
}

// Row texts as the back end writes them, each case with values that trip a
// naive reading: the seam between two rows inside strings, escapes, unicode,
// nulls, nested documents and integers beyond 2^53.
const cases: [string, (i: number) => string][] = [
  ['64-bit integers', (i) => `{"id":${9007199254740993n + BigInt(i)},"neg":-9223372036854775808,"small":${i},"f":1.5e300}`],
  ['seams and escapes in strings', (i) => `{"id":${i},"v":"},{\\"x\\":${i}","w":"\\\\","q":"\\"},{\\"","u":"\\u0041\\n\\t"}`],
  ['unicode', (i) => `{"id":${i},"name":"Đà Nẵng 東京 ${i}","emoji":"😀\\ud83d\\ude00","rtl":"שלום"}`],
  ['nulls and empty values', (i) => `{"id":${i},"a":null,"b":"","c":[],"d":{},"e":false}`],
  [
    'nested documents',
    (i) => `{"_id":"${i}","doc":{"a":[{"x":1},{"y":"},{"}],"n":{"m":${9007199254740993n + BigInt(i)}}},"z":[[1,[2]],{"k":null}]}`,
  ],
  ['rows that are not all objects with keys', (i) => (i % 3 === 0 ? '{}' : `{"id":${i},"v":"},{\\"a"}`)],
];

describe('TextRows', () => {
  it.each(cases)('%s: every row reads back as a whole parse gives it', (_what, row) => {
    const texts = Array.from({ length: 300 }, (_, i) => row(i));
    const whole = parseAnswer<Row[]>('[' + texts.join(',') + ']');
    const head = whole.slice(0, 5);
    const store = storeOf(texts.slice(5), 37, head);
    expect(store.length).toBe(300);
    for (let i = 0; i < 300; i++) expect(store.get(i)).toEqual(whole[i]);
    // The first rows are the objects handed in.
    expect(store.get(0)).toBe(head[0]);
    expect(store.get(-1)).toBeUndefined();
    expect(store.get(300)).toBeUndefined();
    expect(store.all()).toEqual(whole);
  });

  it('a slice that does not parse throws and adds nothing', () => {
    const store = storeOf(['{"id":1}', '{"id":2}'], 2);
    const bad = '{"id":3},{"id":}';
    expect(() => store.add(bad, 0, bad.length)).toThrow(SyntaxError);
    expect(store.length).toBe(2);
    expect(store.get(1)).toEqual({ id: 2 });
  });
});

describe('topLevelCommas', () => {
  it.each([
    ['1,2,3', [2, 4]],
    ['{"a":1,"b":2},{"c":[3,4]}', [14]],
    ['"x,y",",","\\\\",5', [6, 10, 15]],
    ['"\\",",[",",{"k":"],{"}],{}', [6, 24]],
    ['[]', []],
  ])('%s', (text, expected) => {
    expect(JSON.parse('[' + text + ']')).toHaveLength(expected.length + 1);
    expect(topLevelCommas(text, 0, text.length)).toEqual(expected);
  });
});

describe('the rows as an array', () => {
  const texts = Array.from({ length: 10000 }, (_, i) => `{"id":${9007199254740993n + BigInt(i)},"v":"r${i}"}`);
  const whole = parseAnswer<Row[]>('[' + texts.join(',') + ']');

  it('indexes, iterates, slices, maps and serialises like the plain array', () => {
    const rows = rowList(storeOf(texts, 1000)) as Row[];
    expect(Array.isArray(rows)).toBe(true);
    expect(rows.length).toBe(10000);
    expect(rows[9999]).toEqual(whole[9999]);
    expect(rows[10000]).toBeUndefined();
    expect(9999 in rows).toBe(true);
    expect(10000 in rows).toBe(false);
    expect(rows.slice(4000, 4003)).toEqual(whole.slice(4000, 4003));
    expect(rows.map((r) => String(r.id)).slice(-1)).toEqual(['9007199254750992']);
    let n = 0;
    for (const r of rows) if (r.v === `r${n}`) n++;
    expect(n).toBe(10000);
    expect(rows.indexOf(rows[1234])).toBe(1234);
    expect(JSON.stringify(toWire(rows))).toBe(JSON.stringify(toWire(whole)));
    expect(textRowsOf(rows)).toBeDefined();
    expect(textRowsOf(whole)).toBeUndefined();
  });

  it('an edited row stays edited however many other rows are read meanwhile, and the copy for the export has the edit', () => {
    const rows = rowList(storeOf(texts, 1000)) as Row[];
    const edited = rows[3000];
    keepRow(rows, edited);
    edited.v = 'changed';
    const replaced = { id: 1n, v: 'whole row' };
    rows[7000] = replaced;
    // Far more rows than the cache holds.
    for (let i = 0; i < rows.length; i++) void rows[i];
    for (let i = rows.length - 1; i >= 0; i--) void rows[i];
    expect(rows[3000]).toBe(edited);
    expect(rows[3000].v).toBe('changed');
    expect(rows[7000]).toBe(replaced);
    // A row not kept is made again from its text: equal, but not the same object.
    expect(rows[5000]).toEqual(whole[5000]);
    const copy = toWire(rows) as Row[];
    expect(copy[3000]).toEqual({ id: '9007199254743993', v: 'changed' });
    expect(copy[7000]).toEqual({ id: 1, v: 'whole row' });
    expect(copy[2998]).toEqual({ id: '9007199254743991', v: 'r2998' });
    // Keeping a row of a plain array, or an object not of the rows, does nothing.
    keepRow(whole, whole[0]);
    keepRow(rows, { id: 0 });
    expect(rows.length).toBe(10000);
  });
});

describe('RowSlices', () => {
  it('hands over rows that hold no parsed object beyond the first ones until read', () => {
    const text = texts(20000);
    const first = [{ id: -1 }];
    const slices = new RowSlices(text, 0, text.length, first);
    while (!slices.done) slices.next();
    const store = textRowsOf(slices.rows)!;
    expect(store).toBeDefined();
    expect(slices.rows.length).toBe(20001);
    expect(slices.rows[0]).toBe(first[0]);
    expect(slices.rows[20000]).toEqual({ id: 19999, v: 'x},{"y 19999' });
    // Stopping lets go of the text and the rows read from it.
    slices.stop();
    expect(slices.rows.length).toBe(1);
  });
  function texts(n: number) {
    return Array.from({ length: n }, (_, i) => `{"id":${i},"v":"x},{\\"y ${i}"}`).join(',');
  }
});
