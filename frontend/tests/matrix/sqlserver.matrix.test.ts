// The type matrix on SQL Server (our TDS test server, which puts every type
// on the wire as SQL Server does): each cell as the grid shows it against
// FreeTDS's own reading of the same value (tests/servers/tds/dbcells.c: db-lib's
// dbconvert text of each value, dates from dbanydatecrack's parts), and an edit
// of each editable type through the grid's commit path read back the same way.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { parseAnswer } from '@/bridge';
import type { QueryResult } from '@/types';
import {
  serverFromEnv,
  gridEdit,
  gridTexts,
  Invoker,
  missingInvoke,
  repo,
  runNative,
  unexplainedDifferences,
  type AllowedDifference,
  type ComparedCell,
  type EngineSettings,
} from './harness';
import { FILE_FORMS, cellsByRow, nullAsEmptyText, replayTsql, roundTripDifferences, type RoundTrip } from './roundTrip';

const server = serverFromEnv('SQLSERVER', 'sqlServer', { user: 'tarnwick', database: 'master' });
const DATABASE = 'tw_matrix';
/** The round trips' empty copy of the table: the same table in a database of its own. */
const COPY = 'tw_matrix_copy';

/** One column of the matrix table: its type, a stored value (a T-SQL literal) and its name. */
interface Case {
  name: string;
  type: string;
  literal: string;
}

const CASES: Case[] = [
  { name: 'tinyint_max', type: 'tinyint', literal: '255' },
  { name: 'smallint_min', type: 'smallint', literal: '-32768' },
  { name: 'int_min', type: 'int', literal: '-2147483648' },
  { name: 'bigint_max', type: 'bigint', literal: '9223372036854775807' },
  { name: 'bigint_min', type: 'bigint', literal: '-9223372036854775808' },
  { name: 'bigint_2p53p1', type: 'bigint', literal: '9007199254740993' },
  { name: 'bit_1', type: 'bit', literal: '1' },
  { name: 'bit_0', type: 'bit', literal: '0' },
  { name: 'decimal_38', type: 'decimal(38,0)', literal: '99999999999999999999999999999999999999' },
  { name: 'decimal_38_38', type: 'decimal(38,38)', literal: "'-0.00000000000000000000000000000000000001'" },
  { name: 'numeric_scale', type: 'numeric(10,4)', literal: '-12.5' },
  { name: 'money_max', type: 'money', literal: '922337203685477.5807' },
  { name: 'money_min', type: 'money', literal: '-922337203685477.5808' },
  { name: 'smallmoney_max', type: 'smallmoney', literal: '214748.3647' },
  { name: 'money_small', type: 'money', literal: '0.0001' },
  { name: 'float_01', type: 'float', literal: "'0.1'" },
  { name: 'float_denormal', type: 'float', literal: "'5e-324'" },
  { name: 'float_neg0', type: 'float', literal: "'-0'" },
  { name: 'float_max', type: 'float', literal: "'1.7976931348623157e308'" },
  { name: 'real_01', type: 'real', literal: "'0.1'" },
  { name: 'real_max', type: 'real', literal: "'3.4028235e38'" },
  { name: 'date_min', type: 'date', literal: "'0001-01-01'" },
  { name: 'date_max', type: 'date', literal: "'9999-12-31'" },
  { name: 'time_7', type: 'time(7)', literal: "'23:59:59.9999999'" },
  { name: 'time_0', type: 'time(0)', literal: "'10:30:00'" },
  { name: 'datetime_997', type: 'datetime', literal: "'2024-01-15 23:59:59.997'" },
  { name: 'datetime_003', type: 'datetime', literal: "'2024-01-15 10:30:00.003'" },
  { name: 'datetime_000', type: 'datetime', literal: "'1753-01-01 00:00:00'" },
  { name: 'smalldatetime', type: 'smalldatetime', literal: "'2079-06-06 23:59'" },
  { name: 'datetime2_7', type: 'datetime2(7)', literal: "'9999-12-31 23:59:59.9999999'" },
  { name: 'datetime2_3', type: 'datetime2(3)', literal: "'2024-01-15 10:30:00.500'" },
  { name: 'datetime2_0', type: 'datetime2(0)', literal: "'2024-01-15 10:30:00'" },
  { name: 'dto_plus', type: 'datetimeoffset(7)', literal: "'2024-01-15 10:30:00.1234567 +05:30'" },
  { name: 'dto_minus', type: 'datetimeoffset(0)', literal: "'2024-01-01 00:00:00 -14:00'" },
  { name: 'guid', type: 'uniqueidentifier', literal: "'6f9619ff-8b86-d011-b42d-00c04fc964ff'" },
  { name: 'varbinary_utf8', type: 'varbinary(16)', literal: '0x68690D0A00' },
  { name: 'binary_padded', type: 'binary(4)', literal: '0xAB' },
  { name: 'varbinary_max', type: 'varbinary(max)', literal: '0x00FF' },
  { name: 'char_padded', type: 'char(5)', literal: "'ab'" },
  { name: 'nchar_padded', type: 'nchar(4)', literal: "N'é'" },
  { name: 'varchar_latin1', type: 'varchar(20)', literal: "'café'" },
  { name: 'nvarchar_bmp', type: 'nvarchar(20)', literal: "N'日本語 ☃'" },
  { name: 'nvarchar_astral', type: 'nvarchar(20)', literal: "N'😀 𝄞'" },
  { name: 'nvarchar_max', type: 'nvarchar(max)', literal: 'N\'line 1\nline 2\ttab "q"\'' },
  { name: 'xml', type: 'xml', literal: 'N\'<a b="1">x &amp; y</a>\'' },
];

