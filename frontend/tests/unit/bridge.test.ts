import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  confirm,
  createWindow,
  currentWindowLabel,
  invoke,
  listWindows,
  NO_SHELL_ERROR,
  parseAnswer,
  parseAnswerFirstRowsFirst,
  parsePiecesFirstRowsFirst,
  PieceRowSlices,
  dropRestOfRows,
  restOfRows,
  RowSlices,
  ROWS_DROPPED,
  rowTurns,
  toWire,
} from '@/bridge';
import { handOverTurn } from '@/bridge/progressive';
import { textRowsOf } from '@/utils/textRows';
import { installFakeShell, removeFakeShell } from './fakeShell';
import { cutInto } from './cutInto';

afterEach(removeFakeShell);

describe('parseAnswer', () => {
  it.each([
    ['{"a":9007199254740993}', { a: 9007199254740993n }],
    ['{"a":9007199254740991}', { a: 9007199254740991 }],
    ['[18446744073709551615,-9223372036854775808]', [18446744073709551615n, -9223372036854775808n]],
    ['{"s":"12345678901234567890","n":1.5}', { s: '12345678901234567890', n: 1.5 }],
    // A float is a float: the literal is as inexact as the parse of its text.
    // eslint-disable-next-line no-loss-of-precision
    ['{"f":12345678901234567.5}', { f: 12345678901234567.5 }],
    ['null', null],
    ['9007199254740993', 9007199254740993n],
    [
      '[-9007199254740993,1e300,0.14285714285714285,12345678901234567e-3]',
      // eslint-disable-next-line no-loss-of-precision -- as above, for the last float
      [-9007199254740993n, 1e300, 0.14285714285714285, 12345678901234567e-3],
    ],
    // Long digit runs inside strings stay text, also after escaped quotes and backslashes.
    ['{"a":"x\\"9007199254740993","b":9007199254740993}', { a: 'x"9007199254740993', b: 9007199254740993n }],
    ['{"a":"x\\\\","b":9007199254740993,"c":"9007199254740993"}', { a: 'x\\', b: 9007199254740993n, c: '9007199254740993' }],
    ['{"9007199254740993":[{"k":[9007199254740993]}]}', { '9007199254740993': [{ k: [9007199254740993n] }] }],
    // Digit runs in exponents, after a sign of an exponent, and at the very start and end of the text.
    ['[1e-12345678901234567,2E+12345678901234567,-9007199254740993]', [0, Infinity, -9007199254740993n]],
    ['-9007199254740993', -9007199254740993n],
    ['["\\u0000abc:9007199254740993",9007199254740993]', ['\u0000abc:9007199254740993', 9007199254740993n]],
  ])('%s keeps every integer exact', (text, expected) => {
    expect(parseAnswer(text)).toEqual(expected);
  });

  it('distinguishes neighbouring 64-bit keys', () => {
    const rows = parseAnswer<{ id: bigint }[]>('[{"id":9007199254740992},{"id":9007199254740993}]');
    expect(rows[0].id).not.toEqual(rows[1].id);
    expect(String(rows[1].id)).toBe('9007199254740993');
  });
});

