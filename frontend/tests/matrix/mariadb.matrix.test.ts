// MariaDB: every column type as the grid shows it, held against the mariadb
// client's own text (`-N -B --raw --binary-as-hex`), and edits of every
// editable type through the grid's commit path, read back by the client.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import {
  Invoker,
  serverFromEnv,
  gridEdit,
  gridTexts,
  mariadbRows,
  missingInvoke,
  unexplainedDifferences,
  type AllowedDifference,
  type EngineSettings,
} from './harness';
import { FILE_FORMS, cellsByRow, nullAsEmptyText, replayMariadb, roundTripDifferences, sameDouble, type RoundTrip } from './roundTrip';

const server = serverFromEnv('MYSQL', 'mySQL', { user: 'tarnwick', database: 'tarnwick_test' });
const DB = 'matrix_mariadb';
/** The round trips' empty copy of the table: the same table in a database of its own. */
const COPY = 'matrix_mariadb_copy';

/** One stored value: its column's type and the SQL literal stored in it. */
interface Case {
  name: string;
  type: string;
  literal: string;
}

// Each case is one column of one row; names are the column names.
const CASES: Case[] = [
  { name: 'bool_0', type: 'BOOLEAN', literal: '0' },
  { name: 'bool_1', type: 'BOOLEAN', literal: '1' },
  { name: 'bool_2', type: 'BOOLEAN', literal: '2' },
  { name: 'bool_m1', type: 'TINYINT(1)', literal: '-1' },
  { name: 'bool_m128', type: 'TINYINT(1)', literal: '-128' },
  { name: 'tiny_min', type: 'TINYINT', literal: '-128' },
  { name: 'tiny_u_max', type: 'TINYINT UNSIGNED', literal: '255' },
  { name: 'small_min', type: 'SMALLINT', literal: '-32768' },
  { name: 'medium_u_max', type: 'MEDIUMINT UNSIGNED', literal: '16777215' },
  { name: 'int_min', type: 'INT', literal: '-2147483648' },
  { name: 'int_u_max', type: 'INT UNSIGNED', literal: '4294967295' },
  { name: 'big_min', type: 'BIGINT', literal: '-9223372036854775808' },
  { name: 'big_max', type: 'BIGINT', literal: '9223372036854775807' },
  { name: 'big_u_max', type: 'BIGINT UNSIGNED', literal: '18446744073709551615' },
  { name: 'zerofill', type: 'INT(5) ZEROFILL', literal: '42' },
  { name: 'dec_scale', type: 'DECIMAL(10,2)', literal: '5' },
  {
    name: 'dec_65_30_max',
    type: 'DECIMAL(65,30)',
    literal: "'99999999999999999999999999999999999.999999999999999999999999999999'",
  },
  {
    name: 'dec_65_30_min',
    type: 'DECIMAL(65,30)',
    literal: "'-99999999999999999999999999999999999.999999999999999999999999999999'",
  },
  { name: 'dec_tiny', type: 'DECIMAL(65,30)', literal: "'0.000000000000000000000000000001'" },
  { name: 'float_tenth', type: 'FLOAT', literal: '0.1' },
  { name: 'float_max', type: 'FLOAT', literal: '3.40282e38' },
  { name: 'float_neg', type: 'FLOAT', literal: '-1.5' },
  { name: 'float_digits', type: 'FLOAT', literal: '1.2345679' },
  { name: 'float_2p24', type: 'FLOAT', literal: '16777216' },
  { name: 'double_tenth', type: 'DOUBLE', literal: '0.1' },
  { name: 'double_min_sub', type: 'DOUBLE', literal: '5e-324' },
  { name: 'double_max', type: 'DOUBLE', literal: '1.7976931348623157e308' },
  { name: 'double_small', type: 'DOUBLE', literal: '-2.5e-300' },
  { name: 'double_digits', type: 'DOUBLE', literal: '123456789.12345679' },
  { name: 'bit_1', type: 'BIT(1)', literal: "b'1'" },
  { name: 'bit_5', type: 'BIT(5)', literal: "b'10110'" },
  { name: 'bit_64', type: 'BIT(64)', literal: "b'1111111111111111111111111111111111111111111111111111111111111111'" },
  { name: 'date_leap', type: 'DATE', literal: "'2024-02-29'" },
  { name: 'date_zero', type: 'DATE', literal: "'0000-00-00'" },
  { name: 'date_min', type: 'DATE', literal: "'1000-01-01'" },
  { name: 'dt6', type: 'DATETIME(6)', literal: "'2024-05-01 13:45:00.123456'" },
  { name: 'dt6_tiny', type: 'DATETIME(6)', literal: "'1000-01-01 00:00:00.000001'" },
  { name: 'dt_max', type: 'DATETIME', literal: "'9999-12-31 23:59:59'" },
  { name: 'dt3_zero_fraction', type: 'DATETIME(3)', literal: "'2024-05-01 13:45:00'" },
  { name: 'ts6', type: 'TIMESTAMP(6) NULL', literal: "'2000-01-01 00:00:00.500000'" },
  { name: 'ts_edge', type: 'TIMESTAMP NULL', literal: "'2038-01-19 03:14:07'" },
  { name: 'time6_min', type: 'TIME(6)', literal: "'-838:59:59.000001'" },
  { name: 'time_plain', type: 'TIME', literal: "'08:05:03'" },
  { name: 'time3', type: 'TIME(3)', literal: "'23:59:59.999'" },
  { name: 'year_now', type: 'YEAR', literal: '2024' },
  { name: 'char3', type: 'CHAR(3)', literal: "'abc'" },
  { name: 'utf8', type: 'VARCHAR(40) CHARACTER SET utf8mb4', literal: "'☃ snow é 😀'" },
  { name: 'latin1', type: 'VARCHAR(10) CHARACTER SET latin1', literal: "'é ü ß'" },
  { name: 'utf8_bin', type: 'VARCHAR(10) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin', literal: "'Aa ä'" },
  { name: 'quotes', type: 'TEXT', literal: "'O''Brien \"q\" \\\\ back'" },
  { name: 'enum_v', type: "ENUM('small','big')", literal: "'big'" },
  { name: 'set_v', type: "SET('x','y','z')", literal: "'x,z'" },
  { name: 'bin_zeros', type: 'BINARY(4)', literal: '0x61000000' },
  { name: 'varbin_crlf', type: 'VARBINARY(8)', literal: '0x0D0A' },
  { name: 'varbin_text', type: 'VARBINARY(8)', literal: "'abc'" },
  { name: 'varbin_bytes', type: 'VARBINARY(8)', literal: '0x00FF' },
  { name: 'blob_text', type: 'BLOB', literal: "'plain text'" },
  { name: 'blob_empty', type: 'BLOB', literal: "''" },
  { name: 'json_big', type: 'JSON', literal: `'{"big": 12345678901234567890, "big": 1.0, "arr": [1.50, 2e3]}'` },
  { name: 'json_null', type: 'JSON', literal: "'null'" },
  { name: 'geometry', type: 'GEOMETRY', literal: "ST_GeomFromText('POINT(1 2)')" },
  { name: 'sql_null', type: 'VARCHAR(5) NULL', literal: 'NULL' },
  { name: 'gen_virtual', type: 'BIGINT AS (int_min * 2) VIRTUAL', literal: 'DEFAULT' },
  { name: 'gen_stored', type: "VARCHAR(20) AS (CONCAT('g', tiny_min)) STORED", literal: 'DEFAULT' },
];

