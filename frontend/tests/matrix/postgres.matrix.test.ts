// PostgreSQL types: each stored value as the grid shows it (through the real
// dispatcher and the grid's own display rules) against psql -A -t, in the ISO
// session the driver opens and in sessions of the other DateStyles; then each
// editable type edited through the grid's commit path and read back by psql.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import {
  Invoker,
  serverFromEnv,
  gridEdit,
  gridTexts,
  missingInvoke,
  psqlRows,
  unexplainedDifferences,
  type AllowedDifference,
  type ComparedCell,
  type EngineSettings,
} from './harness';
import type { QueryResult } from '@/types';
import { FILE_FORMS, cellsByRow, replayPostgres, roundTripDifferences, type RoundTrip } from './roundTrip';

const server = serverFromEnv('POSTGRES', 'postgreSQL', { user: 'postgres', database: 'tarnwick_test' });
const DATABASE = 'tarnwick_matrix_pg';
/** The round trips' empty copy of the table: the same table in a database of its own. */
const COPY = 'tarnwick_matrix_pg_copy';

/** A column type, a stored value (an SQL expression of that type) and the case's name. */
interface Case {
  name: string;
  type: string;
  value: string;
}

const CASES: Case[] = [
  { name: 'int2 min', type: 'int2', value: '-32768' },
  { name: 'int4 max', type: 'int4', value: '2147483647' },
  { name: 'int8 min', type: 'int8', value: "'-9223372036854775808'" },
  { name: 'int8 max', type: 'int8', value: '9223372036854775807' },
  { name: 'numeric 40 digits', type: 'numeric', value: '12345678901234567890.12345678901234567890' },
  { name: 'numeric scale', type: 'numeric(10,2)', value: '1.50' },
  { name: 'numeric NaN', type: 'numeric', value: "'NaN'" },
  { name: 'numeric Infinity', type: 'numeric', value: "'Infinity'" },
  { name: 'numeric -Infinity', type: 'numeric', value: "'-Infinity'" },
  { name: 'float4 0.1', type: 'float4', value: '0.1' },
  { name: 'float8 0.1', type: 'float8', value: '0.1' },
  { name: 'float8 0.1+0.2', type: 'float8', value: '0.1::float8 + 0.2::float8' },
  { name: 'float8 5e-324', type: 'float8', value: '5e-324' },
  { name: 'float8 max', type: 'float8', value: '1.7976931348623157e308' },
  { name: 'float8 1e16', type: 'float8', value: '1e16' },
  { name: 'float8 -0', type: 'float8', value: "'-0'" },
  { name: 'float8 NaN', type: 'float8', value: "'NaN'" },
  { name: 'float8 Infinity', type: 'float8', value: "'Infinity'" },
  { name: 'float4 -Infinity', type: 'float4', value: "'-Infinity'" },
  { name: 'money max', type: 'money', value: "'92233720368547758.07'" },
  { name: 'money negative', type: 'money', value: "'-12.5'" },
  { name: 'bool true', type: 'bool', value: 'true' },
  { name: 'bool false', type: 'bool', value: 'false' },
  { name: 'bit', type: 'bit(5)', value: "B'10110'" },
  { name: 'varbit', type: 'varbit', value: "B'1'" },
  { name: 'char padded', type: 'char(4)', value: "'ab'" },
  { name: 'varchar', type: 'varchar(20)', value: "'plain'" },
  { name: 'text unicode', type: 'text', value: "'ünïcødé ☃ 😀 中文'" },
  { name: 'text quotes', type: 'text', value: `'it''s "quoted" \\ back'` },
  { name: 'text tab', type: 'text', value: "E'a\\tb'" },
  { name: '"char"', type: '"char"', value: "'x'" },
  { name: 'name', type: 'name', value: "'a_name'" },
  { name: 'bytea', type: 'bytea', value: "'\\x00abff'" },
  { name: 'bytea as utf-8', type: 'bytea', value: "convert_to('hé', 'UTF8')" },
  { name: 'bytea empty', type: 'bytea', value: "''" },
  { name: 'bytea domain', type: 'hex', value: "'\\x00abff'" },
  { name: 'bytea domain over a domain', type: 'hex2', value: "'\\x01'" },
  { name: 'array of a bytea domain', type: 'hex[]', value: `ARRAY['\\x00ff'::hex, NULL]` },
  { name: 'uuid', type: 'uuid', value: "'8B0F1E4C-0000-4000-8000-000000000001'" },
  { name: 'date', type: 'date', value: "'2025-01-02'" },
  { name: 'date BC', type: 'date', value: "'0044-03-15 BC'" },
  { name: 'date far', type: 'date', value: "'20000-01-01'" },
  { name: 'date infinity', type: 'date', value: "'infinity'" },
  { name: 'timestamp(6)', type: 'timestamp(6)', value: "'2024-05-01 12:00:00.123456'" },
  { name: 'timestamp fraction', type: 'timestamp', value: "'2024-05-01 12:00:00.25'" },
  { name: 'timestamp BC', type: 'timestamp', value: "'0044-03-15 12:00:00 BC'" },
  { name: 'timestamp -infinity', type: 'timestamp', value: "'-infinity'" },
  { name: 'timestamptz', type: 'timestamptz', value: "'2024-05-01 12:00:00.5+02'" },
  { name: 'timestamptz BC', type: 'timestamptz', value: "'0001-01-01 00:00:00+00 BC'" },
  { name: 'timestamptz infinity', type: 'timestamptz', value: "'infinity'" },
  { name: 'time(6)', type: 'time(6)', value: "'07:08:09.123456'" },
  { name: 'time 24:00', type: 'time', value: "'24:00:00'" },
  { name: 'timetz', type: 'timetz', value: "'07:08:09.5+05:30'" },
  { name: 'interval', type: 'interval', value: "'1 year 2 mons -3 days 04:05:06.789'" },
  { name: 'interval negative', type: 'interval', value: "'-1 day +02:00'" },
  { name: 'int[] with NULL', type: 'int[]', value: "'{1,NULL,3}'" },
  { name: 'text[] quoted', type: 'text[]', value: `ARRAY['a b', 'c"d', '']` },
  { name: 'int[][]', type: 'int[]', value: "'{{1,2},{3,4}}'" },
  { name: 'date[]', type: 'date[]', value: "ARRAY['2025-01-02'::date, NULL]" },
  { name: 'int4range', type: 'int4range', value: 'int4range(1, 5)' },
  { name: 'numrange', type: 'numrange', value: "'(1.5,2.25]'" },
  { name: 'tstzrange', type: 'tstzrange', value: "tstzrange('2024-01-01 00:00+00', NULL)" },
  { name: 'daterange empty', type: 'daterange', value: "'empty'" },
  { name: 'datemultirange', type: 'datemultirange', value: "'{[2025-01-02,2025-01-05),[2025-02-01,2025-02-03)}'" },
  { name: 'enum', type: 'mood', value: "'happy'" },
  { name: 'inet', type: 'inet', value: "'10.0.0.1/8'" },
  { name: 'inet v6', type: 'inet', value: "'::ffff:1.2.3.4'" },
  { name: 'cidr', type: 'cidr', value: "'10.0.0.0/8'" },
  { name: 'macaddr', type: 'macaddr', value: "'08:00:2B:01:02:03'" },
  { name: 'macaddr8', type: 'macaddr8', value: "'08:00:2b:01:02:03:04:05'" },
  { name: 'point', type: 'point', value: "'(1.5,2)'" },
  { name: 'line', type: 'line', value: "'{1,-1,0}'" },
  { name: 'lseg', type: 'lseg', value: "'[(0,0),(1,1)]'" },
  { name: 'box', type: 'box', value: "'(1,1),(0,0)'" },
  { name: 'path', type: 'path', value: "'[(0,0),(1,1),(2,0)]'" },
  { name: 'polygon', type: 'polygon', value: "'((0,0),(1,1),(1,0))'" },
  { name: 'circle', type: 'circle', value: "'<(0,0),1.5>'" },
  { name: 'json object', type: 'json', value: `'{"a": [1, null], "b": "x"}'` },
  { name: 'json null', type: 'json', value: "'null'" },
  { name: 'jsonb null', type: 'jsonb', value: "'null'" },
  { name: 'json big numbers', type: 'json', value: "'[1.0, 2e400]'" },
  { name: 'json duplicate keys', type: 'json', value: `'{"k": 1, "k": 2}'` },
  { name: 'jsonb big integer', type: 'jsonb', value: `'{"big": 12345678901234567890}'` },
  { name: 'json[]', type: 'json[]', value: `ARRAY['{"a": 1}'::json, NULL]` },
  { name: 'jsonb[]', type: 'jsonb[]', value: `ARRAY['[1]'::jsonb]` },
  { name: 'jsonpath', type: 'jsonpath', value: `'$.a[*] ? (@ > 1)'` },
  { name: 'xml', type: 'xml', value: '\'<a b="1">t</a>\'' },
  { name: 'tsvector', type: 'tsvector', value: "'a fat cat'" },
  { name: 'oid', type: 'oid', value: '26' },
  { name: 'pg_lsn', type: 'pg_lsn', value: "'16/B374D848'" },
  { name: 'null int', type: 'int4', value: 'NULL' },
  { name: 'null jsonb', type: 'jsonb', value: 'NULL' },
  { name: 'identity always', type: 'int GENERATED ALWAYS AS IDENTITY (START WITH 41)', value: 'DEFAULT' },
  { name: 'generated stored', type: "text GENERATED ALWAYS AS ('g' || id::text) STORED", value: 'DEFAULT' },
];