describe('parseAnswerFirstRowsFirst', () => {
  const answer = (rows: string[]) =>
    `{"columns":["id","v"],"columnTypes":["INTEGER","TEXT"],"rows":[${rows.join(',')}],"affectedRows":0,"executionTimeMs":3,"primaryKeys":["id"],"tableName":"t"}`;
  // Values that look like row boundaries, quotes and the keys around the rows.
  const tricky = (i: number) => `{"id":${9007199254740993n + 2n * BigInt(i)},"v":"},{\\"x\\":1 ],\\"affectedRows\\": ${i} \\"rows\\":["}`;

  it.each([
    ['object rows with look-alike text', Array.from({ length: 60000 }, (_, i) => tricky(i))],
    ['array rows', Array.from({ length: 400000 }, (_, i) => `[${i},"x"]`)],
  ])('%s end up exactly as a whole parse', async (_what, rows) => {
    const text = answer(rows);
    expect(text.length).toBeGreaterThan(4 << 20);
    const whole = parseAnswer<{ rows: unknown[] }>(text);
    const first = parseAnswerFirstRowsFirst<{ rows: unknown[] }>(text);
    const rest = restOfRows(first);
    const { rows: _a, ...headWhole } = whole;
    const { rows: _b, ...headFirst } = first;
    expect(headFirst).toEqual(headWhole);
    if (rest) {
      expect(first.rows.length).toBeLessThan(whole.rows.length);
      expect(whole.rows.slice(0, first.rows.length)).toEqual(first.rows);
      expect(await rest).toEqual(whole.rows);
    } else {
      expect(first.rows).toEqual(whole.rows);
    }
  });

  // 60,000 rows parsed three ways: seconds alone, far more on a loaded machine.
  it.each([
    ['pieces of 64 KiB', [65536]],
    ['pieces of uneven sizes, some of a few characters', [70001, 3, 250000, 17, 9000, 1]],
  ])(
    'an answer in %s ends up exactly as a whole parse',
    async (_what, sizes) => {
      const text = answer(Array.from({ length: 60000 }, (_, i) => tricky(i)));
      const whole = parseAnswer<{ rows: unknown[] }>(text);
      const first = parsePiecesFirstRowsFirst<{ rows: unknown[] }>(cutInto(text, sizes));
      const rest = restOfRows(first);
      expect(rest).toBeDefined();
      const { rows: _a, ...headWhole } = whole;
      const { rows: _b, ...headFirst } = first;
      expect(headFirst).toEqual(headWhole);
      expect(first.rows.length).toBeLessThan(whole.rows.length);
      expect(whole.rows.slice(0, first.rows.length)).toEqual(first.rows);
      expect(await rest).toEqual(whole.rows);
    },
    180000,
  );

  it('an answer with further result sets has its first set split and the others whole, in one text or in pieces', async () => {
    const more = [
      {
        columns: ['c'],
        columnTypes: ['NVarchar'],
        rows: [{ c: 'two' }],
        affectedRows: 0,
        executionTimeMs: 0,
        primaryKeys: [],
        tableName: null,
      },
      // Rows whose values are arrays put "],\"affectedRows\":" outside any string.
      { columns: ['d'], columnTypes: [], rows: [{ d: [1, 2] }], affectedRows: 0, executionTimeMs: 0, primaryKeys: [], tableName: 'x' },
      { columns: ['e'], columnTypes: [], rows: [], affectedRows: 0, executionTimeMs: 0, primaryKeys: [], tableName: null },
    ];
    const text = answer(Array.from({ length: 60000 }, (_, i) => tricky(i))).slice(0, -1) + `,"moreResults":${JSON.stringify(more)}}`;
    const whole = parseAnswer<{ rows: unknown[]; moreResults: unknown[] }>(text);
    expect(whole.moreResults).toEqual(more);
    for (const first of [
      parseAnswerFirstRowsFirst<{ rows: unknown[] }>(text),
      parsePiecesFirstRowsFirst<{ rows: unknown[] }>(cutInto(text, [65536])),
    ]) {
      const rest = restOfRows(first);
      expect(rest).toBeDefined();
      const { rows: _a, ...headWhole } = whole;
      const { rows: _b, ...headFirst } = first;
      expect(headFirst).toEqual(headWhole);
      expect(first.rows.length).toBeLessThan(whole.rows.length);
      expect(await rest).toEqual(whole.rows);
    }
  });

  it('small answers and other shapes in pieces are parsed whole', () => {
    const small = answer(['{"id":9007199254740993,"v":"a"}']);
    expect(parsePiecesFirstRowsFirst(cutInto(small, [5]))).toEqual(parseAnswer(small));
    const list = '[' + '1,'.repeat(3 << 20) + '1]';
    const parsed = parsePiecesFirstRowsFirst<unknown[]>(cutInto(list, [65536]));
    expect(restOfRows(parsed)).toBeUndefined();
    expect(parsed).toHaveLength((3 << 20) + 1);
  });

  it('object rows are split; small answers and other shapes are parsed whole', () => {
    const split = parseAnswerFirstRowsFirst(answer(Array.from({ length: 60000 }, (_, i) => tricky(i))));
    const rest = restOfRows(split);
    expect(rest).toBeDefined();
    // Not left parsing behind the tests that follow.
    rest!.catch(() => undefined);
    dropRestOfRows(split);
    expect(restOfRows(parseAnswerFirstRowsFirst(answer(['{"id":1,"v":"a"}'])))).toBeUndefined();
    expect(restOfRows(parseAnswerFirstRowsFirst('[' + '1,'.repeat(3 << 20) + '1]'))).toBeUndefined();
  });

  it('rest rows that do not parse reject instead of leaving the hand-over pending', async () => {
    const rows = Array.from({ length: 60000 }, (_, i) => tricky(i));
    rows[rows.length - 1] = '{"id":}';
    const rest = restOfRows(parseAnswerFirstRowsFirst(answer(rows)));
    expect(rest).toBeDefined();
    await expect(rest).rejects.toBeInstanceOf(SyntaxError);
  });
});

