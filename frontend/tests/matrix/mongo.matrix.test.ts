// The MongoDB type matrix: one document per BSON kind, written and read back by
// the official `mongodb` driver (its canonical Extended JSON is the native
// text), against the grid's text for the same field through the real
// dispatcher. The first document holds a string in the field, so every later
// kind stands where the result's column says "String": each cell must show and
// edit by its own kind. Edits go through the grid's commit path and are read
// back by the official driver, kind and digits.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { isDeepStrictEqual } from 'node:util';
import mongodb from 'mongodb';
import { parseAnswer } from '@/bridge';
import { parseDateText } from '@/components/grid/documentCells';
import type { CellValue, QueryResult } from '@/types';
import { Invoker, serverFromEnv, gridEdit, gridText, missingInvoke, unexplainedDifferences, type AllowedDifference } from './harness';
import { NO_CELL, roundTripDifferences, type Cells, type FileTable, type RoundTrip } from './roundTrip';

const { MongoClient, BSON, Binary, Decimal128, Double, Int32, Long, MaxKey, MinKey, ObjectId, Timestamp, BSONRegExp, Code, BSONSymbol } =
  mongodb;
const engine = serverFromEnv('MONGO', 'mongoDB', { user: '', database: 'tarnwick_test' });
const DATABASE = 'tw_type_matrix';
const COLLECTION = 'kinds';
// Reads every value as its own BSON class, so the canonical text names its kind.
const EXACT = { promoteValues: false, promoteBuffers: false, bsonRegExp: true } as const;
const ABSENT = '(absent)';

/** The canonical Extended JSON of a value, as the official driver writes it; a string as itself. */
function canonical(value: unknown): string {
  return typeof value === 'string' ? value : BSON.EJSON.stringify(value, { relaxed: false });
}

/** A date of the year `y` (0 is 1 BC), 1 January, midnight UTC. */
function newYear(y: number): Date {
  const d = new Date(0);
  d.setUTCFullYear(y, 0, 1);
  return d;
}

// One case: its name and the value of field `v` (undefined: the field is absent).
const CASES: [string, unknown][] = [
  ['string', 'héllo ☃'],
  ['string of digits', '42'],
  ['empty string', ''],
  ['missing field', undefined],
  ['null', null],
  ['true', true],
  ['false', false],
  ['Int32 min', new Int32(-2147483648)],
  ['Int32 max', new Int32(2147483647)],
  ['Int64 small', Long.fromNumber(5)],
  ['Int64 2^53', Long.fromString('9007199254740992')],
  ['Int64 2^53+1', Long.fromString('9007199254740993')],
  ['Int64 min', Long.fromString('-9223372036854775808')],
  ['Int64 max', Long.fromString('9223372036854775807')],
  ['Double 0.1', new Double(0.1)],
  ['Double 3.0', new Double(3)],
  ['Double 5e-324', new Double(5e-324)],
  ['Double max', new Double(Number.MAX_VALUE)],
  ['Double -0', new Double(-0)],
  ['Double NaN', new Double(NaN)],
  ['Double +Infinity', new Double(Infinity)],
  ['Double -Infinity', new Double(-Infinity)],
  ['Decimal128 34 digits', Decimal128.fromString('1234567890.123456789012345678901234')],
  ['Decimal128 trailing zeros', Decimal128.fromString('1.10')],
  ['Decimal128 largest', Decimal128.fromString('9.999999999999999999999999999999999E+6144')],
  ['Decimal128 smallest', Decimal128.fromString('1E-6176')],
  ['Decimal128 NaN', Decimal128.fromString('NaN')],
  ['Decimal128 -0', Decimal128.fromString('-0.00')],
  ['Date with milliseconds', new Date(Date.UTC(2024, 0, 2, 3, 4, 5, 678))],
  ['Date before 1970', new Date(-1)],
  ['Date 1 BC', newYear(0)],
  ['Date 2 BC', newYear(-1)],
  ['Date after 9999', new Date(253402300800000)],
  ['ObjectId', new ObjectId('65a1f0c2e4b0a1b2c3d4e5f6')],
  ['binary subtype 0', new Binary(Buffer.from([0, 1, 255]), 0)],
  ['binary that reads as UTF-8', new Binary(Buffer.from('hi\r\n'), 0)],
  ['binary empty', new Binary(Buffer.alloc(0), 0)],
  ['UUID (subtype 4)', new Binary(Buffer.from('0123456789abcdef0123456789abcdef', 'hex'), 4)],
  ['binary subtype 128', new Binary(Buffer.from([7]), 128)],
  ['regex', new BSONRegExp('^a.c$', 'imsx')],
  ['timestamp', new Timestamp({ t: 1700000000, i: 3 })],
  ['MinKey', new MinKey()],
  ['MaxKey', new MaxKey()],
  ['code', new Code('function () { return 1; }')],
  ['symbol', new BSONSymbol('sym')],
  ['nested document', { a: { b: Long.fromString('9007199254740993'), c: null, d: new Double(NaN) }, e: 'x' }],
  ['array', [new Int32(1), 'x', [true, null], { k: new ObjectId('65a1f0c2e4b0a1b2c3d4e5f7') }]],
  ['nested document of kinds', { i: new Int32(1), d: new Double(1.5), l: Long.fromNumber(5), in: { i: new Int32(2) } }],
  ['array of kinds', [new Int32(1), new Double(2.5)]],
  ['empty document', {}],
  ['empty array', []],
];