const column = (i: number) => `c${i}`;
// The date-time cases, also read in the other DateStyles.
const DATE_CASES = CASES.map((c, i) => ({ ...c, col: column(i) })).filter((c) =>
  /^(date|timestamp|timestamptz)(\(\d\))?(\[\])?$|^(ts|tstz|date)(multi)?range$/.test(c.type),
);

/** Hex digits of a bytea text as psql (\x…) or the grid (0x…) writes it. */
const bytesOf = (text: string) => text.replace(/^(\\x|0x)/, '');

// "02/01/2025", "02.01.2025", "Thu 02 Jan 03:04:05 2025 UTC" and the like in
// ISO order, for the comparison with psql in another DateStyle.
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
function isoOrder(text: string, dayFirst: boolean): string {
  return text
    .replace(
      /\b[A-Z][a-z]{2} (?:([A-Z][a-z]{2}) (\d{2})|(\d{2}) ([A-Z][a-z]{2})) (\d{2}:\d{2}:\d{2}(?:\.\d+)?) (\d{4,})/g,
      (_m, mon1: string, day1: string, day2: string, mon2: string, time: string, year: string) => {
        const mon = String(MONTHS.indexOf(mon1 ?? mon2) + 1).padStart(2, '0');
        return `${year}-${mon}-${day1 ?? day2} ${time}`;
      },
    )
    .replace(/\b(\d{2})([/.-])(\d{2})\2(\d{4,})\b/g, (_m, a: string, sep: string, b: string, year: string) =>
      sep === '.' || dayFirst ? `${year}-${b}-${a}` : `${year}-${a}-${b}`,
    )
    .replace(/ ([+-]\d{2})\b/g, '$1');
}