/** Differences of form only: the same value, written otherwise by db-lib. */
const ALLOWED: AllowedDifference[] = [
  {
    cases: /^bit_/,
    why: 'a bit is shown as true/false, db-lib writes 1/0',
    same: (ours, native) => (ours === 'true' && native === '1') || (ours === 'false' && native === '0'),
  },
  {
    cases: /binary/,
    why: 'bytes are shown with their 0x prefix, db-lib writes the hex digits alone',
    same: (ours, native) => ours === `0x${native.toLowerCase()}`,
  },
  {
    cases: /^float_/,
    why: 'the shortest digits of the same double; db-lib writes 17 significant digits',
    same: (ours, native) => Object.is(Number(ours), Number(native)),
  },
  {
    cases: /^real_/,
    why: 'the shortest digits of the same 32-bit float; db-lib writes 9 significant digits',
    same: (ours, native) => Object.is(Math.fround(Number(ours)), Math.fround(Number(native))),
  },
];

/** The program dbcells.c built once per run, or why it cannot be. */
function buildNative(dir: string): string {
  const out = path.join(dir, 'dbcells');
  const source = path.join(repo, 'tests', 'servers', 'tds', 'dbcells.c');
  const r = spawnSync('cc', ['-O1', '-o', out, source, '-lsybdb'], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`cannot build dbcells: ${r.error ?? r.stderr}`);
  return out;
}

/** FreeTDS's reading of a statement's first result set: its type names and its rows' texts (null for NULL). */
function nativeRows(program: string, e: EngineSettings, sql: string, database = DATABASE): { types: string[]; rows: (string | null)[][] } {
  const out = runNative(program, [`${e.host}:${e.port}`, e.user, database], sql, { TDSPASSWORD: e.password });
  const [types, ...rows] = out
    .split('\n')
    .filter((l) => l !== '')
    .map((l) => parseAnswer<(string | null)[]>(l));
  return { types: types as string[], rows };
}

// What a file cannot hold, and so shows in another form (the file read
// back) or gives back as another value (the CSV imported).
const CSV_FILE: AllowedDifference[] = [...FILE_FORMS.csv];
const XLSX_FILE: AllowedDifference[] = [...FILE_FORMS.excel];
const CSV_IMPORT: AllowedDifference[] = [
  nullAsEmptyText(/^(varchar|nvarchar|xml)/, ''),
  {
    cases: /^n?char_padded/,
    why: 'CSV writes NULL as an empty field, which a CHAR column takes as the empty text padded with blanks',
    same: (ours, native) => native === 'NULL' && /^ +$/.test(ours),
  },
];

// Each table exported by the export window and read back: the file's
// cells, the dump replayed into an empty copy by FreeTDS's tsql, the CSV
// imported into an empty copy by the import window.
const ROUND_TRIPS: RoundTrip[] = [
  { format: 'sql', via: 'replay', allowed: [] },
  { format: 'csv', via: 'file', allowed: [...ALLOWED, ...CSV_FILE] },
  { format: 'excel', via: 'file', allowed: [...ALLOWED, ...XLSX_FILE] },
  { format: 'csv', via: 'import', allowed: CSV_IMPORT },
];