describe('RowSlices', () => {
  // Rows text as the back end writes it: row objects joined by commas, with
  // values that look like the text between two rows.
  const rowsText = (rows: string[]) => rows.join(',');
  const cases: [string, (i: number) => string][] = [
    ['strings ending in the text between rows', (i) => `{"id":${i},"v":"x},{","w":"},{\\"k\\":1"}`],
    ['nested objects in arrays', (i) => `{"id":${i},"doc":{"a":[{"x":1},{"y":"},{"}]},"z":null}`],
    ['64-bit keys across every slice', (i) => `{"id":${9007199254740993n + 2n * BigInt(i)},"v":"r${i}"}`],
  ];

  it.each(cases)('%s: the slices give exactly the rows of a whole parse', (_what, row) => {
    const text = rowsText(Array.from({ length: 40000 }, (_, i) => row(i)));
    const whole = parseAnswer<unknown[]>('[' + text + ']');
    const first = [{ before: true }];
    const slices = new RowSlices(text, 0, text.length, first);
    let calls = 0;
    while (!slices.done) {
      slices.next();
      calls++;
      expect(calls).toBeLessThan(200);
    }
    expect(calls).toBeGreaterThan(2);
    expect(slices.rows[0]).toBe(first[0]);
    expect(slices.rows.slice(1)).toEqual(whole);
    // The rows already handed over are not touched.
    expect(first).toEqual([{ before: true }]);
  });

  it('a rows text that does not parse throws the parser error', () => {
    const text = rowsText([...Array.from({ length: 40000 }, (_, i) => `{"id":${i},"v":"row ${i}"}`), '{"id":}']);
    const slices = new RowSlices(text, 0, text.length, []);
    expect(() => {
      while (!slices.done) slices.next();
    }).toThrow(SyntaxError);
  });
});

describe('the slices of the rest', () => {
  // Rows of 63 characters, so the text a slice read is its rows x 64 (the commas).
  const row = (i: number) => `{"id":${10000000 + i},"v":"${'x'.repeat(41)}"}`;
  const text = Array.from({ length: 20000 }, (_, i) => row(i)).join(',');
  const readers: [string, () => RowSlices | PieceRowSlices][] = [
    ['one text', () => new RowSlices(text, 0, text.length, [])],
    ['pieces of 1 MiB', () => new PieceRowSlices(cutInto(text, [1 << 20]), [])],
  ];

  it.each(readers)('in %s, start at 16 KiB and double up to 128 KiB: the first ones run cold code', (_what, make) => {
    const slices = make();
    const held = textRowsOf(slices.rows)!;
    const read: number[] = [];
    let before = 0;
    for (let i = 0; i < 6; i++) {
      slices.next();
      read.push(Math.round(((held.length - before) * 64) / 1024));
      before = held.length;
    }
    expect(read).toEqual([16, 32, 64, 128, 128, 128]);
  });
});