// Formatting only: the grid and psql name the same value.
const ALLOWED: AllowedDifference[] = [
  {
    cases: /^bool/,
    why: 'the same boolean: the grid writes true/false where psql writes t/f',
    same: (ours, native) => (ours === 'true' && native === 't') || (ours === 'false' && native === 'f'),
  },
  {
    cases: /^float/,
    why: 'the same double: JavaScript writes 1e16 in full where psql writes 1e+16',
    same: (ours, native) => Number(ours) === Number(native) && ours !== '' && native !== '',
  },
  {
    cases: /^bytea/,
    why: 'the same bytes: the grid writes them after 0x, psql after \\x',
    same: (ours, native) => ours.startsWith('0x') && bytesOf(ours) === bytesOf(native),
  },
];

// In the other DateStyles psql writes the same fields in another order.
const allowedIn = (dayFirst: boolean): AllowedDifference[] => [
  {
    cases: /./,
    why: 'the same date and time in ISO order: the grid always writes year, month, day',
    same: (ours, native) => ours === isoOrder(native, dayFirst),
  },
];

// What a file cannot hold, and so shows in another form (the file read
// back) or gives back as another value (the CSV imported).
const CSV_FILE: AllowedDifference[] = [...FILE_FORMS.csv];
const XLSX_FILE: AllowedDifference[] = [...FILE_FORMS.excel];
const CSV_IMPORT: AllowedDifference[] = [];

// Each table exported by the export window and read back: the file's
// cells, the dump replayed into an empty copy by psql -v ON_ERROR_STOP=1,
// the CSV imported into an empty copy by the import window.
const ROUND_TRIPS: RoundTrip[] = [
  { format: 'sql', via: 'replay', allowed: [] },
  { format: 'csv', via: 'file', allowed: [...ALLOWED, ...CSV_FILE] },
  { format: 'excel', via: 'file', allowed: [...ALLOWED, ...XLSX_FILE] },
  { format: 'csv', via: 'import', allowed: CSV_IMPORT },
];

