// "Export results" of the result the grid shows, on each engine whose server is
// up: a table of awkward values (one per column) is read as the editor reads it,
// through the page's own bridge (the answer parsed as the page parses it), and
// stashed by the page's own "Export results"; the export writes SQL, CSV and
// xlsx from that stash, and every cell is held against the source as the
// engine's own client reads it. The SQL is restored into the emptied table by
// that client in its default modes; the CSV and the workbook (read back by the
// import's own reader) are compared cell by cell, a number by its value and
// sign, a text and bytes by their bytes, an instant by its microsecond.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { getFilePreview } from '@/commands';
import { mariadbRows, missingInvoke, psqlRows, runNative, serverFromEnv, sqliteEngine, type EngineSettings } from './harness';
import { PageShell, comparable, exportStashed, hexOfText, showAndStash, type Compare, type Stashed } from './currentResult';
import { parseCsv, replayTsql } from './roundTrip';
import { buildNative, nativeRows } from './tds';

const mariadb = serverFromEnv('MYSQL', 'mySQL', { user: 'tarnwick', database: 'tarnwick_test' });
const postgres = serverFromEnv('POSTGRES', 'postgreSQL', { user: 'postgres', database: 'tarnwick_test' });
const sqlServer = serverFromEnv('SQLSERVER', 'sqlServer', { user: 'tarnwick', database: 'master' });

/** One awkward value: its case name, the column's type, the value as SQL, and how it is compared. */
interface Case {
  name: string;
  type: string;
  value: string;
  compare: Compare;
}

/** What an engine brings: its cases, how its own client runs SQL, and how it reads a cell for each comparison. */
interface Engine {
  settings: () => EngineSettings;
  cases: Case[];
  /** The key column's type. */
  key: string;
  quote: (name: string) => string;
  /** Runs a script with the engine's own client (in its default modes); answers the rows' cells as texts. */
  run: (e: EngineSettings, sql: string) => string[][];
  /** Runs a script file with the engine's own client, stopping at the first error. */
  restore: (e: EngineSettings, file: string) => void;
  /** The SQL that reads column `col` as the engine holds it (the dump's comparison). */
  nativeWhole: (col: string) => string;
  /** The SQL that reads column `col` for the comparison `compare` with a file's cell. */
  native: (col: string, compare: Compare) => string;
  /** The native text of a cell in the form `comparable` takes, when the client's text is not already. */
  nativeCell?: (compare: Compare, text: string) => string;
  /** The connection's settings beyond the server's address and account. */
  options?: Record<string, unknown>;
  /** Blocking. Readies the engine's database before the table is made (`dir`: a folder for this run's files). */
  setup?: (dir: string) => void;
  /** Blocking. Drops what `setup` made. */
  teardown?: () => void;
}

const sqliteFile = sqliteEngine('current_result');

