// The MongoDB cells of the type matrix: a value as the official `mongodb`
// driver writes it (its canonical Extended JSON, the native text), and the
// differences of form between the grid's text of a value and that text
// (`ALLOWED`), by the case names the matrix files give their values.
import { isDeepStrictEqual } from 'node:util';
import mongodb from 'mongodb';
import { parseAnswer } from '@/bridge';
import { parseDateText } from '@/components/grid/documentCells';
import type { AllowedDifference } from './harness';

const { BSON } = mongodb;

/** The native text of a field the document lacks. */
export const ABSENT = '(absent)';

/** Reads every value as its own BSON class, so the canonical text names its kind. */
export const EXACT = { promoteValues: false, promoteBuffers: false, bsonRegExp: true } as const;

/** The canonical Extended JSON of a value, as the official driver writes it; a string as itself. */
export function canonical(value: unknown): string {
  return typeof value === 'string' ? value : BSON.EJSON.stringify(value, { relaxed: false });
}

// The number in a canonical wrapper, or null.
export function wrapped(native: string, key: string): string | null {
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
export const ALLOWED: AllowedDifference[] = [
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