const idOf = (i: number) => new ObjectId(`65a1f0c2e4b0a1b2c3d4${(i + 0x10).toString(16).padStart(4, '0')}`);

// The number in a canonical wrapper, or null.
function wrapped(native: string, key: string): string | null {
  try {
    const v = JSON.parse(native);
    return v && typeof v === 'object' && !Array.isArray(v) && Object.keys(v).length === 1 && typeof v[key] === 'string' ? v[key] : null;
  } catch {
    return null;
  }
}

// A value of either text with every number as the decimal text of its value
// (Int32, Int64 and finite doubles are plain numbers in our rows, wrappers in
// the canonical form); every other wrapper stands as it is.
function numbersAsText(v: unknown): unknown {
  if (typeof v === 'number' || typeof v === 'bigint') return Number.isInteger(Number(v)) ? BigInt(v).toString() : String(v);
  if (Array.isArray(v)) return v.map(numbersAsText);
  if (v && typeof v === 'object') {
    const o = v as Record<string, unknown>;
    const keys = Object.keys(o);
    if (keys.length === 1 && ['$numberInt', '$numberLong'].includes(keys[0])) return BigInt(o[keys[0]] as string).toString();
    if (keys.length === 1 && keys[0] === '$numberDouble' && Number.isFinite(Number(o.$numberDouble)))
      return numbersAsText(Number(o.$numberDouble));
    return Object.fromEntries(keys.map((k) => [k, numbersAsText(o[k])]));
  }
  return v;
}

function sameDocument(ours: string, native: string): boolean {
  try {
    return isDeepStrictEqual(numbersAsText(parseAnswer(ours)), numbersAsText(parseAnswer(native)));
  } catch {
    return false;
  }
}

function hexOf(base64: string): string {
  return '0x' + Buffer.from(base64, 'base64').toString('hex');
}

/** Formatting only: the grid shows the value a wrapper names, whole. */
const ALLOWED: AllowedDifference[] = [
  {
    cases: ['missing field'],
    why: 'a field the document lacks is an empty cell; the native client has no value to print',
    same: (ours, native) => ours === '' && native === ABSENT,
  },
  { cases: ['null'], why: 'BSON null is shown as NULL', same: (ours, native) => ours === 'NULL' && native === 'null' },
  {
    cases: /^(Int32|Int64)/,
    why: 'an integer is shown as its digits; the kind is in the column type of its first document and kept by an edit',
    same: (ours, native) => ours === (wrapped(native, '$numberInt') ?? wrapped(native, '$numberLong')),
  },
  {
    cases: /^Double/,
    why: 'a double is shown in its shortest round-trip digits (-0 with its sign), NaN and the infinities as their words',
    same: (ours, native) => {
      const d = wrapped(native, '$numberDouble');
      if (d === null) return false;
      if (!Number.isFinite(Number(d))) return ours === d;
      return Object.is(Number(ours), Number(d));
    },
  },
  {
    cases: /^Decimal128/,
    why: 'a Decimal128 is shown as its decimal text, every digit and exponent kept',
    same: (ours, native) => ours === wrapped(native, '$numberDecimal'),
  },
  {
    cases: /^Date/,
    why: 'a date is shown in ISO order with its milliseconds and the zone Z, the same instant as the canonical milliseconds',
    same: (ours, native) => {
      const d = JSON.parse(native)?.$date?.$numberLong;
      return typeof d === 'string' && parseDateText(ours) === BigInt(d);
    },
  },
  {
    cases: /^binary (subtype 0|that reads|empty)/,
    why: 'generic binary data is shown as bytes, 0x and hexadecimal digits',
    same: (ours, native) => {
      const b = JSON.parse(native)?.$binary;
      return b?.subType === '00' && ours === hexOf(b.base64);
    },
  },
  {
    cases: /^(nested document|array)( of kinds)?$/,
    why: 'numbers inside a document or an array are plain JSON numbers (NaN and the infinities keep their wrapper)',
    same: sameDocument,
  },
];