const hexDigits = (s: string) => /^0x[0-9a-fA-F]*$/.test(s);

/** The server's offset from UTC in seconds, as its own client sees the time. */
let serverOffset = 0;

/** Seconds since the epoch (with the fraction as text) of a date and time, `offset` seconds east of UTC. */
function instant(text: string, offset: number): string | null {
  const m = /^(\d{4})-(\d\d)-(\d\d)[ T](\d\d):(\d\d):(\d\d)(\.\d+)?(Z|[+-]\d\d:\d\d)?$/.exec(text);
  if (!m) return null;
  let off = offset;
  if (m[8]) off = m[8] === 'Z' ? 0 : (m[8][0] === '-' ? -1 : 1) * (Number(m[8].slice(1, 3)) * 3600 + Number(m[8].slice(4)) * 60);
  const secs = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]) / 1000 - off;
  return `${secs}${(m[7] ?? '').replace(/0+$/, '').replace(/\.$/, '')}`;
}

// Formatting only: each names the same value in other characters.
const ALLOWED: AllowedDifference[] = [
  {
    cases: ['bool_0', 'bool_1'],
    why: 'a TINYINT(1) holding 0 or 1 is shown as false or true',
    same: (ours, native) => (ours === 'false' && native === '0') || (ours === 'true' && native === '1'),
  },
  {
    cases: ['zerofill'],
    why: "ZEROFILL pads the client's text with zeros; the integer is the same",
    same: (ours, native) => /^\d+$/.test(native) && BigInt(ours) === BigInt(native),
  },
  {
    cases: /^(varbin|bin|blob|geometry)/,
    why: 'bytes in lower-case hex digits, the client writes upper case',
    same: (ours, native) => hexDigits(ours) && ours.toLowerCase() === native.toLowerCase(),
  },
  {
    cases: /^bit_/,
    why: 'a BIT value as its number, the client writes its bytes in hex',
    same: (ours, native) => hexDigits(native) && /^\d+$/.test(ours) && BigInt(ours) === BigInt(native),
  },
  {
    cases: /^double_/,
    why: 'the same floating-point number, the exponent written with a sign',
    same: (ours, native) => Number(ours) === Number(native) && ours.replace('e+', 'e') === native,
  },
  {
    cases: /^float_/,
    why: "the client writes a FLOAT with six digits, so it is read as a DOUBLE: the cell's at most nine digits are that 32-bit value",
    same: (ours, native) => Math.fround(Number(ours)) === Number(native) && ours.replace(/^-|e.*$|\./gi, '').replace(/^0+/, '').length <= 9,
  },
  {
    cases: /^ts/,
    why: "a TIMESTAMP in the session's zone, which it names; the client writes the server's zone unnamed",
    same: (ours, native) => /[+-]\d\d:\d\d$/.test(ours) && instant(ours, 0) === instant(native, serverOffset),
  },
];

