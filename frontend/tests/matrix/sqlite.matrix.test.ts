// The SQLite type matrix: one table per case (a declared type and a stored
// value, as sqlite3 writes it), the grid's text of the value through the real
// dispatcher against what the sqlite3 shell reads: `typeof()`, `quote()` and
// `hex()` of the same value. SQLite keeps each value in its own storage class
// whatever the column says, so the cases mix classes and declared types (a
// real in an INTEGER column, a blob in a TEXT column, text that is no UTF-8).
// Edits go through the grid's commit path and are read back by sqlite3, class
// and value.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { CellInputError } from '@/components/grid/documentCells';
import { columnsOf, startingText } from '@/components/grid/cells';
import type { QueryResult } from '@/types';
import {
  Invoker,
  gridEdit,
  gridText,
  missingInvoke,
  runNative,
  sqliteEngine,
  sqliteJson,
  unexplainedDifferences,
  type AllowedDifference,
} from './harness';
import { FILE_FORMS, replaySqlite, roundTripDifferences, type Cells, type RoundTrip, type RoundTripTable } from './roundTrip';

// One case: its name, the column's declared type ('' for none) and the
// stored value as an SQL expression (null: the column is generated).
const CASES: [string, string, string | null][] = [
  ['integer 0', 'INTEGER', '0'],
  ['integer 42', 'INTEGER', '42'],
  ['integer min', 'INTEGER', '-9223372036854775808'],
  ['integer max', 'INTEGER', '9223372036854775807'],
  ['integer 2^53+1', 'INTEGER', '9007199254740993'],
  ['integer holding a real', 'INTEGER', '1.5'],
  ['integer holding 0.1+0.2', 'INTEGER', '0.1 + 0.2'],
  ['integer holding text', 'INTEGER', "'abc'"],
  ['integer NULL', 'INTEGER', 'NULL'],
  ['bigint', 'BIGINT', '-42'],
  ['tinyint(1) 2', 'TINYINT(1)', '2'],
  ['real 0.1', 'REAL', '0.1'],
  ['real 0.1+0.2', 'REAL', '0.1 + 0.2'],
  ['real 100', 'REAL', '100'],
  ['real -1.5', 'REAL', '-1.5'],
  ['real 5e-324', 'REAL', '4.9406564584124654e-324'],
  ['real max', 'REAL', '1.7976931348623157e308'],
  ['real +infinity', 'REAL', '9e999'],
  ['real -infinity', 'REAL', '-9e999'],
  ['double', 'DOUBLE PRECISION', '2.5e-10'],
  ['float', 'FLOAT', '3.25'],
  ['numeric 12.5', 'NUMERIC', '12.5'],
  ['numeric 3', 'NUMERIC', '3'],
  ['numeric 0.1+0.2', 'NUMERIC', '0.1 + 0.2'],
  ['numeric 17 digits', 'NUMERIC', '123456789.123456789'],
  ['numeric text', 'NUMERIC', "'n/a'"],
  ['numeric infinity', 'NUMERIC', '9e999'],
  ['decimal(10,2) 1/3', 'DECIMAL(10,2)', '1.0 / 3'],
  ['decimal(10,2) 19.99', 'DECIMAL(10,2)', '19.99'],
  ['boolean 0', 'BOOLEAN', '0'],
  ['boolean 1', 'BOOLEAN', '1'],
  ['boolean 2', 'BOOLEAN', '2'],
  ['boolean -1', 'BOOLEAN', '-1'],
  ['boolean -128', 'BOOLEAN', '-128'],
  ['boolean text', 'BOOLEAN', "'yes'"],
  ['text', 'TEXT', "'héllo ☃'"],
  ['text empty', 'TEXT', "''"],
  ['text quote', 'TEXT', "'O''Brien'"],
  ['text line break', 'TEXT', "'a' || char(10) || 'b'"],
  ['text 0x41', 'TEXT', "'0x41'"],
  ['text not UTF-8', 'TEXT', "CAST(X'FF41' AS TEXT)"],
  ['text holding a blob', 'TEXT', "X'6869'"],
  ['varchar', 'VARCHAR(20)', "'x'"],
  ['clob', 'CLOB', "'long'"],
  ['blob', 'BLOB', "X'00FF'"],
  ['blob empty', 'BLOB', "X''"],
  ['blob that reads as UTF-8', 'BLOB', "X'6869'"],
  ['blob CR LF', 'BLOB', "X'0D0A'"],
  ['blob holding text', 'BLOB', "'abc'"],
  ['date', 'DATE', "'2024-01-02'"],
  ['date with offset', 'DATE', "'2024-01-02+05:30'"],
  ['time', 'TIME', "'10:20:30.25'"],
  ['datetime', 'DATETIME', "'2024-01-02 03:04:05'"],
  ['datetime T fraction offset', 'DATETIME', "'2024-01-02T03:04:05.123456+05:30'"],
  ['datetime Z', 'DATETIME', "'2024-01-02 03:04:05Z'"],
  ['datetime unix seconds', 'DATETIME', '1700000000'],
  ['datetime julian day', 'DATETIME', '2460000.123456789'],
  ['timestamp T Z', 'TIMESTAMP', "'2024-01-02T03:04:05.5Z'"],
  ['json', 'JSON', '\'{"big": 12345678901234567890, "a": 1, "a": [1.0, 2e400]}\''],
  ['json null', 'JSON', "'null'"],
  ['json 42', 'JSON', '42'],
  ['string 42', 'STRING', '42'],
  ['uuid 42', 'UUID', '42'],
  ['no type integer', '', '3'],
  ['no type real', '', '2.5'],
  ['no type text', '', "'t'"],
  ['no type blob', '', "X'0A'"],
  ['generated virtual', 'INTEGER GENERATED ALWAYS AS (id * 2) VIRTUAL', null],
  ['generated stored', 'AS (id + 0.5) STORED', null],
];