describe.skipIf(!!missingInvoke || !server)('type matrix: SQL Server', () => {
  const e = server!;
  let inv: Invoker;
  let admin: string;
  let id: string;
  let copyId: string;
  let native: string;
  let work: string;

  beforeAll(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-matrix-mssql-'));
    native = buildNative(work);
    inv = await Invoker.start();
    admin = await inv.connect(e, { sslMode: 'disabled', database: 'master' });
    const columns = CASES.map((c) => `[${c.name}] ${c.type} NULL`).join(', ');
    for (const name of [DATABASE, COPY]) {
      await inv.query(admin, `IF DB_ID(N'${name}') IS NOT NULL DROP DATABASE [${name}]`);
      await inv.query(admin, `CREATE DATABASE [${name}]`);
      const on = await inv.connect(e, { sslMode: 'disabled', database: name });
      await inv.query(on, `CREATE TABLE m (id int NOT NULL PRIMARY KEY, ${columns})`);
      if (name === DATABASE) id = on;
      else copyId = on;
    }
    await inv.query(id, `INSERT INTO m VALUES (1, ${CASES.map((c) => c.literal).join(', ')})`);
    await inv.query(id, `INSERT INTO m (id) VALUES (2)`);
  });
  afterAll(async () => {
    if (inv) {
      for (const name of [DATABASE, COPY]) await inv.query(admin, `DROP DATABASE [${name}]`).catch(() => undefined);
      await inv.stop();
    }
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  const read = () => inv.query(id, 'SELECT * FROM m ORDER BY id', { tableName: 'm' });

  test('every cell shows what FreeTDS reads, NULL as NULL', async () => {
    const result = await read();
    const ours = gridTexts(result, 'sqlServer');
    const theirs = nativeRows(native, e, 'SELECT * FROM m ORDER BY id');
    expect(result.columns).toEqual(['id', ...CASES.map((c) => c.name)]);
    expect(theirs.rows.length).toBe(2);
    const cells: ComparedCell[] = [];
    result.columns.forEach((name, i) => {
      cells.push({ name, ours: ours[0][i], native: theirs.rows[0][i] ?? 'NULL' });
      cells.push({ name: `${name} (NULL)`, ours: ours[1][i], native: theirs.rows[1][i] ?? 'NULL' });
    });
    expect(unexplainedDifferences(cells, ALLOWED)).toEqual([]);
  });

  test.each(ROUND_TRIPS)(
    '$format $via: every cell comes back as FreeTDS reads it',
    async (trip) => {
      const rows = (database: string) => {
        const { rows: texts } = nativeRows(native, e, 'SELECT * FROM m ORDER BY id', database);
        return cellsByRow(
          ['id', ...CASES.map((c) => c.name)],
          texts.map((r) => r.map((t) => t ?? 'NULL')),
        );
      };
      const differences = await roundTripDifferences(inv, trip, [
        {
          source: { connectionId: id, sourceType: 'table', sourceName: 'm', catalog: DATABASE, schema: 'dbo' },
          copy: { connectionId: copyId, catalog: COPY, schema: 'dbo', tableName: 'm' },
          native: () => rows(DATABASE),
          copyNative: () => rows(COPY),
          emptyCopy: async () => {
            await inv.query(copyId, 'DELETE FROM m');
          },
          replay: (script) => {
            const errors = replayTsql(e, COPY, script);
            if (errors.length > 0) throw new Error(errors.join('\n'));
          },
          fileCells: (file) => cellsByRow(file.columns, file.rows),
        },
      ]);
      expect(differences).toEqual([]);
    },
    300_000,
  );

  test('a batch of two result sets gives each its own columns', async () => {
    const result = await inv.query(id, "SELECT 1 AS a SELECT N'two' AS b");
    expect(gridTexts(result, 'sqlServer')).toEqual([['1']]);
    const more = (result.moreResults ?? []) as QueryResult[];
    expect(more.map((r) => [r.columns, gridTexts(r, 'sqlServer')])).toEqual([[['b'], [['two']]]]);
  });

  // Each editable type: the text typed into its cell, and what the server then holds as FreeTDS reads it.
  const EDITS: { column: string; typed: string }[] = [
    { column: 'int_min', typed: '2147483647' },
    { column: 'bigint_max', typed: '-9223372036854775808' },
    { column: 'bigint_2p53p1', typed: '9007199254740995' },
    { column: 'bit_1', typed: 'false' },
    { column: 'decimal_38', typed: '-12345678901234567890123456789012345678' },
    { column: 'numeric_scale', typed: '123456.7891' },
    { column: 'money_max', typed: '-922337203685477.5808' },
    { column: 'smallmoney_max', typed: '-214748.3648' },
    { column: 'float_01', typed: '0.30000000000000004' },
    { column: 'float_denormal', typed: '2.2250738585072014e-308' },
    { column: 'real_01', typed: '3.1415927' },
    { column: 'date_min', typed: '2024-02-29' },
    { column: 'time_7', typed: '00:00:00.0000001' },
    { column: 'datetime_997', typed: '2000-02-29 12:34:56.007' },
    { column: 'smalldatetime', typed: '1900-01-01 00:01:00' },
    { column: 'datetime2_7', typed: '0001-01-01 00:00:00.0000001' },
    { column: 'dto_plus', typed: '2024-06-30 23:59:59.9999999 -08:00' },
    { column: 'guid', typed: '00000000-0000-0000-0000-0000000000FF' },
    { column: 'varbinary_utf8', typed: '0x0d0a00ff' },
    { column: 'binary_padded', typed: '0x01020304' },
    { column: 'char_padded', typed: 'xyz  ' },
    { column: 'nchar_padded', typed: 'ßü  ' },
    { column: 'varchar_latin1', typed: 'Ñandú' },
    { column: 'nvarchar_astral', typed: '𝄞 clef ☃' },
    { column: 'nvarchar_max', typed: 'it\'s "quoted"\nand ; -- not a comment' },
    { column: 'xml', typed: '<r><i n="2">z</i></r>' },
  ];

  test.each(EDITS)('an edit of $column stores exactly what was typed', async ({ column, typed }) => {
    const answer = await gridEdit(inv, { id, result: await read(), row: 0, column, typed, dbType: 'sqlServer' });
    expect(answer?.affectedRows).toBe(1);
    const stored = nativeRows(native, e, `SELECT [${column}] FROM m WHERE id = 1`).rows[0][0] ?? 'NULL';
    expect(unexplainedDifferences([{ name: column, ours: typed, native: stored }], ALLOWED)).toEqual([]);
  });
});
