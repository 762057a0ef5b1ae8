// "Copy results" of a shown result: the tab-separated text (cells a spreadsheet
// paste would split or misread, integers beyond 2^53, rows a large result keeps
// as text and edits written into them), and what the clipboard and the toast
// get on success and on a refused write.
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reactive } from 'vue';
import { parseAnswer } from '@/bridge';
import { canCopyResult, copyShownResult, resultAsTsv, tsvCell } from '@/stores/io/copyResult';
import { useUiStore } from '@/stores/ui';
import { keepRow, rowList, TextRows } from '@/utils/textRows';

type Row = Record<string, unknown>;

function clipboardWith(writeText: (text: string) => Promise<void>) {
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
}

beforeEach(() => setActivePinia(createPinia()));
afterEach(() => vi.restoreAllMocks());

describe('tsvCell', () => {
  it.each([
    ['plain', 'plain'],
    ['', ''],
    ['two words', 'two words'],
    ['a\tb', '"a\tb"'],
    ['line one\nline two', '"line one\nline two"'],
    ['crlf\r\n', '"crlf\r\n"'],
    ['say "hi"', '"say ""hi"""'],
    ['"', '""""'],
    ["it's, fine; ok", "it's, fine; ok"],
  ])('%j is written as %j', (text, cell) => {
    expect(tsvCell(text)).toBe(cell);
  });
});

describe('resultAsTsv', () => {
  it('a header line, then one line per row, each cell as it is held', () => {
    const result = {
      columns: ['id', 'note', 'doc', 'flag', 'ratio'],
      rows: [
        { id: 9007199254740993n, note: 'tab\there', doc: { n: 18446744073709551615n, s: 'x"y' }, flag: true, ratio: 0.1 },
        { id: -9223372036854775808n, note: null, doc: [1, 'a'], flag: false, ratio: 1e21 },
        { id: 3, note: '', flag: null, ratio: -0.5 },
      ],
    };
    expect(resultAsTsv(result)).toEqual({
      text: [
        'id\tnote\tdoc\tflag\tratio',
        '9007199254740993\t"tab\there"\t"{""n"":18446744073709551615,""s"":""x\\""y""}"\ttrue\t0.1',
        '-9223372036854775808\t\t"[1,""a""]"\tfalse\t1e+21',
        '3\t\t\t\t-0.5',
      ].join('\n'),
      rows: 3,
    });
  });

  it('column names that need quotes are quoted too; rows of arrays or bare values are read by position', () => {
    expect(resultAsTsv({ columns: ['a\tb', 'say "c"'], rows: [[1, 'x\ny']] }).text).toBe('"a\tb"\t"say ""c"""\n1\t"x\ny"');
    expect(resultAsTsv({ columns: ['v'], rows: ['one', null, 2] }).text).toBe('v\none\n\n2');
  });

  it('a result without rows is its header line', () => {
    expect(resultAsTsv({ columns: ['a', 'b'], rows: [] })).toEqual({ text: 'a\tb', rows: 0 });
  });

  it('rows held as text are all copied, exactly and with the edits written into them', () => {
    const texts = Array.from({ length: 5000 }, (_, i) => `{"id":${9007199254740993n + BigInt(i)},"v":"r${i}"}`);
    const text = texts.slice(2).join(',');
    const store = new TextRows(parseAnswer<Row[]>('[' + texts.slice(0, 2).join(',') + ']'), parseAnswer);
    store.add(text, 0, text.length);
    const rows = rowList(store);
    // An edit into a row beyond the first ones, and one into a first row.
    const far = rows[4321] as Row;
    keepRow(rows, far);
    far.v = 'edited\tcell';
    (rows[1] as Row).v = null;
    // Read more rows than the cache keeps, so only keeping the edited row holds the edit.
    for (let i = 2; i < rows.length; i++) void rows[i];
    const result = reactive({ columns: ['id', 'v'], rows });
    const lines = resultAsTsv(result).text.split('\n');
    expect(lines).toHaveLength(5001);
    expect(lines[0]).toBe('id\tv');
    expect(lines[1]).toBe('9007199254740993\tr0');
    expect(lines[2]).toBe('9007199254740994\t');
    expect(lines[4322]).toBe(`${9007199254740993n + 4321n}\t"edited\tcell"`);
    expect(lines[5000]).toBe(`${9007199254740993n + 4999n}\tr4999`);
  });
});

describe('copyShownResult', () => {
  it.each([
    ['one row', [{ a: 1 }], 'a\n1', 'Copied 1 row'],
    ['three rows', [{ a: 1 }, { a: 2 }, { a: null }], 'a\n1\n2\n', 'Copied 3 rows'],
    ['no rows', [], 'a', 'Copied 0 rows'],
  ])('%s: the text goes to the clipboard and a toast says how many rows', async (_n, rows, text, toast) => {
    const write = vi.fn(async (_t: string) => undefined);
    clipboardWith(write);
    const ui = useUiStore();
    expect(await copyShownResult({ columns: ['a'], rows })).toBe(true);
    expect(write).toHaveBeenCalledWith(text);
    expect(ui.toasts.map((t) => [t.message, t.type])).toEqual([[toast, 'success']]);
  });

  it('a refused write is logged and shown as an error', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    clipboardWith(() => Promise.reject(new Error('Write permission denied.')));
    const ui = useUiStore();
    expect(await copyShownResult({ columns: ['a'], rows: [{ a: 1 }] })).toBe(false);
    expect(ui.toasts.map((t) => [t.message, t.type])).toEqual([['Could not copy the results: Write permission denied.', 'error']]);
    expect(log).toHaveBeenCalledWith('Failed to copy results:', expect.any(Error));
  });

  it.each([
    ['no result', null],
    ['a statement without columns', { columns: [], rows: [] }],
  ])('%s: nothing to copy, the clipboard is left alone', async (_n, result) => {
    const write = vi.fn(async (_t: string) => undefined);
    clipboardWith(write);
    expect(canCopyResult(result)).toBe(false);
    expect(await copyShownResult(result)).toBe(false);
    expect(write).not.toHaveBeenCalled();
    expect(useUiStore().toasts).toEqual([]);
  });
});