const tableOf = (i: number) => `c${i}`;

/** The shell's reading of a value: its storage class, its SQL literal and its bytes in hex. */
interface Native {
  t: string;
  q: string;
  h: string;
}

const utf8 = new TextDecoder('utf-8', { fatal: true });

/**
 * The native text of a value: NULL, the literal of an integer, a real or a
 * blob (X'…'), the characters of a text, and for a text that is not UTF-8 its
 * bytes as the shell's hex() gives them (the shell prints the raw bytes).
 */
function nativeText(n: Native): string {
  if (n.t === 'null') return 'NULL';
  if (n.t !== 'text') return n.q;
  try {
    return utf8.decode(Buffer.from(n.h, 'hex'));
  } catch {
    return `text X'${n.h}'`;
  }
}

/** A real's literal as sqlite3 writes it (Inf, -Inf, 20 significant digits) as a number. */
function nativeReal(q: string): number {
  return q === 'Inf' ? Infinity : q === '-Inf' ? -Infinity : Number(q);
}

/** A number in the grid's text ("Infinity" for the infinities). */
function gridNumber(text: string): number {
  return text.trim() === '' ? NaN : Number(text);
}

const REALS = /^(integer holding (a real|0\.1)|real|double|float|numeric (12\.5|0\.1|17|infinity)|decimal|datetime julian|no type real)/;

/** Formatting only: the grid shows the value the shell reads, whole. */
const ALLOWED: AllowedDifference[] = [
  {
    cases: REALS,
    why:
      'a real is shown in its shortest round-trip digits (the shell writes up to 20, 100.0 for a whole one), ' +
      'the infinities as Infinity and -Infinity (the shell: Inf, -Inf); the same double either way',
    same: (ours, native) => /^-?(\d|Inf)/.test(native) && Object.is(gridNumber(ours), nativeReal(native)),
  },
  {
    cases: ['boolean 0', 'boolean 1'],
    why: 'a BOOLEAN column shows 0 and 1 as false and true (any other integer as it is)',
    same: (ours, native) => (ours === 'false' && native === '0') || (ours === 'true' && native === '1'),
  },
  {
    cases: /blob|text holding a blob/,
    why: "bytes are shown as 0x and lower-case hexadecimal digits; the shell's literal is X'…' in upper case",
    same: (ours, native) => native.startsWith("X'") && ours === `0x${native.slice(2, -1).toLowerCase()}`,
  },
  {
    cases: ['text not UTF-8'],
    why: 'text that is not UTF-8 is shown by its bytes, 0x and hexadecimal digits (the shell prints them raw)',
    same: (ours, native) => native.startsWith("text X'") && ours === `0x${native.slice(7, -1).toLowerCase()}`,
  },
  {
    cases: /^(datetime|timestamp)/,
    why: 'the T between a date and its time is shown as a blank; fraction, offset and zone stay',
    same: (ours, native) => ours === native.replace(/^(\d{4}-\d{2}-\d{2})T/, '$1 '),
  },
];