// What a file cannot hold, and so shows in another form (the file read
// back) or gives back as another value (the CSV imported).
const CSV_FILE: AllowedDifference[] = [
  { cases: ['null'], why: 'CSV has no NULL: it is an empty field', same: (ours, native) => ours === '' && native === 'null' },
];
const XLSX_FILE: AllowedDifference[] = [
  {
    cases: ['null', 'missing field', 'empty string'],
    why: 'a null, a field the document lacks and an empty string are all written as no cell (the workbook writer writes no empty text)',
    same: (ours, native) => ours === NO_CELL && ['null', ABSENT, ''].includes(native),
  },
  {
    cases: /^Int64/,
    why: 'a number cell holds a double: an Int64 it holds exactly (-2^63) reads back in 16 significant digits',
    same: (ours, native) => {
      const digits = wrapped(native, '$numberLong');
      return digits !== null && Number.isInteger(Number(ours)) && BigInt(Number(ours)) === BigInt(digits);
    },
  },
];
const FILE = [...ALLOWED, ...CSV_FILE];
// The file's text of each value is what the CSV file read back shows.
const CSV_IMPORT: AllowedDifference[] = [
  ...FILE.map((a) => ({
    ...a,
    why: `a collection has no column types: each CSV field comes back as the string the file holds, ${a.why}`,
  })),
  {
    cases: / _id$/,
    why:
      "the import leaves _id out, so the copy's documents get ids of their own: the file's text of an ObjectId " +
      'would come back as a string (which the test peer, making every _id an ObjectId, refuses)',
    same: () => true,
  },
];

// Each collection exported by the export window and read back: the file's
// cells, the CSV imported into an empty collection by the import window.
// A collection has no SQL export.
const ROUND_TRIPS: RoundTrip[] = [
  { format: 'csv', via: 'file', allowed: FILE },
  { format: 'excel', via: 'file', allowed: [...ALLOWED, ...XLSX_FILE] },
  { format: 'csv', via: 'import', allowed: CSV_IMPORT },
];

