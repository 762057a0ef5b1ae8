// "Export results" of a shown MongoDB result: one document holding an awkward
// value of each kind (one per field) is read as the editor reads a collection,
// stashed by the page's own "Export results", and exported to SQL, CSV and
// xlsx from that stash. Every file's cell is held against the same field as
// the official `mongodb` driver reads it (its canonical Extended JSON), by the
// differences of form the grid itself may show (mongoCells.ts) and the limits
// of each format below. A collection has no SQL client to restore a dump
// into: the dump's INSERT is read back literal by literal.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import mongodb from 'mongodb';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { getFilePreview } from '@/commands';
import { missingInvoke, serverFromEnv, unexplainedDifferences, type AllowedDifference, type ComparedCell } from './harness';
import { PageShell, exportStashed, showAndStash, type Stashed } from './currentResult';
import { parseCsv } from './roundTrip';
import { ABSENT, ALLOWED, EXACT, canonical, wrapped } from './mongoCells';

const { MongoClient, Binary, Decimal128, Double, Int32, Long, ObjectId, Timestamp } = mongodb;
const engine = serverFromEnv('MONGO', 'mongoDB', { user: '', database: 'tarnwick_test' });
const DATABASE = 'tw_current_result';
const COLLECTION = 'current';
const ID = new ObjectId('65a1f0c2e4b0a1b2c3d4e5f6');

// One field per case, named as the matrix names its kinds (mongoCells.ts).
const CASES: [string, unknown][] = [
  ['Int32 min', new Int32(-2147483648)],
  ['Int64 min', Long.fromString('-9223372036854775808')],
  ['Int64 2^53+1', Long.fromString('9007199254740993')],
  ['Double -0', new Double(-0)],
  ['Double 17 digits', new Double(0.1 + 0.2)],
  ['Decimal128 34 digits', Decimal128.fromString('1234567890.123456789012345678901234')],
  ['string holding NUL', 'a\u0000b'],
  ['binary subtype 0', new Binary(Buffer.from([0, 1, 255, 39]), 0)],
  ['Date with milliseconds', new Date(Date.UTC(2024, 0, 2, 3, 4, 5, 678))],
  ['ObjectId', new ObjectId('65a1f0c2e4b0a1b2c3d4e5f7')],
  ['nested document', { a: { b: Long.fromString('9007199254740993'), c: null }, e: 'x\u0000' }],
  ['array', [new Int32(1), 'x', [true, null], { k: new Double(-0) }]],
  ['Double NaN', new Double(NaN)],
  ['Double -Infinity', new Double(-Infinity)],
  ['Decimal128 -0', Decimal128.fromString('-0.00')],
  ['Date before 1970', new Date(-1)],
  ['UUID (subtype 4)', new Binary(Buffer.from('0123456789abcdef0123456789abcdef', 'hex'), 4)],
  ['timestamp', new Timestamp({ t: 1700000000, i: 3 })],
  ['string of digits', '42'],
  ['true', true],
  ['null', null],
];
const FIELDS = CASES.map((_, i) => `f${i}`);

// What a format cannot hold, and so writes in another form.
const CSV_FILE: AllowedDifference[] = [
  { cases: ['null'], why: 'CSV has no NULL: it is an empty field', same: (ours, native) => ours === '' && native === 'null' },
];
const SQL_FILE: AllowedDifference[] = [
  { cases: ['true'], why: 'a boolean is the SQL literal TRUE or FALSE', same: (ours, native) => ours === native.toUpperCase() },
];
const XLSX_FILE: AllowedDifference[] = [
  {
    cases: /^Int(32|64)/,
    why: 'a number cell holds a double: an integer it holds exactly (-2^63) reads back in 16 significant digits',
    same: (ours, native) => {
      const digits = wrapped(native, '$numberInt') ?? wrapped(native, '$numberLong');
      return digits !== null && /e/i.test(ours) && Number.isInteger(Number(ours)) && BigInt(Number(ours)) === BigInt(digits);
    },
  },
];

/**
 * The values of the first INSERT of a dump, each literal as the text it stands for (NULL as null): a
 * string literal '…' with its quotes doubled, or a standard Unicode escape literal U&'…' (a text holding
 * NUL), whose \XXXX and \+XXXXXX name a character by its code point and \\ is a backslash.
 */