describe('PieceRowSlices', () => {
  const cases: [string, (i: number) => string][] = [
    ['strings ending in the text between rows', (i) => `{"id":${i},"v":"x},{","w":"},{\\"k\\":1"}`],
    ['64-bit keys', (i) => `{"id":${9007199254740993n + 2n * BigInt(i)},"v":"r${i}"}`],
  ];
  const splits: [string, number[]][] = [
    ['one piece', [1 << 30]],
    ['pieces shorter than a row', [7, 30, 1]],
    ['uneven pieces', [65536, 3, 200000, 4096]],
  ];

  it.each(cases.flatMap(([what, row]) => splits.map(([how, sizes]) => [what, how, row, sizes] as const)))(
    '%s, in %s: the slices give exactly the rows of a whole parse',
    (_what, _how, row, sizes) => {
      const text = Array.from({ length: 12000 }, (_, i) => row(i)).join(',');
      const whole = parseAnswer<unknown[]>('[' + text + ']');
      const first = [{ before: true }];
      const slices = new PieceRowSlices(cutInto(text, sizes), first);
      let calls = 0;
      while (!slices.done) {
        slices.next();
        calls++;
        expect(calls).toBeLessThan(text.length);
      }
      expect(slices.rows[0]).toBe(first[0]);
      expect(slices.rows.slice(1)).toEqual(whole);
      // Made all at once (as an export does), the rows are the same.
      expect(textRowsOf(slices.rows)!.all().slice(1)).toEqual(whole);
    },
  );

  it.each(cases)('%s, in pieces of 256 KiB: each piece is held as it came, only the text across two pieces copied', (_what, row) => {
    const text = Array.from({ length: 60000 }, (_, i) => row(i)).join(',');
    const pieces = cutInto(text, [256 << 10]);
    expect(pieces.length).toBeGreaterThan(5);
    const slices = new PieceRowSlices(pieces, []);
    while (!slices.done) slices.next();
    expect(slices.rows).toEqual(parseAnswer<unknown[]>('[' + text + ']'));
    const held = (textRowsOf(slices.rows) as unknown as { segTexts: string[] }).segTexts;
    const longest = Math.max(...Array.from({ length: 60000 }, (_, i) => row(i).length));
    expect(held.filter((t) => pieces.includes(t))).toHaveLength(pieces.length);
    // At most a slice's text (128 KiB), where the last cut of a piece fell inside a string.
    for (const t of held) if (!pieces.includes(t)) expect(t.length).toBeLessThan((128 << 10) + 2 * longest);
  });

  it('rows that do not parse throw the parser error', () => {
    const text = Array.from({ length: 5000 }, (_, i) => `{"id":${i},"v":"row ${i}"}`).join(',') + ',{"id":}';
    const slices = new PieceRowSlices(cutInto(text, [4096]), []);
    expect(() => {
      while (!slices.done) slices.next();
    }).toThrow(SyntaxError);
  });
});

