// The cells of a MongoDB result, read by their own kind.
//
// A result names its fields by the kinds of the first document only, yet
// every document holds its own kinds: a field that is a string in the first
// document may be a Decimal128, a date or a sub-document in the next. So the
// grid reads each cell's kind from its value, as the driver writes it: plain
// JSON for strings, Booleans, numbers (64-bit integers beyond 2^53 arrive as
// bigint), arrays and documents, and the Extended JSON wrappers for the rest
// ({"$oid"}, {"$date": {"$numberLong"}}, {"$numberDecimal"}, {"$numberDouble"}
// for NaN and the infinities, {"$binary"} for bytes, …). From that kind come
// the text the cell shows, the text its editor starts with and the value a
// commit sends, so that an edit stores the kind the cell had: a date stays a
// date, a Decimal128 keeps every digit as a Decimal128, typed digits in a
// string field stay a string. A plain number goes as a plain number, and the
// driver keeps the kind of the number it replaces (Int32, Int64, Double). A
// text the kind cannot take is refused with a `CellInputError` that says
// what the field holds, never stored as something else.
//
// A field the document lacks (undefined) shows as an empty cell, a null one
// as NULL; an edit of either has no kind of its own and follows the column's
// (the first document's) kind. A field of a typed-in row commits by the cell
// of the first shown document that holds it (`fieldSample`), so a new row
// takes the kinds of the documents beside it.

import { parse as losslessParse, stringify as losslessStringify } from 'lossless-json';
import { parseAnswer } from '@/bridge';

/** A typed text that the cell's kind cannot take; the message says why. */
export class CellInputError extends Error {}

/** The kinds a document cell is read, shown and edited by. */
export type DocumentKind =
  'missing' | 'null' | 'boolean' | 'string' | 'number' | 'double' | 'decimal' | 'date' | 'objectId' | 'bytes' | 'json';

type Wrapper = Record<string, unknown>;

function onlyKey(v: unknown, key: string): v is Wrapper {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return false;
  const keys = Object.keys(v);
  return keys.length === 1 && keys[0] === key;
}

const HEX24 = /^[0-9a-fA-F]{24}$/;

/** The milliseconds of a {"$date"} wrapper, or null when it is not one. */
function dateMillis(v: unknown): bigint | null {
  if (!onlyKey(v, '$date')) return null;
  const d = v.$date;
  if (onlyKey(d, '$numberLong') && typeof d.$numberLong === 'string' && /^-?\d+$/.test(d.$numberLong)) return BigInt(d.$numberLong);
  if (typeof d === 'number' && Number.isInteger(d)) return BigInt(d);
  if (typeof d === 'bigint') return d;
  if (typeof d === 'string') {
    const ms = Date.parse(d);
    return Number.isNaN(ms) ? null : BigInt(ms);
  }
  return null;
}

function binaryOf(v: unknown): { base64: string; subType: string } | null {
  if (!onlyKey(v, '$binary')) return null;
  const b = v.$binary as Wrapper | null;
  if (!b || typeof b !== 'object' || typeof b.base64 !== 'string' || typeof b.subType !== 'string') return null;
  return { base64: b.base64, subType: b.subType };
}

function textOf(v: unknown, key: string): string | null {
  return onlyKey(v, key) && typeof v[key] === 'string' ? (v[key] as string) : null;
}

/** The kind of one cell, from its value. */
export function documentKind(value: unknown): DocumentKind {
  if (value === undefined) return 'missing';
  if (value === null) return 'null';
  if (typeof value === 'boolean') return 'boolean';
  if (typeof value === 'string') return 'string';
  if (typeof value === 'number' || typeof value === 'bigint') return 'number';
  if (textOf(value, '$numberDouble') !== null) return 'double';
  if (textOf(value, '$numberInt') !== null || textOf(value, '$numberLong') !== null) return 'number';
  if (textOf(value, '$numberDecimal') !== null) return 'decimal';
  if (dateMillis(value) !== null) return 'date';
  const oid = textOf(value, '$oid');
  if (oid !== null && HEX24.test(oid)) return 'objectId';
  if (binaryOf(value)?.subType === '00') return 'bytes';
  return 'json';
}

// JavaScript dates reach 8.64e15 ms either side of 1970; BSON dates reach
// further, and those are shown by their milliseconds.
const DATE_LIMIT = 8640000000000000n;

/** A date in ISO order with its milliseconds and the zone "Z": "1969-12-31 23:59:59.999Z". */
export function dateText(ms: bigint): string | null {
  if (ms > DATE_LIMIT || ms < -DATE_LIMIT) return null;
  return new Date(Number(ms)).toISOString().replace('T', ' ');
}