describe.skipIf(!!missingInvoke || !engine)('MongoDB type matrix', () => {
  let client: InstanceType<typeof MongoClient>;
  let inv: Invoker;
  let id: string;

  const collection = () => client.db(DATABASE).collection(COLLECTION);
  /** The official driver's text of field `v` of the document of case `name`. */
  async function nativeText(name: string): Promise<string> {
    const doc = await collection().findOne({ case: name }, EXACT);
    if (!doc) throw new Error(`no document for ${name}`);
    return 'v' in doc ? canonical(doc.v) : ABSENT;
  }
  async function read(): Promise<QueryResult> {
    return inv.query(id, COLLECTION);
  }
  function rowOf(result: QueryResult, name: string): number {
    const at = (result.rows as Record<string, unknown>[]).findIndex((r) => r.case === name);
    if (at < 0) throw new Error(`no row for ${name}`);
    return at;
  }

  beforeAll(async () => {
    client = new MongoClient(`mongodb://${engine!.host}:${engine!.port}/`, { serverSelectionTimeoutMS: 10000 });
    await client.connect();
    await client.db(DATABASE).dropDatabase();
    // The first document makes `v` a String column.
    await collection().insertOne({ _id: idOf(-1), case: 'first', v: 'text' });
    let i = 0;
    for (const [name, value] of CASES) {
      const doc: Record<string, unknown> = { _id: idOf(i++), case: name };
      if (value !== undefined) doc.v = value;
      await collection().insertOne(doc);
    }
    inv = await Invoker.start();
    id = await inv.connect(engine!, { database: DATABASE });
  });
  afterAll(async () => {
    await inv?.stop();
    await client?.db(DATABASE).dropDatabase();
    await client?.close();
  });

  test('the first document names the column: String', async () => {
    const result = await read();
    expect(result.columns).toEqual(['_id', 'case', 'v']);
    expect(result.columnTypes).toEqual(['ObjectId', 'String', 'String']);
    expect(result.rows).toHaveLength(CASES.length + 1);
  });

  test('every kind shows its whole value, as the official driver reads it', async () => {
    const result = await read();
    const cells = [];
    for (const [name] of CASES) {
      cells.push({ name, ours: gridText(result, rowOf(result, name), 'v', 'mongoDB'), native: await nativeText(name) });
    }
    expect(unexplainedDifferences(cells, ALLOWED)).toEqual([]);
  });

  test.each(ROUND_TRIPS)(
    '$format $via: every kind comes back as the official driver reads it',
    async (trip) => {
      const COPY = `${COLLECTION}_copy`;
      /** Field v of each document (and its _id), by case, as the official driver writes them. */
      const documents = async (name: string): Promise<Cells> => {
        const out: Cells = new Map();
        for (const doc of await client.db(DATABASE).collection(name).find({}, EXACT).toArray()) {
          const c = canonical(doc.case);
          out.set(c, 'v' in doc ? canonical(doc.v) : ABSENT);
          out.set(`${c} _id`, canonical(doc._id));
        }
        return out;
      };
      const fileCells = ({ columns, rows }: FileTable): Cells => {
        const out: Cells = new Map();
        const [at, v, key] = ['case', 'v', '_id'].map((c) => columns.indexOf(c));
        for (const r of rows) {
          out.set(r[at], r[v]);
          out.set(`${r[at]} _id`, r[key]);
        }
        return out;
      };
      const differences = await roundTripDifferences(inv, trip, [
        {
          source: { connectionId: id, sourceType: 'table', sourceName: COLLECTION, catalog: DATABASE },
          copy: { connectionId: id, catalog: DATABASE, tableName: COPY },
          native: () => documents(COLLECTION),
          copyNative: () => documents(COPY),
          emptyCopy: async () => {
            await client.db(DATABASE).collection(COPY).deleteMany({});
          },
          importIgnores: ['_id'],
          fileCells,
        },
      ]);
      expect(differences).toEqual([]);
    },
    300_000,
  );

  test('a missing field and a null one look different', async () => {
    const result = await read();
    expect(gridText(result, rowOf(result, 'missing field'), 'v', 'mongoDB')).toBe('');
    expect(gridText(result, rowOf(result, 'null'), 'v', 'mongoDB')).toBe('NULL');
  });

  // Each kind edited in a later document (under the String column) stores that
  // kind: the canonical text the official driver reads back afterwards.
  test.each<[string, string, string]>([
    ['string of digits', '43', '43'],
    ['Int32 max', '-7', '{"$numberInt":"-7"}'],
    ['Int64 small', '6', '{"$numberLong":"6"}'],
    ['Int64 2^53+1', '9007199254740995', '{"$numberLong":"9007199254740995"}'],
    ['Int64 min', '-9223372036854775807', '{"$numberLong":"-9223372036854775807"}'],
    ['Double 0.1', '0.30000000000000004', '{"$numberDouble":"0.30000000000000004"}'],
    ['Double 3.0', '4', '{"$numberDouble":"4.0"}'],
    ['Double 5e-324', '-0', '{"$numberDouble":"-0.0"}'],
    ['Double NaN', '-Infinity', '{"$numberDouble":"-Infinity"}'],
    ['Double +Infinity', '2.5', '{"$numberDouble":"2.5"}'],
    ['Decimal128 trailing zeros', '0.1000000000000000000000000000000001', '{"$numberDecimal":"0.1000000000000000000000000000000001"}'],
    ['Decimal128 NaN', '-1.50E-10', '{"$numberDecimal":"-1.50E-10"}'],
    ['Date with milliseconds', '2024-01-02 03:04:05.679Z', '{"$date":{"$numberLong":"1704164645679"}}'],
    ['Date before 1970', '1969-12-31 23:59:59.998Z', '{"$date":{"$numberLong":"-2"}}'],
    ['Date after 9999', '+010000-01-01 00:00:00.001Z', '{"$date":{"$numberLong":"253402300800001"}}'],
    ['ObjectId', '65a1f0c2e4b0a1b2c3d4e5f8', '{"$oid":"65a1f0c2e4b0a1b2c3d4e5f8"}'],
    ['binary subtype 0', '0x00ff10', '{"$binary":{"base64":"AP8Q","subType":"00"}}'],
    [
      'UUID (subtype 4)',
      '{"$binary":{"base64":"/ty6mHZUMhD+3LqYdlQyEA==","subType":"04"}}',
      '{"$binary":{"base64":"/ty6mHZUMhD+3LqYdlQyEA==","subType":"04"}}',
    ],
    ['timestamp', '{"$timestamp":{"t":1700000001,"i":1}}', '{"$timestamp":{"t":1700000001,"i":1}}'],
    ['regex', '{"$regularExpression":{"pattern":"b+","options":"i"}}', '{"$regularExpression":{"pattern":"b+","options":"i"}}'],
    ['true', 'false', 'false'],
    ['nested document', '{"a": {"b": 9007199254740993}, "n": null}', '{"a":{"b":{"$numberLong":"9007199254740993"}},"n":null}'],
    // An element keeps the kind the element in its place held (an Int32).
    ['array', '[1, "x", {"$numberDecimal": "2.50"}]', '[{"$numberInt":"1"},"x",{"$numberDecimal":"2.50"}]'],
    // Members keep the kinds they held, and a whole number typed as 2.0 is a double.
    [
      'nested document of kinds',
      '{"i": 3, "d": 2, "l": 6, "in": {"i": 4}, "t": 2.0}',
      '{"i":{"$numberInt":"3"},"d":{"$numberDouble":"2.0"},"l":{"$numberLong":"6"},"in":{"i":{"$numberInt":"4"}},"t":{"$numberDouble":"2.0"}}',
    ],
    ['array of kinds', '[7, 8, 9.0]', '[{"$numberInt":"7"},{"$numberDouble":"8.0"},{"$numberDouble":"9.0"}]'],
    ['missing field', 'now here', 'now here'],
    ['null', 'not null', 'not null'],
  ])('an edit of %s stores its kind', async (name, typed, stored) => {
    const result = await read();
    const answer = await gridEdit(inv, { id, result, row: rowOf(result, name), column: 'v', typed, dbType: 'mongoDB' });
    expect(answer?.affectedRows).toBe(1);
    expect(await nativeText(name)).toBe(stored);
    // Shown again as typed (in the grid's own form).
    const again = await read();
    const shown = gridText(again, rowOf(again, name), 'v', 'mongoDB');
    expect(unexplainedDifferences([{ name, ours: shown, native: stored }], ALLOWED)).toEqual([]);
  });

  // A field whose name holds a dot is that field, not a path: the field b
  // of the document a stays as it was.
  test('an edit of a field named a.b changes that field alone', async () => {
    const dotted = client.db(DATABASE).collection('dotted');
    await dotted.insertOne({ _id: idOf(1000), 'a.b': new Int32(5), a: { b: 'nested' }, z: 'last' });
    const result = await inv.query(id, 'dotted');
    const answer = await gridEdit(inv, { id, result, row: 0, column: 'a.b', typed: '6', dbType: 'mongoDB' });
    expect(answer?.affectedRows).toBe(1);
    const doc = await dotted.findOne({ _id: idOf(1000) }, EXACT);
    expect(canonical(doc)).toBe(canonical({ _id: idOf(1000), 'a.b': new Int32(6), a: { b: 'nested' }, z: 'last' }));
  });

  // A key value shaped like an operator is the literal value it is: it
  // matches no document, where as a query it would match every one.
  test('a key value shaped like an operator changes nothing', async () => {
    const result = await read();
    const row = rowOf(result, 'string');
    const rows = (result.rows as Record<string, CellValue>[]).map((r, i) => (i === row ? { ...r, _id: { $ne: null } } : r));
    const before = await collection().find({}, EXACT).toArray();
    const answer = await gridEdit(inv, { id, result: { ...result, rows }, row, column: 'v', typed: 'hit', dbType: 'mongoDB' });
    expect(answer?.affectedRows).toBe(0);
    expect(await collection().find({}, EXACT).toArray()).toEqual(before);
  });

  test('a text the kind cannot take is refused and stores nothing', async () => {
    const result = await read();
    const before = await nativeText('Date with milliseconds');
    await expect(
      gridEdit(inv, { id, result, row: rowOf(result, 'Date with milliseconds'), column: 'v', typed: 'next week', dbType: 'mongoDB' }),
    ).rejects.toThrow('is not a date');
    expect(await nativeText('Date with milliseconds')).toBe(before);
  });
});