describe('the rest of a large result', () => {
  const answer = (n: number) =>
    `{"columns":["id","v"],"columnTypes":["INTEGER","TEXT"],"rows":[${Array.from({ length: n }, (_, i) => `{"id":${i},"v":"${'x'.repeat(40)} ${i}"}`).join(',')}],"affectedRows":0,"executionTimeMs":3,"primaryKeys":["id"],"tableName":"t"}`;
  const text = answer(90000);
  let turns: (() => void)[];

  beforeEach(() => {
    turns = [];
    vi.spyOn(rowTurns, 'next').mockImplementation((fn) => void turns.push(fn));
    // Every reading of the clock is 10 ms after the one before, so a turn takes
    // exactly one slice.
    let now = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => (now += 10));
  });

  const settled = (p: Promise<unknown>) => {
    const state = { done: false, value: undefined as unknown, error: undefined as unknown };
    p.then(
      (v) => Object.assign(state, { done: true, value: v }),
      (e) => Object.assign(state, { done: true, error: e }),
    );
    return state;
  };
  const flushMicrotasks = () => new Promise<void>((r) => queueMicrotask(r));

  it('is parsed one slice per turn, each turn scheduled by the one before, into the rows of a whole parse', async () => {
    expect(text.length).toBeGreaterThan(4 << 20);
    const result = parseAnswerFirstRowsFirst<{ rows: unknown[] }>(text);
    const rest = settled(restOfRows(result)!);
    expect(turns).toHaveLength(1);
    let count = 0;
    while (turns.length > 0) {
      turns.shift()!();
      count++;
      await flushMicrotasks();
      expect(rest.done).toBe(turns.length === 0);
    }
    expect(count).toBeGreaterThan(5);
    const whole = parseAnswer<{ rows: unknown[] }>(text).rows;
    expect(rest.value).toEqual(whole);
    // The first rows are the same objects in the complete list.
    expect((rest.value as unknown[])[0]).toBe(result.rows[0]);
  });

  it('takes its first turn a frame after the next: the first rows are drawn in that frame, not after a slice', () => {
    const result = parseAnswerFirstRowsFirst<{ rows: unknown[] }>(text);
    void restOfRows(result)!.catch(() => undefined);
    const parse = vi.spyOn(JSON, 'parse');
    expect(turns).toHaveLength(1);
    turns.shift()!();
    expect(parse).not.toHaveBeenCalled();
    expect(turns).toHaveLength(1);
    turns.shift()!();
    expect(parse).toHaveBeenCalled();
    dropRestOfRows(result);
  });

  it('dropped between two turns, rejects at once and parses nothing more', async () => {
    const result = parseAnswerFirstRowsFirst<{ rows: unknown[] }>(text);
    const rest = settled(restOfRows(result)!);
    turns.shift()!();
    turns.shift()!();
    expect(turns).toHaveLength(1);
    dropRestOfRows(result);
    await flushMicrotasks();
    expect(rest).toMatchObject({ done: true, error: ROWS_DROPPED });
    const parse = vi.spyOn(JSON, 'parse');
    turns.shift()!();
    expect(parse).not.toHaveBeenCalled();
    expect(turns).toHaveLength(0);
    // Dropping again, or a result that came whole, does nothing.
    dropRestOfRows(result);
    dropRestOfRows(parseAnswer(answer(3)));
  });

  it('through invoke, a large result is parsed in a turn after its arrival and handed over in the turn after the next frame; a small one at once', async () => {
    const firsts: (() => void)[] = [];
    const handOvers: (() => void)[] = [];
    vi.spyOn(rowTurns, 'first').mockImplementation((fn) => void firsts.push(fn));
    vi.spyOn(rowTurns, 'handOver').mockImplementation((fn) => void handOvers.push(fn));
    let reply = text;
    installFakeShell({ execute_query: () => 'RAW:' + reply });
    const run = settled(invoke<{ rows: unknown[] }>('execute_query', { id: 'c' }, { firstRowsFirst: true }));
    await vi.waitFor(() => expect(firsts).toHaveLength(1), { timeout: 60000 });
    const parse = vi.spyOn(JSON, 'parse');
    await flushMicrotasks();
    expect(run.done).toBe(false);
    expect(parse).not.toHaveBeenCalled();
    firsts.shift()!();
    await vi.waitFor(() => expect(handOvers).toHaveLength(1), { timeout: 60000 });
    expect(parse).toHaveBeenCalled();
    expect(firsts).toHaveLength(0);
    await flushMicrotasks();
    expect(run.done).toBe(false);
    handOvers.shift()!();
    await vi.waitFor(() => expect(run.done).toBe(true), { timeout: 60000 });
    const result = run.value as { rows: unknown[] };
    expect(result.rows.length).toBeGreaterThan(0);
    expect(result.rows.length).toBeLessThan(90000);
    expect(result.rows[0]).toEqual({ id: 0, v: `${'x'.repeat(40)} 0` });
    expect(restOfRows(result)).toBeDefined();
    // The rest starts a turn later, as without invoke.
    expect(turns).toHaveLength(1);
    reply = answer(3);
    const small = await invoke<{ rows: unknown[] }>('execute_query', { id: 'c' }, { firstRowsFirst: true });
    expect(small.rows).toHaveLength(3);
    expect(firsts).toHaveLength(0);
    expect(handOvers).toHaveLength(0);
  });

  it('the first rows are handed over right after the next frame, and the rest is parsed only after the frame that follows', async () => {
    vi.mocked(rowTurns.next).mockRestore();
    // A task is a timer of 0 ms here, and a frame comes every 16 ms.
    vi.stubGlobal('MessageChannel', undefined);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    try {
      const order: string[] = [];
      const result = parseAnswerFirstRowsFirst<{ rows: unknown[] }>(text);
      void restOfRows(result)!.catch(() => undefined);
      const parse = JSON.parse;
      vi.spyOn(JSON, 'parse').mockImplementation((...args: Parameters<typeof JSON.parse>) => {
        order.push('slice');
        return parse(...args);
      });
      // A frame, then the tasks posted in it (a timer of 0 ms runs after 1 ms).
      const frame = () => vi.advanceTimersToNextFrame().advanceTimersByTime(1);
      void handOverTurn().then(() => order.push('hand-over'));
      vi.advanceTimersByTime(1);
      await flushMicrotasks();
      expect(order).toEqual([]);
      frame();
      await flushMicrotasks();
      expect(order).toEqual(['hand-over']);
      frame();
      expect(order[1]).toBe('slice');
      dropRestOfRows(result);
    } finally {
      vi.useRealTimers();
      vi.unstubAllGlobals();
    }
  });
});