// What a file cannot hold, and so shows in another form (the file read
// back) or gives back as another value (the CSV imported).
const CSV_FILE: AllowedDifference[] = [...FILE_FORMS.csv];
const XLSX_FILE: AllowedDifference[] = [
  ...FILE_FORMS.excel,
  {
    cases: ['text empty'],
    why: 'the workbook writer writes no cell for an empty text, so it reads back as no value',
    same: (ours, native) => ours === 'NULL' && native === '',
  },
];
/** The cell's text in the file, which a column of that type keeps as a text. */
const asText = (cases: string[], why: string, file: (native: string) => string): AllowedDifference => ({
  cases,
  why,
  same: (ours, native) => ours === file(native),
});
const CSV_IMPORT: AllowedDifference[] = [
  asText(['numeric infinity'], 'CSV holds the word Infinity, which a NUMERIC column keeps as a text', () => 'Infinity'),
  asText(
    ['text not UTF-8'],
    "CSV holds texts: a text that is not UTF-8 is written as its bytes' 0x form, which a TEXT column keeps as that text",
    (native) => `0x${native.slice(7, -1).toLowerCase()}`,
  ),
  asText(
    ['text holding a blob', 'no type blob'],
    'CSV holds texts: bytes are written in their 0x form, which only a BLOB column takes back as bytes',
    (native) => `0x${native.slice(2, -1).toLowerCase()}`,
  ),
];