function bytesHex(base64: string): string {
  const raw = atob(base64);
  let hex = '0x';
  for (let i = 0; i < raw.length; i++) hex += raw.charCodeAt(i).toString(16).padStart(2, '0');
  return hex;
}

function numberText(value: unknown): string {
  if (typeof value === 'number') return Object.is(value, -0) ? '-0' : String(value);
  if (typeof value === 'bigint') return value.toString();
  return textOf(value, '$numberInt') ?? textOf(value, '$numberLong') ?? '';
}

/** Compact JSON of a value, bigint digits kept. */
function json(value: unknown): string {
  return losslessStringify(value) ?? '';
}

/** The text a document cell shows. */
export function documentCellText(value: unknown): string {
  switch (documentKind(value)) {
    case 'missing':
      return '';
    case 'null':
      return 'NULL';
    case 'boolean':
    case 'string':
      return String(value);
    case 'number':
      return numberText(value);
    case 'double':
      return textOf(value, '$numberDouble') ?? '';
    case 'decimal':
      return textOf(value, '$numberDecimal') ?? '';
    case 'date':
      return dateText(dateMillis(value) as bigint) ?? json(value);
    case 'bytes':
      return bytesHex((binaryOf(value) as { base64: string }).base64);
    default:
      return json(value);
  }
}

/** The text the editor of a document cell starts with. */
export function documentStartingText(value: unknown): string {
  const kind = documentKind(value);
  return kind === 'missing' || kind === 'null' ? '' : documentCellText(value);
}

const INTEGER = /^[+-]?\d+$/;
const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;
const DOUBLE_WORDS = new Set(['NaN', 'Infinity', '-Infinity']);

function plainNumber(t: string): number | bigint {
  if (INTEGER.test(t)) {
    const n = Number(t);
    return Number.isSafeInteger(n) ? n : BigInt(t);
  }
  return Number(t);
}

/** A number cell's value: plain where JSON carries it, the double wrapper where it cannot (NaN, ±Infinity, -0). */
function numberValue(text: string): unknown {
  const t = text.trim();
  if (DOUBLE_WORDS.has(t)) return { $numberDouble: t };
  if (!DECIMAL.test(t) || !Number.isFinite(Number(t))) {
    throw new CellInputError(`"${text}" is not a number, which this field holds.`);
  }
  if (Object.is(Number(t), -0)) return { $numberDouble: '-0' };
  return plainNumber(t);
}

/** The milliseconds of a typed date: "2024-01-02 03:04:05.678Z", a "T", an offset, or none (then UTC, as shown). */
export function parseDateText(text: string): bigint | null {
  const m = /^([+-]\d{6}|\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3}))?)?)?\s*(Z|[+-]\d{2}:?\d{2})?$/i.exec(
    text.trim(),
  );
  if (!m) return null;
  const [, y, mo, d, h = '0', mi = '0', s = '0', frac = '', zone = 'Z'] = m;
  const month = Number(mo);
  const day = Number(d);
  if (month < 1 || month > 12 || day < 1 || Number(h) > 23 || Number(mi) > 59 || Number(s) > 59) return null;
  const at = new Date(0);
  at.setUTCFullYear(Number(y), month - 1, day);
  if (at.getUTCMonth() !== month - 1) return null; // 31 April, 29 February of a common year
  at.setUTCHours(Number(h), Number(mi), Number(s), Number(frac.padEnd(3, '0')));
  let ms = at.getTime();
  if (Number.isNaN(ms)) return null;
  if (zone.toUpperCase() !== 'Z') {
    const sign = zone[0] === '-' ? -1 : 1;
    const digits = zone.slice(1).replace(':', '');
    ms -= sign * (Number(digits.slice(0, 2)) * 60 + Number(digits.slice(2))) * 60000;
  }
  return BigInt(ms);
}

function hexBytes(text: string): string | null {
  const m = /^0x([0-9a-f]*)$/i.exec(text.trim());
  if (!m || m[1].length % 2) return null;
  let raw = '';
  for (let i = 0; i < m[1].length; i += 2) raw += String.fromCharCode(parseInt(m[1].slice(i, i + 2), 16));
  return btoa(raw);
}

// A number of typed JSON: a whole number written with a fraction or an
// exponent (2.0, 1e3) is a double, which plain JSON would carry as the
// integer 2 and the driver store as one, so it goes as the double's wrapper;
// any other number as the bridge reads it (bigint beyond 2^53).
function typedNumber(text: string): unknown {
  const n = Number(text);
  if (/[.eE]/.test(text) && Number.isInteger(n)) return { $numberDouble: text };
  if (INTEGER.test(text) && !Number.isSafeInteger(n)) return BigInt(text);
  return n;
}