/** The mariadb client's rows, its connection in utf8mb4 (its own default is not). */
function client(e: EngineSettings, sql: string, extraArgs: string[] = []): string[][] {
  return mariadbRows(e, sql, ['--default-character-set=utf8mb4', ...extraArgs]);
}

/** The engine's settings on this file's own database. */
function own(e: EngineSettings): EngineSettings {
  return { ...e, database: DB };
}

/** The client's select list of `columns`: a FLOAT read as a DOUBLE, as the client's text of a FLOAT has six digits only. */
const selectList = (columns: string[]) => columns.map((c) => (c.startsWith('float_') ? `CAST(\`${c}\` AS DOUBLE)` : `\`${c}\``)).join(', ');

/** The client's text of the columns of row `id`, by name. */
function nativeRow(e: EngineSettings, columns: string[], where = 'id = 1'): Record<string, string> {
  const [row] = client(own(e), `SELECT ${selectList(columns)} FROM m WHERE ${where}`, ['--binary-as-hex']);
  return Object.fromEntries(columns.map((c, i) => [c, row[i]]));
}

// What a file cannot hold, and so shows in another form (the file read
// back) or gives back as another value (the CSV imported).
const CSV_FILE: AllowedDifference[] = [...FILE_FORMS.csv];
const XLSX_FILE: AllowedDifference[] = [...FILE_FORMS.excel, sameDouble(/^double_/)];
const CSV_IMPORT: AllowedDifference[] = [nullAsEmptyText(/^(char3|utf8|latin1|utf8_bin|quotes|set_v|sql_null)\b/, '')];

// Each table exported by the export window and read back: the file's
// cells, the dump replayed into an empty copy by the mariadb client in its
// default modes, the CSV imported into an empty copy by the import window.
const ROUND_TRIPS: RoundTrip[] = [
  { format: 'sql', via: 'replay', allowed: [] },
  { format: 'csv', via: 'file', allowed: [...ALLOWED, ...CSV_FILE] },
  { format: 'excel', via: 'file', allowed: [...ALLOWED, ...XLSX_FILE] },
  { format: 'csv', via: 'import', allowed: CSV_IMPORT },
];