describe.skipIf(!!missingInvoke)('SQLite type matrix', () => {
  const engine = sqliteEngine('matrix');
  let inv: Invoker;
  let id: string;

  const read = (i: number): Promise<QueryResult> => inv.query(id, `SELECT * FROM ${tableOf(i)}`, { tableName: tableOf(i) });
  const indexOf = (name: string) => {
    const i = CASES.findIndex(([n]) => n === name);
    if (i < 0) throw new Error(`no case ${name}`);
    return i;
  };
  /** The shell's reading of case `i`'s value. */
  const native = (i: number): Native => {
    const [row] = sqliteJson(engine.host, `SELECT typeof(v) AS t, quote(v) AS q, hex(v) AS h FROM ${tableOf(i)}`);
    return row as unknown as Native;
  };

  // The round trips' empty copies: the same tables in a database file of
  // their own, on a connection of its own.
  const copies = sqliteEngine('matrix-copy');
  let copyId: string;
  const definition = (i: number) => `CREATE TABLE ${tableOf(i)} (id INTEGER PRIMARY KEY, v ${CASES[i][1]});`;

  beforeAll(async () => {
    const sql = CASES.map(
      ([, , value], i) => `${definition(i)}\nINSERT INTO ${tableOf(i)} ${value === null ? '(id) VALUES (1)' : `VALUES (1, ${value})`};`,
    ).join('\n');
    runNative('sqlite3', [engine.host], sql);
    runNative('sqlite3', [copies.host], CASES.map((_c, i) => definition(i)).join('\n'));
    inv = await Invoker.start();
    id = await inv.connect(engine);
    copyId = await inv.connect(copies);
  });
  afterAll(async () => {
    await inv?.stop();
  });

  test('every value shows whole, as sqlite3 reads it', async () => {
    const all = sqliteJson(
      engine.host,
      CASES.map((_, i) => `SELECT ${i} AS i, typeof(v) AS t, quote(v) AS q, hex(v) AS h FROM ${tableOf(i)}`).join(' UNION ALL '),
    ) as unknown as (Native & { i: number })[];
    const cells = [];
    for (const n of all) {
      const result = await read(n.i);
      cells.push({ name: CASES[n.i][0], ours: gridText(result, 0, 'v'), native: nativeText(n) });
    }
    expect(cells).toHaveLength(CASES.length);
    expect(unexplainedDifferences(cells, ALLOWED)).toEqual([]);
  });

  // Each table exported by the export window and read back: the file's
  // cells, the dump replayed into an empty copy by sqlite3 -bail, the CSV
  // imported into an empty copy by the import window; every value as the
  // source holds it (class, literal, bytes), or a difference of form the
  // format imposes.
  const ROUND_TRIPS: RoundTrip[] = [
    { format: 'sql', via: 'replay', allowed: [] },
    { format: 'csv', via: 'file', allowed: [...ALLOWED, ...CSV_FILE] },
    { format: 'excel', via: 'file', allowed: [...ALLOWED, ...XLSX_FILE] },
    { format: 'csv', via: 'import', allowed: CSV_IMPORT },
  ];

  /** The shell's reading of table `name` of `file`: its one row's value, by the case's name (and the rows past it). */
  const cellsOf = (file: string, name: string, i: number): Cells => {
    const rows = sqliteJson(file, `SELECT typeof(v) AS t, quote(v) AS q, hex(v) AS h FROM ${name} ORDER BY id`);
    return new Map(rows.map((n, r) => [r === 0 ? CASES[i][0] : `${CASES[i][0]} (row ${r + 1})`, nativeText(n as unknown as Native)]));
  };
  const roundTripTable = (i: number): RoundTripTable => ({
    source: { connectionId: id, sourceType: 'table', sourceName: tableOf(i) },
    copy: { connectionId: copyId, tableName: tableOf(i) },
    native: () => cellsOf(engine.host, tableOf(i), i),
    copyNative: () => cellsOf(copies.host, tableOf(i), i),
    emptyCopy: () => void runNative('sqlite3', [copies.host], `DELETE FROM ${tableOf(i)};`),
    replay: (script) => replaySqlite(copies.host, script),
    fileCells: ({ columns, rows }) =>
      new Map(rows.map((r, k) => [k === 0 ? CASES[i][0] : `${CASES[i][0]} (row ${k + 1})`, r[columns.indexOf('v')]])),
  });

  test.each(ROUND_TRIPS)(
    '$format $via: every table comes back as sqlite3 reads it',
    async (trip) => {
      expect(
        await roundTripDifferences(
          inv,
          trip,
          CASES.map((_c, i) => roundTripTable(i)),
        ),
      ).toEqual([]);
    },
    300_000,
  );

  test('expressions: the infinities are words and -0 keeps its sign', async () => {
    const result = await inv.query(id, 'SELECT 1e999 AS inf, -1e999 AS ninf, -0.0 AS nz, 0.1 + 0.2 AS sum');
    const texts = ['inf', 'ninf', 'nz', 'sum'].map((c) => gridText(result, 0, c));
    expect(texts).toEqual(['Infinity', '-Infinity', '-0', '0.30000000000000004']);
    // The shell writes -0.0 as 0.0; atan2 shows its sign (-pi for -0, pi for 0).
    const [n] = sqliteJson(
      engine.host,
      'SELECT quote(1e999) AS inf, quote(-1e999) AS ninf, atan2(-0.0, -1.0) < 0 AS negative, quote(0.1 + 0.2) AS sum',
    );
    expect(n).toEqual({ inf: 'Inf', ninf: '-Inf', negative: 1, sum: '3.00000000000000044408e-01' });
    expect(Object.is(Number(texts[3]), nativeReal(n.sum as string))).toBe(true);
  });

  test('two columns of one name each show their own value', async () => {
    const result = await inv.query(id, 'SELECT 1 AS a, 2 AS a');
    expect(result.columns).toEqual(['a', 'a (2)']);
    expect(columnsOf(result).map((c) => gridText(result, 0, c.name))).toEqual(['1', '2']);
  });

  // Each edit through the grid's commit path stores the typed value: the
  // shell's storage class and literal of the cell afterwards.
  test.each<[string, string, string, string]>([
    ['integer 42', '43', 'integer', '43'],
    ['integer 2^53+1', '9007199254740995', 'integer', '9007199254740995'],
    ['integer min', '-9223372036854775807', 'integer', '-9223372036854775807'],
    ['bigint', '9223372036854775807', 'integer', '9223372036854775807'],
    ['real 0.1', '2.25', 'real', '2.25'],
    ['real 0.1+0.2', '0.1', 'real', '0.1'],
    ['real -1.5', '5e-324', 'real', '4.94065645841247e-324'],
    ['real 100', 'Infinity', 'real', 'Inf'],
    ['real max', '-Infinity', 'real', '-Inf'],
    ['numeric 12.5', '12.75', 'real', '12.75'],
    ['numeric 3', '7', 'integer', '7'],
    ['decimal(10,2) 19.99', '0.30000000000000004', 'real', '3.00000000000000044408e-01'],
    ['boolean 0', 'true', 'integer', '1'],
    ['boolean 1', 'false', 'integer', '0'],
    ['boolean 2', '3', 'integer', '3'],
    ['text', 'héllo ☃ again', 'text', "'héllo ☃ again'"],
    ['text quote', "it's", 'text', "'it''s'"],
    ['text empty', 'now filled', 'text', "'now filled'"],
    ['varchar', '', 'text', "''"],
    ['blob', '0x00ff10', 'blob', "X'00FF10'"],
    ['blob empty', '0x00', 'blob', "X'00'"],
    ['blob CR LF', '0x', 'blob', "X''"],
    ['blob that reads as UTF-8', '0x68690a', 'blob', "X'68690A'"],
    ['date', '2025-02-01', 'text', "'2025-02-01'"],
    ['datetime', '2024-01-02 03:04:05.123456+05:30', 'text', "'2024-01-02 03:04:05.123456+05:30'"],
    ['datetime Z', '1999-12-31 23:59:59.999Z', 'text', "'1999-12-31 23:59:59.999Z'"],
    ['timestamp T Z', '2024-01-02 03:04:06.25Z', 'text', "'2024-01-02 03:04:06.25Z'"],
    ['json', '{"big": 12345678901234567890, "a": 1, "a": 2}', 'text', '\'{"big": 12345678901234567890, "a": 1, "a": 2}\''],
    ['datetime T fraction offset', '2025-01-02T03:04:05Z', 'text', "'2025-01-02T03:04:05Z'"],
    ['json 42', '43', 'integer', '43'],
    ['string 42', '43', 'integer', '43'],
    ['uuid 42', '43', 'integer', '43'],
    ['no type integer', '43', 'integer', '43'],
    ['no type real', '0.5', 'real', '0.5'],
    ['no type text', '42', 'text', "'42'"],
  ])('an edit of %s stores what was typed', async (name, typed, storage, literal) => {
    const i = indexOf(name);
    const result = await read(i);
    const answer = await gridEdit(inv, { id, result, row: 0, column: 'v', typed, dbType: 'sqlite' });
    expect(answer?.affectedRows).toBe(1);
    expect(native(i)).toMatchObject({ t: storage, q: literal });
    // Shown again: the typed value (in the grid's own form).
    const again = await read(i);
    const cell = { name, ours: gridText(again, 0, 'v'), native: nativeText(native(i)) };
    expect(unexplainedDifferences([cell], ALLOWED)).toEqual([]);
  });

  // What the editor starts with, committed unchanged, sends nothing (and is
  // not refused where the column holds a text that is no number).
  test.each(CASES.map(([name]) => name))('committing %s unchanged sends nothing', async (name) => {
    const result = await read(indexOf(name));
    const row = (result.rows as Record<string, unknown>[])[0];
    const col = columnsOf(result).find((c) => c.name === 'v')!;
    expect(await gridEdit(inv, { id, result, row: 0, column: 'v', typed: startingText(row.v, col), dbType: 'sqlite' })).toBeNull();
  });

  // A view offers the grid no key of its own; its INSTEAD OF trigger finds
  // the row by the one the edit names. SQLite counts none of the trigger's
  // changes, yet the edit answers its one row as the view then shows it.
  test('an edit of a view through its INSTEAD OF trigger answers its row', async () => {
    runNative(
      'sqlite3',
      [engine.host],
      "CREATE TABLE vt (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO vt VALUES (1, 'a'), (2, 'b');\n" +
        'CREATE VIEW vv AS SELECT id, v FROM vt;\n' +
        'CREATE TRIGGER vv_up INSTEAD OF UPDATE ON vv BEGIN UPDATE vt SET v = NEW.v WHERE id = OLD.id; END;',
    );
    const shown = await inv.query(id, 'SELECT * FROM vv WHERE id = 2', { tableName: 'vv' });
    const result = { ...shown, primaryKeys: ['id'] };
    const answer = await gridEdit(inv, { id, result, row: 0, column: 'v', typed: 'via view', dbType: 'sqlite' });
    expect(answer?.affectedRows).toBe(1);
    expect(answer?.row).toEqual({ id: 2, v: 'via view' });
    expect(sqliteJson(engine.host, 'SELECT id, v FROM vt ORDER BY id')).toEqual([
      { id: 1, v: 'a' },
      { id: 2, v: 'via view' },
    ]);
  });

  test.each<[string, string]>([
    ['integer 0', 'abc'],
    ['real 0.1', '1,5'],
    ['integer max', 'twelve'],
  ])('a text that is no number is refused in %s and stores nothing', async (name, typed) => {
    const i = indexOf(name);
    const before = native(i);
    const result = await read(i);
    await expect(gridEdit(inv, { id, result, row: 0, column: 'v', typed })).rejects.toThrow(CellInputError);
    await expect(gridEdit(inv, { id, result, row: 0, column: 'v', typed })).rejects.toThrow('is not a number');
    expect(native(i)).toEqual(before);
  });
});