function insertedValues(script: string): { columns: string[]; values: (string | null)[] } {
  const m = /^INSERT INTO [^(]+\(([^)]*)\) VALUES \((.*)\);$/ms.exec(script.split(/;\n/)[0] + ';');
  if (!m) throw new Error(`no INSERT in the dump:\n${script}`);
  const columns = m[1].split(', ').map((c) => c.replace(/^"|"$/g, '').replace(/""/g, '"'));
  const values: (string | null)[] = [];
  const text = m[2];
  let i = 0;
  while (i < text.length) {
    const unicode = text.startsWith("U&'", i);
    if (unicode) i += 2;
    if (text[i] === "'") {
      let v = '';
      for (i++; i < text.length; i++) {
        if (text[i] === "'" && text[i + 1] === "'") v += text[i++];
        else if (text[i] === "'") break;
        else if (unicode && text[i] === '\\' && text[i + 1] === '\\') v += text[i++];
        else if (unicode && text[i] === '\\') {
          const long = text[i + 1] === '+';
          const digits = long ? text.slice(i + 2, i + 8) : text.slice(i + 1, i + 5);
          if (!(long ? /^[0-9A-Fa-f]{6}$/ : /^[0-9A-Fa-f]{4}$/).test(digits))
            throw new Error(`a bad Unicode escape at ${text.slice(i, i + 8)}`);
          v += String.fromCodePoint(parseInt(digits, 16));
          i += digits.length + (long ? 1 : 0);
        } else v += text[i];
      }
      values.push(v);
      i++;
    } else {
      const end = text.indexOf(', ', i) < 0 ? text.length : text.indexOf(', ', i);
      const literal = text.slice(i, end);
      values.push(literal === 'NULL' ? null : literal);
      i = end;
    }
    if (text.startsWith(', ', i)) i += 2;
  }
  return { columns, values };
}

describe.skipIf(!!missingInvoke || !engine)('Export results of a MongoDB result', () => {
  let client: InstanceType<typeof MongoClient>;
  let shell: PageShell;
  let dir: string;
  let shown: Stashed;

  /** Each field of the document as the official driver writes it, by case. */
  async function native(): Promise<Map<string, string>> {
    const doc = await client.db(DATABASE).collection(COLLECTION).findOne({ _id: ID }, EXACT);
    if (!doc) throw new Error('the document is gone');
    return new Map(CASES.map(([name], i) => [name, FIELDS[i] in doc ? canonical(doc[FIELDS[i]]) : ABSENT]));
  }

  /** Every case whose file cell (by field name) differs from the native value otherwise than `allowed` explains. */
  async function differences(columns: string[], row: (string | null)[], allowed: AllowedDifference[]): Promise<string[]> {
    const source = await native();
    const cells: ComparedCell[] = CASES.map(([name], i) => {
      const at = columns.indexOf(FIELDS[i]);
      return { name, ours: at < 0 ? '(no column)' : (row[at] ?? 'NULL'), native: source.get(name) ?? ABSENT };
    });
    return unexplainedDifferences(cells, [...ALLOWED, ...allowed], ['file', 'source']);
  }

  beforeAll(async () => {
    client = new MongoClient(`mongodb://${engine!.host}:${engine!.port}/`, { serverSelectionTimeoutMS: 10000 });
    await client.connect();
    await client.db(DATABASE).dropDatabase();
    const doc: Record<string, unknown> = { _id: ID };
    CASES.forEach(([, value], i) => (doc[FIELDS[i]] = value));
    await client.db(DATABASE).collection(COLLECTION).insertOne(doc);
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-current-files-'));
    shell = PageShell.start();
    shell.install((cmd) => (cmd === 'perform_export' ? 'export' : cmd === 'get_file_preview' ? 'import' : 'main'));
    shown = await showAndStash(shell, 'current-mongo', { ...engine!, database: DATABASE }, COLLECTION);
  });

  afterAll(async () => {
    await shell?.stop();
    await client?.db(DATABASE).dropDatabase();
    await client?.close();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  test('the page stashed the document', () => {
    expect(shown.stashId).toMatch(/^stash-/);
    expect(shown.result.columns).toEqual(['_id', ...FIELDS]);
  });

  test('the SQL writes every value', async () => {
    const script = fs.readFileSync(await exportStashed(shown, dir, 'sql'), 'utf8');
    // A raw NUL would end the literal, or the statement, in a script client.
    expect(script).not.toContain('\u0000');
    const { columns, values } = insertedValues(script);
    expect(columns).toEqual(['_id', ...FIELDS]);
    expect(await differences(columns, values, SQL_FILE), script).toEqual([]);
  });

  test('the CSV holds every value', async () => {
    const [columns, row] = parseCsv(fs.readFileSync(await exportStashed(shown, dir, 'csv'), 'utf8'));
    expect(columns).toEqual(['_id', ...FIELDS]);
    expect(await differences(columns, row, CSV_FILE)).toEqual([]);
  });

  test('the workbook holds every value', async () => {
    const preview = await getFilePreview({ path: await exportStashed(shown, dir, 'excel'), sheetName: null, delimiter: null });
    expect(preview.columns).toEqual(['_id', ...FIELDS]);
    expect(await differences(preview.columns, preview.rows[0], XLSX_FILE)).toEqual([]);
  });
});