describe.skipIf(!!missingInvoke || !server)('PostgreSQL type matrix', () => {
  const admin: EngineSettings = { ...server!, database: 'postgres' };
  const pg: EngineSettings = { ...server!, database: DATABASE };
  const copy: EngineSettings = { ...server!, database: COPY };
  let inv: Invoker;
  let id: string;
  let copyId: string;

  beforeAll(async () => {
    const columns = CASES.map((c, i) => `${column(i)} ${c.type}`).join(', ');
    const values = CASES.map((c) => c.value).join(', ');
    for (const [name, e] of [
      [DATABASE, pg],
      [COPY, copy],
    ] as const) {
      psqlRows(admin, `DROP DATABASE IF EXISTS ${name} WITH (FORCE)`);
      psqlRows(admin, `CREATE DATABASE ${name}`);
      // The same zone for psql and the driver, whatever the machine's.
      psqlRows(admin, `ALTER DATABASE ${name} SET TimeZone = 'UTC'`);
      psqlRows(
        e,
        `CREATE TYPE mood AS ENUM ('sad', 'happy');
         CREATE DOMAIN hex AS bytea; CREATE DOMAIN hex2 AS hex;
         CREATE TABLE m (id int PRIMARY KEY, ${columns});`,
      );
    }
    psqlRows(pg, `INSERT INTO m VALUES (1, ${values});`);
    inv = await Invoker.start();
    id = await inv.connect(pg);
    copyId = await inv.connect(copy);
  });
  afterAll(async () => {
    await inv?.stop();
    if (server) for (const name of [DATABASE, COPY]) psqlRows(admin, `DROP DATABASE IF EXISTS ${name} WITH (FORCE)`);
  });

  const select = `SELECT ${CASES.map((_c, i) => column(i)).join(', ')} FROM m`;
  const compared = (ours: string[], native: string[], cases: { name: string }[]): ComparedCell[] =>
    cases.map((c, i) => ({ name: c.name, ours: ours[i], native: native[i] }));

  test('every stored value shows as psql shows it', async () => {
    const result = await inv.query(id, select);
    const [ours] = gridTexts(result, 'postgreSQL');
    const [native] = psqlRows(pg, select, ['-P', 'null=NULL']);
    expect(unexplainedDifferences(compared(ours, native, CASES), ALLOWED)).toEqual([]);
  });

  test.each(ROUND_TRIPS)(
    '$format $via: every value comes back as psql reads it',
    async (trip) => {
      const names = CASES.map((c) => c.name);
      const rows = (e: EngineSettings) => cellsByRow(names, psqlRows(e, `${select} ORDER BY id`, ['-P', 'null=NULL']));
      const differences = await roundTripDifferences(inv, trip, [
        {
          source: { connectionId: id, sourceType: 'table', sourceName: 'm', schema: 'public' },
          copy: { connectionId: copyId, schema: 'public', tableName: 'm' },
          native: () => rows(pg),
          copyNative: () => rows(copy),
          emptyCopy: () => void psqlRows(copy, 'DELETE FROM m'),
          replay: (script) => replayPostgres(copy, script),
          fileCells: (file) =>
            cellsByRow(
              names,
              file.rows.map((r) => CASES.map((_c, i) => r[file.columns.indexOf(column(i))])),
            ),
        },
      ]);
      expect(differences).toEqual([]);
    },
    300_000,
  );

  const STYLES: { style: string; dayFirst: boolean }[] = [
    { style: 'SQL, DMY', dayFirst: true },
    { style: 'SQL, MDY', dayFirst: false },
    { style: 'German', dayFirst: true },
    { style: 'Postgres, DMY', dayFirst: true },
    { style: 'Postgres, MDY', dayFirst: false },
  ];
  test.each(STYLES)('a session in DateStyle $style gets every date in ISO order', async ({ style, dayFirst }) => {
    const sessionKey = `tab-${style}`;
    const dateSelect = `SELECT ${DATE_CASES.map((c) => c.col).join(', ')} FROM m`;
    const run = (query: string) =>
      inv.call<QueryResult>('execute_query', { id, query, tableName: null, database: null, schema: null, sessionKey });
    await run(`SET DateStyle = '${style}'`);
    const [ours] = gridTexts(await run(dateSelect), 'postgreSQL');
    const [native] = psqlRows(pg, dateSelect, ['-P', 'null=NULL']);
    const [nativeStyled] = psqlRows(pg, `SET DateStyle = '${style}'; ${dateSelect}`, ['-P', 'null=NULL']).slice(-1);
    // The value the server holds (psql in ISO style), and psql's own text in
    // that style read in ISO order.
    const cells = compared(ours, native, DATE_CASES);
    expect(unexplainedDifferences(cells, [...allowedIn(dayFirst), ...timezoneNames])).toEqual([]);
    expect(unexplainedDifferences(compared(ours, nativeStyled, DATE_CASES), allowedIn(dayFirst))).toEqual([]);
    await inv.call('disconnect', { id, sessionKey });
  });

  // Each editable type: the text typed into the cell's editor goes through the
  // grid's commit path and update_row, and psql reads back what was typed.
  const EDITS: { name: string; typed: string; stored?: string }[] = [
    { name: 'int8 min', typed: '-9223372036854775807' },
    { name: 'numeric 40 digits', typed: '98765432109876543210.98765432109876543210' },
    { name: 'numeric NaN', typed: '-Infinity' },
    { name: 'float8 0.1', typed: '0.30000000000000004' },
    { name: 'float8 1e16', typed: '-0' },
    { name: 'float8 NaN', typed: 'Infinity' },
    { name: 'float4 0.1', typed: '3.4028235e+38' },
    { name: 'money max', typed: '-92233720368547758.08', stored: '-$92,233,720,368,547,758.08' },
    { name: 'bool true', typed: 'false', stored: 'f' },
    { name: 'bit', typed: '01001' },
    { name: 'varbit', typed: '1010101' },
    { name: 'text unicode', typed: 'wörld ☃ 😀' },
    { name: 'bytea', typed: '0xdeadbeef', stored: '\\xdeadbeef' },
    // A domain binds as its base type: the typed hex is the bytes.
    { name: 'bytea domain', typed: '0xdeadbeef', stored: '\\xdeadbeef' },
    { name: 'bytea domain over a domain', typed: '0x00', stored: '\\x00' },
    { name: 'array of a bytea domain', typed: '{"\\\\x0102",NULL}' },
    // An array of documents takes its array literal, not JSON.
    { name: 'json[]', typed: '{"{\\"b\\": [2]}",NULL}' },
    { name: 'jsonb[]', typed: '{"{\\"b\\": 2}"}' },
    { name: 'uuid', typed: 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11' },
    { name: 'date', typed: '2025-12-31' },
    { name: 'date BC', typed: '0001-01-01 BC' },
    { name: 'timestamp(6)', typed: '1999-12-31 23:59:59.999999' },
    { name: 'timestamptz', typed: '2024-05-01 14:00:00.123456+02', stored: '2024-05-01 12:00:00.123456+00' },
    { name: 'time(6)', typed: '23:59:59.000001' },
    { name: 'timetz', typed: '07:08:09-03:30' },
    { name: 'interval', typed: '3 days 04:05:06.5', stored: '3 days 04:05:06.5' },
    { name: 'int[] with NULL', typed: '{7,NULL}' },
    { name: 'int4range', typed: '[2,9)' },
    { name: 'enum', typed: 'sad' },
    { name: 'inet', typed: '192.168.0.1/24' },
    { name: 'macaddr', typed: '08:00:2b:01:02:04' },
    { name: 'point', typed: '(3,4)' },
    { name: 'json object', typed: '{"big": 12345678901234567890, "k": 1, "k": 2}' },
    { name: 'jsonb big integer', typed: '{"big": -12345678901234567890.5}' },
    { name: 'json null', typed: '[1.0, 2e400]' },
    { name: 'jsonb null', typed: '"text"' },
  ];
  test.each(EDITS)('an edit of $name stores what was typed', async ({ name, typed, stored }) => {
    const i = CASES.findIndex((c) => c.name === name);
    expect(i).toBeGreaterThanOrEqual(0);
    const result = await inv.query(id, `SELECT id, ${column(i)} FROM m`, { tableName: 'm' });
    expect(result.primaryKeys).toEqual(['id']);
    const answer = await gridEdit(inv, { id, result, row: 0, column: column(i), typed, dbType: 'postgreSQL' });
    expect(answer?.affectedRows).toBe(1);
    expect(psqlRows(pg, `SELECT ${column(i)} FROM m`)[0][0]).toBe(stored ?? typed);
  });
});

// psql in ISO style writes a zone as its offset; the other styles write the
// zone's name (UTC here).
const timezoneNames: AllowedDifference[] = [
  {
    cases: /^(timestamptz|tstzrange)/,
    why: 'the same instant: the other DateStyles name the zone (UTC) where ISO writes its offset (+00)',
    same: (ours, native) => ours.replace(/ UTC\b/g, '+00') === native,
  },
];
