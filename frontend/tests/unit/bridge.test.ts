import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  confirm,
  createWindow,
  currentWindowLabel,
  invoke,
  listWindows,
  NO_SHELL_ERROR,
  parseAnswer,
  parseAnswerFirstRowsFirst,
  restOfRows,
  toWire,
} from '@/bridge';
import { installFakeShell, removeFakeShell } from './fakeShell';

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

  it('object rows are split; small answers and other shapes are parsed whole', () => {
    expect(restOfRows(parseAnswerFirstRowsFirst(answer(Array.from({ length: 60000 }, (_, i) => tricky(i)))))).toBeDefined();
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