describe.skipIf(!!missingInvoke || !server)('MariaDB type matrix', () => {
  const e = server!;
  let inv: Invoker;
  let id: string;

  let copyId: string;

  beforeAll(async () => {
    client(e, `DROP DATABASE IF EXISTS ${DB}; CREATE DATABASE ${DB} CHARACTER SET utf8mb4`);
    client(e, `DROP DATABASE IF EXISTS ${COPY}; CREATE DATABASE ${COPY} CHARACTER SET utf8mb4`);
    const columns = CASES.map((c) => `\`${c.name}\` ${c.type}`).join(', ');
    client(
      own(e),
      `CREATE TABLE m (id INT PRIMARY KEY, ${columns});
       INSERT INTO m (id, ${CASES.map((c) => `\`${c.name}\``).join(', ')}) VALUES (1, ${CASES.map((c) => c.literal).join(', ')});
       INSERT INTO m (id) VALUES (2);`,
    );
    serverOffset = Number(client(e, 'SELECT TIME_TO_SEC(TIMEDIFF(NOW(), UTC_TIMESTAMP()))')[0][0]);
    client(e, `CREATE TABLE ${COPY}.m LIKE ${DB}.m`);
    inv = await Invoker.start();
    id = await inv.connect(own(e));
    copyId = await inv.connect({ ...e, database: COPY });
  });
  afterAll(async () => {
    await inv?.stop();
    if (server) client(e, `DROP DATABASE IF EXISTS ${DB}; DROP DATABASE IF EXISTS ${COPY}`);
  });

  test('every cell shows what the mariadb client shows, up to formatting', async () => {
    const names = CASES.map((c) => c.name);
    const result = await inv.query(id, `SELECT ${names.map((n) => `\`${n}\``).join(', ')} FROM m WHERE id = 1`);
    const [ours] = gridTexts(result, 'mySQL');
    const native = nativeRow(e, names);
    const cells = names.map((name, i) => ({ name, ours: ours[i], native: native[name] }));
    expect(unexplainedDifferences(cells, ALLOWED)).toEqual([]);
  });

  test.each(ROUND_TRIPS)(
    '$format $via: every cell comes back as the mariadb client reads it',
    async (trip) => {
      const columns = ['id', ...CASES.map((c) => c.name)];
      // With --binary-as-hex the client writes a NULL of a binary column as
      // 0x, as it writes empty bytes: which cells are NULL is read apart.
      const rows = (database: string) => {
        const at = { ...e, database };
        const values = client(at, `SELECT ${selectList(columns)} FROM m ORDER BY id`, ['--binary-as-hex']);
        const nulls = client(at, `SELECT ${columns.map((c) => `\`${c}\` IS NULL`).join(', ')} FROM m ORDER BY id`);
        return cellsByRow(
          columns,
          values.map((r, k) => r.map((v, i) => (nulls[k][i] === '1' ? 'NULL' : v))),
        );
      };
      const differences = await roundTripDifferences(inv, trip, [
        {
          source: { connectionId: id, sourceType: 'table', sourceName: 'm', catalog: DB },
          copy: { connectionId: copyId, catalog: COPY, tableName: 'm' },
          native: () => rows(DB),
          copyNative: () => rows(COPY),
          emptyCopy: () => void client({ ...e, database: COPY }, 'DELETE FROM m'),
          replay: (script) => replayMariadb({ ...e, database: COPY }, script),
          fileCells: (file) => cellsByRow(file.columns, file.rows),
        },
      ]);
      expect(differences).toEqual([]);
    },
    300_000,
  );

  test('SQL NULL shows as NULL in every column', async () => {
    const result = await inv.query(id, 'SELECT * FROM m WHERE id = 2');
    const [row] = gridTexts(result, 'mySQL');
    expect(row.slice(1).every((t) => t === 'NULL')).toBe(true);
  });

  // An edit of each editable type: what is typed into the cell, and the
  // client's text of what is then stored.
  const EDITS: { column: string; typed: string; stored: string }[] = [
    { column: 'int_min', typed: '-2147483647', stored: '-2147483647' },
    { column: 'big_u_max', typed: '18446744073709551614', stored: '18446744073709551614' },
    { column: 'big_min', typed: '-9223372036854775807', stored: '-9223372036854775807' },
    { column: 'bool_2', typed: 'true', stored: '1' },
    { column: 'bool_m1', typed: '-128', stored: '-128' },
    { column: 'bool_0', typed: '1', stored: '1' },
    {
      column: 'dec_65_30_min',
      typed: '-12345678901234567890.123456789012345678901234567890',
      stored: '-12345678901234567890.123456789012345678901234567890',
    },
    { column: 'dec_scale', typed: '12345678.91', stored: '12345678.91' },
    { column: 'float_tenth', typed: '0.5', stored: '0.5' },
    { column: 'double_tenth', typed: '5e-324', stored: '5e-324' },
    { column: 'double_digits', typed: '0.30000000000000004', stored: '0.30000000000000004' },
    { column: 'bit_1', typed: '0', stored: '0x00' },
    { column: 'bit_5', typed: '31', stored: '0x1F' },
    { column: 'bit_64', typed: '18446744073709551614', stored: '0xFFFFFFFFFFFFFFFE' },
    { column: 'date_leap', typed: '2028-02-29', stored: '2028-02-29' },
    { column: 'dt6', typed: '2024-05-01 13:45:00.654321', stored: '2024-05-01 13:45:00.654321' },
    { column: 'time6_min', typed: '-12:00:00.000001', stored: '-12:00:00.000001' },
    { column: 'year_now', typed: '1999', stored: '1999' },
    { column: 'utf8', typed: "O'Brien ☃ 😀", stored: "O'Brien ☃ 😀" },
    { column: 'latin1', typed: 'ä ö ÿ', stored: 'ä ö ÿ' },
    { column: 'quotes', typed: 'a \\ b " c', stored: 'a \\ b " c' },
    { column: 'enum_v', typed: 'small', stored: 'small' },
    { column: 'set_v', typed: 'x,y', stored: 'x,y' },
    { column: 'varbin_bytes', typed: '0x00ff0d0a', stored: '0x00FF0D0A' },
    { column: 'blob_text', typed: '0x616263', stored: '0x616263' },
    {
      column: 'json_big',
      typed: '{"big": 12345678901234567890, "dup": 1, "dup": 2}',
      stored: '{"big": 12345678901234567890, "dup": 1, "dup": 2}',
    },
  ];

  test.each(EDITS)('an edit of $column stores what was typed', async ({ column, typed, stored }) => {
    const result = await inv.query(id, `SELECT id, \`${column}\` FROM m WHERE id = 1`, { tableName: 'm' });
    expect(result.primaryKeys).toEqual(['id']);
    const answer = await gridEdit(inv, { id, result, row: 0, column, typed, dbType: 'mySQL' });
    expect(answer?.affectedRows).toBe(1);
    expect(nativeRow(e, [column])[column]).toBe(stored);
  });

  test('a TIMESTAMP typed with an offset stores that instant', async () => {
    const result = await inv.query(id, 'SELECT id, ts6 FROM m WHERE id = 1', { tableName: 'm' });
    await gridEdit(inv, { id, result, row: 0, column: 'ts6', typed: '2000-01-01 05:30:00.250000+05:30', dbType: 'mySQL' });
    const [[epoch]] = client(own(e), 'SELECT UNIX_TIMESTAMP(ts6) FROM m WHERE id = 1');
    expect(epoch).toBe('946684800.250000');
    // Shown again, it is the same instant in the session's zone.
    const again = await inv.query(id, 'SELECT ts6 FROM m WHERE id = 1');
    expect(instant(gridTexts(again, 'mySQL')[0][0], 0)).toBe('946684800.25');
  });

  test('a text that is no number is refused by a DECIMAL column, and nothing changes', async () => {
    const before = nativeRow(e, ['dec_scale']).dec_scale;
    const result = await inv.query(id, 'SELECT id, dec_scale FROM m WHERE id = 1', { tableName: 'm' });
    await expect(gridEdit(inv, { id, result, row: 0, column: 'dec_scale', typed: 'abc', dbType: 'mySQL' })).rejects.toThrow(
      'Column `dec_scale` holds decimal numbers: "abc" is not a number',
    );
    expect(nativeRow(e, ['dec_scale']).dec_scale).toBe(before);
  });
});