function parsedJson(text: string): { value: unknown } | null {
  if (text.trim() === '') return null;
  try {
    return { value: losslessParse(text, null, typedNumber) };
  } catch {
    // Duplicate keys, which the lossless reader refuses: the last one holds.
  }
  try {
    return { value: parseAnswer(text) };
  } catch {
    return null;
  }
}

// A typed Extended JSON wrapper of the kind, taken as it is.
function typedWrapper(text: string, kind: DocumentKind): unknown {
  const typed = parsedJson(text);
  return typed && documentKind(typed.value) === kind ? typed.value : undefined;
}

const WHAT: Record<DocumentKind, string> = {
  missing: 'a value',
  null: 'a value',
  boolean: 'true or false',
  string: 'a text',
  number: 'a number',
  double: 'a number',
  decimal: 'a decimal number (Decimal128)',
  date: 'a date such as 2024-01-02 03:04:05.678Z',
  objectId: 'an ObjectId of 24 hexadecimal digits',
  bytes: 'bytes written as 0x and hexadecimal digits',
  json: 'a JSON value',
};

/** The value that `text` commits to in a cell of `kind`; throws `CellInputError` when the kind cannot take it. */
export function documentValueOf(text: string, kind: DocumentKind): unknown {
  const t = text.trim();
  const refuse = (): never => {
    throw new CellInputError(`"${text}" is not ${WHAT[kind]}, which this field holds.`);
  };
  switch (kind) {
    case 'string':
      return text;
    case 'boolean':
      if (t === 'true' || t === 'false') return t === 'true';
      return refuse();
    case 'number':
      return numberValue(text);
    case 'double': {
      const n = numberValue(text);
      return typeof n === 'bigint' ? { $numberDouble: t } : n;
    }
    case 'decimal':
      if (DECIMAL.test(t) || /^[+-]?(NaN|Infinity|Inf)$/i.test(t)) return { $numberDecimal: t };
      return typedWrapper(text, kind) ?? refuse();
    case 'date': {
      const ms = parseDateText(t);
      if (ms !== null) return { $date: { $numberLong: ms.toString() } };
      return typedWrapper(text, kind) ?? refuse();
    }
    case 'objectId':
      if (HEX24.test(t)) return { $oid: t.toLowerCase() };
      return typedWrapper(text, kind) ?? refuse();
    case 'bytes': {
      const base64 = hexBytes(t);
      if (base64 !== null) return { $binary: { base64, subType: '00' } };
      return typedWrapper(text, kind) ?? refuse();
    }
    default: {
      const typed = parsedJson(text);
      return typed ? typed.value : refuse();
    }
  }
}

// The kinds a column names its fields by (the first document's), for a cell
// without a kind of its own.
const COLUMN_KINDS: Record<string, DocumentKind> = {
  string: 'string',
  int32: 'number',
  int64: 'number',
  double: 'number',
  datetime: 'date',
  objectid: 'objectId',
  boolean: 'boolean',
};

/**
 * The value an edit of a document cell commits to: by the cell's own kind, or
 * for a missing or null cell by the column's kind (`columnType`, lower-cased)
 * where the text fits it and else as JSON (a text that is no JSON as itself).
 */
export function documentCommittedValue(text: string, cell: unknown, columnType: string): unknown {
  const kind = documentKind(cell);
  if (kind !== 'missing' && kind !== 'null') return documentValueOf(text, kind);
  const byColumn = COLUMN_KINDS[columnType];
  if (byColumn) {
    try {
      return documentValueOf(text, byColumn);
    } catch {
      // falls through to the JSON reading
    }
  }
  const typed = parsedJson(text);
  return typed ? typed.value : text;
}

/**
 * The cell by whose kind a field of a typed-in row commits, which has no cell
 * of its own: the field's value in the first of `rows` that holds it (the
 * document that named the column), undefined when none does. So a new row
 * stores what the shown documents hold there: typed digits stay a Decimal128
 * with every digit, a date a date, an ObjectId an ObjectId.
 */
export function fieldSample(rows: ArrayLike<unknown>, column: string): unknown {
  for (let i = 0; i < rows.length; i++) {
    const row = rows[i];
    // A row that could not be read is a text, not a document.
    if (row && typeof row === 'object' && !Array.isArray(row) && Object.hasOwn(row, column)) {
      return (row as Record<string, unknown>)[column];
    }
  }
  return undefined;
}