// SQL Server's table lives in a database of its own, read by FreeTDS's db-lib (tds.ts).
const TDS_DATABASE = 'tw_current_result';
let dbcells = '';
/** FreeTDS's reading of the rows `sql` answers in `e`'s database, NULL as "NULL". */
const tdsCells = (e: EngineSettings, sql: string) => nativeRows(dbcells, e, sql, e.database).rows.map((r) => r.map((t) => t ?? 'NULL'));
const ENGINES: Record<string, Engine | undefined> = {
  sqlite: {
    settings: () => sqliteFile,
    key: 'INTEGER',
    quote: (n) => `"${n}"`,
    cases: [
      { name: '-0', type: '', value: '-0.0', compare: 'number' },
      { name: '2^53+1', type: 'INTEGER', value: '9007199254740993', compare: 'number' },
      { name: 'int64 min', type: '', value: '-9223372036854775808', compare: 'number' },
      { name: 'int64 max', type: 'INTEGER', value: '9223372036854775807', compare: 'number' },
      { name: '1e15 REAL without a type', type: '', value: '1.0e15', compare: 'number' },
      { name: 'REAL 17 digits', type: 'REAL', value: '0.1 + 0.2', compare: 'number' },
      { name: 'text holding NUL', type: 'TEXT', value: "'a' || char(0) || 'b'", compare: 'text' },
      { name: 'bytes', type: 'BLOB', value: "X'00ff27'", compare: 'bytes' },
      { name: 'an integer in a BLOB column', type: 'BLOB', value: '42', compare: 'number' },
      { name: 'a text that reads as bytes', type: 'BLOB', value: "'0x00ff'", compare: 'text' },
      // SQLite keeps a decimal's every digit only as a text.
      { name: 'decimal of many digits', type: 'TEXT', value: "'12345678901234567890.0123456789'", compare: 'text' },
      { name: 'timestamp with zone and fraction', type: 'DATETIME', value: "'2025-01-02T03:04:05.678901+05:30'", compare: 'text' },
    ],
    run: (e, sql) =>
      runNative('sqlite3', ['-bail', '-separator', '\u001f', e.host], sql)
        .split('\n')
        .filter((l) => l !== '')
        .map((l) => l.split('\u001f')),
    restore: (e, file) => void runNative('sqlite3', ['-bail', e.host], fs.readFileSync(file, 'utf8')),
    // A real's own bits (the shell's ieee754_to_blob), which show the sign of a zero.
    nativeWhole: (c) =>
      `typeof(${c}) || ':' || quote(${c}) || ':' || hex(${c}) || ':' || iif(typeof(${c}) = 'real', hex(ieee754_to_blob(${c})), '')`,
    native: (c, compare) =>
      compare === 'number' ? `iif(typeof(${c}) = 'real', 'ieee:' || hex(ieee754_to_blob(${c})), CAST(${c} AS TEXT))` : `hex(${c})`,
  },
  mariadb: mariadb
    ? {
        settings: () => mariadb,
        key: 'INT',
        quote: (n) => `\`${n}\``,
        cases: [
          { name: '-0', type: 'DOUBLE', value: '-0e0', compare: 'number' },
          { name: '2^53+1', type: 'BIGINT', value: '9007199254740993', compare: 'number' },
          { name: 'int64 min', type: 'BIGINT', value: '-9223372036854775808', compare: 'number' },
          { name: 'uint64 max', type: 'BIGINT UNSIGNED', value: '18446744073709551615', compare: 'number' },
          { name: 'double 17 digits', type: 'DOUBLE', value: '0.1e0 + 0.2e0', compare: 'number' },
          { name: 'text holding NUL', type: 'VARCHAR(10)', value: "'a\\0b'", compare: 'text' },
          { name: 'bytes', type: 'VARBINARY(8)', value: "X'00ff275c'", compare: 'bytes' },
          {
            name: 'decimal of many digits',
            type: 'DECIMAL(65,30)',
            value: '12345678901234567890.123456789012345678901234567890',
            compare: 'exact',
          },
          { name: 'timestamp with fraction', type: 'TIMESTAMP(6) NULL', value: "'2025-01-02 03:04:05.678901'", compare: 'instant' },
          { name: 'datetime with fraction', type: 'DATETIME(6)', value: "'2025-01-02 03:04:05.000001'", compare: 'exact' },
        ],
        run: (e, sql) => mariadbRows(e, sql),
        restore: (e, file) => void mariadbRows(e, fs.readFileSync(file, 'utf8')),
        nativeWhole: (c) => `CONCAT_WS(':', HEX(${c}), CAST(${c} AS CHAR))`,
        native: (c, compare) =>
          compare === 'instant'
            ? `UNIX_TIMESTAMP(${c})`
            : compare === 'text' || compare === 'bytes'
              ? `HEX(${c})`
              : compare === 'number'
                ? `IF(${c} = 0 AND CAST(${c} AS CHAR) LIKE '-%', '-0', CAST(${c} AS CHAR))`
                : `CAST(${c} AS CHAR)`,
      }
    : undefined,
  postgres: postgres
    ? {
        settings: () => postgres,
        key: 'int',
        quote: (n) => `"${n}"`,
        cases: [
          { name: '-0', type: 'float8', value: "'-0'", compare: 'number' },
          { name: '2^53+1', type: 'int8', value: '9007199254740993', compare: 'number' },
          { name: 'int64 min', type: 'int8', value: '-9223372036854775808', compare: 'number' },
          { name: 'int64 max', type: 'int8', value: '9223372036854775807', compare: 'number' },
          { name: 'float8 17 digits', type: 'float8', value: '0.1::float8 + 0.2::float8', compare: 'number' },
          { name: 'float8 1e15', type: 'float8', value: '1e15', compare: 'number' },
          { name: 'text holding a quote and a line break', type: 'text', value: "E'a''\\nb'", compare: 'text' },
          { name: 'bytes', type: 'bytea', value: "'\\x00ff275c'", compare: 'bytes' },
          {
            name: 'decimal of many digits',
            type: 'numeric',
            value: '12345678901234567890.123456789012345678901234567890',
            compare: 'exact',
          },
          {
            name: 'timestamptz with zone and fraction',
            type: 'timestamptz',
            value: "'2025-01-02 03:04:05.678901+05:30'",
            compare: 'instant',
          },
          { name: 'timestamp with fraction', type: 'timestamp(6)', value: "'2025-01-02 03:04:05.000001'", compare: 'exact' },
        ],
        run: (e, sql) => psqlRows(e, sql),
        restore: (e, file) => void psqlRows(e, '', ['-f', file]),
        nativeWhole: (c) => `${c}::text`,
        native: (c, compare) =>
          compare === 'instant'
            ? `extract(epoch from ${c})::text`
            : compare === 'text'
              ? `encode(convert_to(${c}, 'UTF8'), 'hex')`
              : compare === 'bytes'
                ? `encode(${c}, 'hex')`
                : `${c}::text`,
      }
    : undefined,
  sqlServer: sqlServer
    ? {
        settings: () => ({ ...sqlServer, database: TDS_DATABASE }),
        // The test server offers no TLS.
        options: { sslMode: 'disabled' },
        key: 'int',
        quote: (n) => `[${n}]`,
        cases: [
          { name: '-0', type: 'float', value: "'-0'", compare: 'number' },
          { name: '2^53+1', type: 'bigint', value: '9007199254740993', compare: 'number' },
          { name: 'int64 min', type: 'bigint', value: '-9223372036854775808', compare: 'number' },
          { name: 'int64 max', type: 'bigint', value: '9223372036854775807', compare: 'number' },
          { name: 'float 17 digits', type: 'float', value: "'0.30000000000000004'", compare: 'number' },
          {
            name: 'text holding NUL and a character past the BMP',
            type: 'nvarchar(20)',
            value: "N'a' + NCHAR(0) + N'😀b'",
            compare: 'text',
          },
          {
            name: 'text of 5,000 characters holding NUL',
            type: 'nvarchar(max)',
            value: `N'${'x'.repeat(4999)}' + NCHAR(0) + N'y'`,
            compare: 'text',
          },
          { name: 'bytes', type: 'varbinary(8)', value: '0x00FF275C', compare: 'bytes' },
          { name: 'decimal of many digits', type: 'decimal(38,10)', value: '1234567890123456789012345678.0123456789', compare: 'exact' },
          { name: 'datetime2 with 7 digits', type: 'datetime2(7)', value: "'2024-01-15 10:30:00.1234567'", compare: 'exact' },
          {
            name: 'datetimeoffset with fraction and offset',
            type: 'datetimeoffset(7)',
            value: "'2024-01-15 10:30:00.1234567 +05:30'",
            compare: 'exact',
          },
          { name: 'uniqueidentifier', type: 'uniqueidentifier', value: "'6f9619ff-8b86-d011-b42d-00c04fc964ff'", compare: 'exact' },
          { name: 'bit', type: 'bit', value: '1', compare: 'boolean' },
          { name: 'money max', type: 'money', value: '922337203685477.5807', compare: 'exact' },
          { name: 'real 0.1', type: 'real', value: "'0.1'", compare: 'float32' },
          { name: 'time with 7 digits', type: 'time(7)', value: "'23:59:59.9999999'", compare: 'exact' },
          { name: 'datetime of 1/300 s', type: 'datetime', value: "'2024-01-15 23:59:59.997'", compare: 'exact' },
          {
            name: 'text holding a quote and a line break',
            type: 'nvarchar(20)',
            value: "N'it''s' + NCHAR(13) + NCHAR(10) + N'x'",
            compare: 'text',
          },
        ],
        setup: (dir) => {
          dbcells = buildNative(dir);
          tdsCells({ ...sqlServer, database: 'master' }, `IF DB_ID(N'${TDS_DATABASE}') IS NOT NULL DROP DATABASE [${TDS_DATABASE}]`);
          tdsCells({ ...sqlServer, database: 'master' }, `CREATE DATABASE [${TDS_DATABASE}]`);
        },
        teardown: () => void tdsCells({ ...sqlServer, database: 'master' }, `DROP DATABASE [${TDS_DATABASE}]`),
        run: (e, sql) => tdsCells(e, sql),
        restore: (e, file) => {
          const errors = replayTsql(e, e.database, fs.readFileSync(file, 'utf8'));
          if (errors.length > 0) throw new Error(errors.join('\n'));
        },
        // db-lib's own text of each value: a float in 17 digits, bytes in hex, a text as its characters.
        nativeWhole: (c) => c,
        native: (c) => c,
        nativeCell: (compare, text) => (compare === 'text' ? hexOfText(text) : text),
      }
    : undefined,
};