describe('invoke', () => {
  it('rejects with a clear error when no shell is present', async () => {
    await expect(invoke('get_connections')).rejects.toBe(NO_SHELL_ERROR);
    expect(currentWindowLabel()).toBe('');
  });

  it('parses the answer and rejects with the error text as a string', async () => {
    installFakeShell({
      get_connections: () => 'RAW:[{"id":"a","port":3306}]',
      disconnect: () => {
        throw 'invalid args `id` for command `disconnect`: command disconnect missing required key id';
      },
    });
    expect(await invoke('get_connections')).toEqual([{ id: 'a', port: 3306 }]);
    await expect(invoke('disconnect')).rejects.toBe(
      'invalid args `id` for command `disconnect`: command disconnect missing required key id',
    );
  });

  it('sends big integers exactly and drops undefined members', async () => {
    const shell = installFakeShell({ update_row: () => null });
    await invoke('update_row', { pks: { id: 9007199254740993n, small: 5n }, value: undefined, column: 'c' });
    expect(shell.calls[0].args).toEqual({ pks: { id: '9007199254740993', small: 5 }, column: 'c' });
    expect(toWire([1n, { a: 2n }])).toEqual([1, { a: 2 }]);
  });

  it('creates windows, lists them and falls back to the webview confirm box', async () => {
    const shell = installFakeShell(
      {
        'plugin:webview|create_webview_window': () => null,
        'plugin:window|get_all_windows': () => ['main', 'settings'],
      },
      'settings',
    );
    await createWindow('history-detail', { url: '/history-detail', title: 'Query History Detail', width: 600, height: 700 });
    expect(shell.calls[0].args).toEqual({
      options: {
        label: 'history-detail',
        url: '/history-detail',
        title: 'Query History Detail',
        width: 600,
        height: 700,
        resizable: true,
        decorations: true,
        center: true,
        alwaysOnTop: false,
        parent: null,
      },
    });
    expect(await listWindows()).toEqual(['main', 'settings']);
    expect(currentWindowLabel()).toBe('settings');
    const spy = vi.spyOn(window, 'confirm').mockReturnValue(true);
    expect(await confirm('Sure?')).toBe(true);
    expect(spy).toHaveBeenCalledWith('Sure?');
  });
});