const TABLE = 'current_result_matrix';

for (const [name, engine] of Object.entries(ENGINES)) {
  describe.skipIf(!!missingInvoke || !engine)(`Export results of a ${name} result`, () => {
    const e = engine!;
    // An engine whose server is not up has no cases: its suite is collected, then skipped.
    const cols = (engine?.cases ?? []).map((_, i) => `c${i}`);
    let shell: PageShell;
    let dir: string;
    let shown: Stashed;

    /** The row as the engine's own client reads it, column `c<i>` by `exprOf(column, i)`. */
    const native = (exprOf: (col: string, i: number) => string) =>
      e.run(e.settings(), `SELECT ${cols.map((c, i) => exprOf(e.quote(c), i)).join(', ')} FROM ${e.quote(TABLE)};`)[0];

    const insertRow = () => e.run(e.settings(), `INSERT INTO ${e.quote(TABLE)} VALUES (1, ${e.cases.map((c) => c.value).join(', ')});`);

    beforeAll(async () => {
      dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-current-files-'));
      e.setup?.(dir);
      const s = e.settings();
      const columns = e.cases.map((c, i) => `, ${e.quote(cols[i])} ${c.type}`).join('');
      e.run(s, `DROP TABLE IF EXISTS ${e.quote(TABLE)}; CREATE TABLE ${e.quote(TABLE)} (${e.quote('id')} ${e.key} PRIMARY KEY${columns});`);
      insertRow();
      shell = PageShell.start();
      shell.install((cmd) => (cmd === 'perform_export' ? 'export' : cmd === 'get_file_preview' ? 'import' : 'main'));
      shown = await showAndStash(shell, `current-${name}`, s, `SELECT * FROM ${e.quote(TABLE)}`, e.options);
    });

    afterAll(async () => {
      await shell?.stop();
      e.teardown?.();
      if (dir) fs.rmSync(dir, { recursive: true, force: true });
    });

    const exportTo = (format: 'csv' | 'sql' | 'excel') => exportStashed(shown, dir, format);

    /** Each case whose file cell differs from the source, as "case: file ≠ native". */
    function differences(cells: string[]): string[] {
      const out: string[] = [];
      const source = native((col, i) => e.native(col, e.cases[i].compare));
      e.cases.forEach((c, i) => {
        const nativeText = e.nativeCell ? e.nativeCell(c.compare, source[i] ?? '') : (source[i] ?? '');
        const [ours, theirs] = comparable(c.compare, cells[i + 1] ?? '', nativeText);
        if (ours !== theirs) out.push(`${c.name}: file ${JSON.stringify(cells[i + 1])} ≠ native ${JSON.stringify(theirs)}`);
      });
      return out;
    }

    test('the page stashed the answer and the export window would write it', () => {
      expect(shown.stashId).toMatch(/^stash-/);
      expect(shown.result.columns).toEqual(['id', ...cols]);
    });

    test('the SQL restores every value with the engine’s own client', async () => {
      const file = await exportTo('sql');
      const before = native((col) => e.nativeWhole(col));
      e.run(e.settings(), `DELETE FROM ${e.quote(TABLE)};`);
      let failure = '';
      try {
        e.restore(e.settings(), file);
      } catch (err) {
        // The row goes back as it was made, for the files' tests after this one.
        failure = (err as Error).message;
        e.run(e.settings(), `DELETE FROM ${e.quote(TABLE)};`);
        insertRow();
      }
      expect(failure, fs.readFileSync(file, 'utf8')).toBe('');
      const after = native((col) => e.nativeWhole(col));
      const lost = e.cases.flatMap((c, i) => (after?.[i] === before[i] ? [] : [`${c.name}: ${before[i]} → ${after?.[i]}`]));
      expect(lost, fs.readFileSync(file, 'utf8')).toEqual([]);
    });

    test('the CSV holds every value', async () => {
      const records = parseCsv(fs.readFileSync(await exportTo('csv'), 'utf8'));
      expect(records[0]).toEqual(['id', ...cols]);
      expect(differences(records[1])).toEqual([]);
    });

    test('the workbook holds every value', async () => {
      const preview = await getFilePreview({ path: await exportTo('excel'), sheetName: null, delimiter: null });
      expect(preview.columns).toEqual(['id', ...cols]);
      expect(differences(preview.rows[0])).toEqual([]);
    });
  });
}
