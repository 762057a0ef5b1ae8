// MongoDB cells read, shown and committed by their own kind.
import { describe, expect, it } from 'vitest';
import { cellText, columnInfo, committedValue, startingText } from '@/components/grid/cells';
import {
  CellInputError,
  dateText,
  documentCommittedValue,
  documentKind,
  documentValueOf,
  fieldSample,
  parseDateText,
  type DocumentKind,
} from '@/components/grid/documentCells';

const OID = '65a1f0c2e4b0a1b2c3d4e5f6';
const at = (ms: string) => ({ $date: { $numberLong: ms } });
const bin = (base64: string, subType: string) => ({ $binary: { base64, subType } });

// Each cell as the driver writes it: its kind, the grid's text and the text
// its editor starts with.
describe('a cell shows by its own kind', () => {
  it.each<[string, unknown, DocumentKind, string, string]>([
    ['a missing field', undefined, 'missing', '', ''],
    ['null', null, 'null', 'NULL', ''],
    ['a string of digits', '42', 'string', '42', '42'],
    ['a Boolean', false, 'boolean', 'false', 'false'],
    ['an integer', 31, 'number', '31', '31'],
    ['a 64-bit integer beyond 2^53', 9007199254740993n, 'number', '9007199254740993', '9007199254740993'],
    ['-0 with its sign', -0, 'number', '-0', '-0'],
    ['0.1', 0.1, 'number', '0.1', '0.1'],
    ['the smallest double', 5e-324, 'number', '5e-324', '5e-324'],
    ['NaN', { $numberDouble: 'NaN' }, 'double', 'NaN', 'NaN'],
    ['+Infinity', { $numberDouble: 'Infinity' }, 'double', 'Infinity', 'Infinity'],
    ['-Infinity', { $numberDouble: '-Infinity' }, 'double', '-Infinity', '-Infinity'],
    [
      'a Decimal128 with every digit',
      { $numberDecimal: '1234567890.123456789012345678901234' },
      'decimal',
      '1234567890.123456789012345678901234',
      '1234567890.123456789012345678901234',
    ],
    ['a date with milliseconds', at('1704164645678'), 'date', '2024-01-02 03:04:05.678Z', '2024-01-02 03:04:05.678Z'],
    ['a date before 1970', at('-1'), 'date', '1969-12-31 23:59:59.999Z', '1969-12-31 23:59:59.999Z'],
    ['a date after 9999', at('253402300800000'), 'date', '+010000-01-01 00:00:00.000Z', '+010000-01-01 00:00:00.000Z'],
    ['a date before year 1', at('-62198755200000'), 'date', '-000001-01-01 00:00:00.000Z', '-000001-01-01 00:00:00.000Z'],
    [
      'a date beyond any calendar text',
      at('9223372036854775807'),
      'date',
      '{"$date":{"$numberLong":"9223372036854775807"}}',
      '{"$date":{"$numberLong":"9223372036854775807"}}',
    ],
    ['an ObjectId', { $oid: OID }, 'objectId', `{"$oid":"${OID}"}`, `{"$oid":"${OID}"}`],
    ['generic bytes', bin('AAH/', '00'), 'bytes', '0x0001ff', '0x0001ff'],
    ['bytes that read as UTF-8', bin('aGk=', '00'), 'bytes', '0x6869', '0x6869'],
    [
      'a UUID',
      bin('ASNFZ4mrze8BI0VniavN7w==', '04'),
      'json',
      '{"$binary":{"base64":"ASNFZ4mrze8BI0VniavN7w==","subType":"04"}}',
      '{"$binary":{"base64":"ASNFZ4mrze8BI0VniavN7w==","subType":"04"}}',
    ],
    [
      'bytes of a user subtype',
      bin('AQ==', '80'),
      'json',
      '{"$binary":{"base64":"AQ==","subType":"80"}}',
      '{"$binary":{"base64":"AQ==","subType":"80"}}',
    ],
    [
      'a regex',
      { $regularExpression: { pattern: '^a', options: 'i' } },
      'json',
      '{"$regularExpression":{"pattern":"^a","options":"i"}}',
      '{"$regularExpression":{"pattern":"^a","options":"i"}}',
    ],
    [
      'a timestamp',
      { $timestamp: { t: 1700000000, i: 3 } },
      'json',
      '{"$timestamp":{"t":1700000000,"i":3}}',
      '{"$timestamp":{"t":1700000000,"i":3}}',
    ],
    ['MinKey', { $minKey: 1 }, 'json', '{"$minKey":1}', '{"$minKey":1}'],
    ['MaxKey', { $maxKey: 1 }, 'json', '{"$maxKey":1}', '{"$maxKey":1}'],
    [
      'a sub-document',
      { a: { b: 9007199254740993n }, c: null },
      'json',
      '{"a":{"b":9007199254740993},"c":null}',
      '{"a":{"b":9007199254740993},"c":null}',
    ],
    ['an array', [1, 'x', [true]], 'json', '[1,"x",[true]]', '[1,"x",[true]]'],
    ['a document shaped like a bad wrapper', { $oid: '65a1' }, 'json', '{"$oid":"65a1"}', '{"$oid":"65a1"}'],
  ])('%s', (_name, value, kind, shown, start) => {
    const col = columnInfo('f', 'String', true);
    expect(documentKind(value)).toBe(kind);
    expect(cellText(value, col)).toBe(shown);
    expect(startingText(value, col)).toBe(start);
  });
});

// An edit of a cell in a later document: the column says String (the first
// document's kind), the cell holds its own kind, and the commit keeps it.
describe('an edit commits the kind of the cell', () => {
  const col = columnInfo('f', 'String', true);
  it.each<[string, unknown, string, unknown]>([
    [
      'a Decimal128 keeps every digit',
      { $numberDecimal: '1.10' },
      '0.1000000000000000000000000000000001',
      { $numberDecimal: '0.1000000000000000000000000000000001' },
    ],
    ['a date typed as it is shown', at('0'), '2024-01-02 03:04:05.678Z', at('1704164645678')],
    ['a date with an offset', at('0'), '2024-01-02T05:04:05+02:00', at('1704164645000')],
    ['a date without a zone is UTC, as shown', at('0'), '1969-12-31 23:59:59.999', at('-1')],
    ['a date after 9999', at('0'), '+010000-01-01 00:00:00.000Z', at('253402300800000')],
    ['a date typed as its wrapper', at('0'), '{"$date": {"$numberLong": "-5"}}', at('-5')],
    ['an ObjectId typed bare', { $oid: OID }, '65A1F0C2E4B0A1B2C3D4E5F7', { $oid: '65a1f0c2e4b0a1b2c3d4e5f7' }],
    ['an ObjectId typed as its wrapper', { $oid: OID }, `{"$oid": "${OID}"}`, { $oid: OID }],
    ['a sub-document', { a: 1 }, '{"a": {"b": 9007199254740993}}', { a: { b: 9007199254740993n } }],
    ['an array', [1], '[1, "x"]', [1, 'x']],
    // A whole double typed with its fraction or exponent would travel as an integer.
    [
      'a sub-document keeps a double typed 2.0',
      { a: 1 },
      '{"a": 2.0, "b": 1e3, "c": 2, "d": 2.5}',
      { a: { $numberDouble: '2.0' }, b: { $numberDouble: '1e3' }, c: 2, d: 2.5 },
    ],
    ['an array keeps a double typed -0.0', [1], '[-0.0, 9007199254740993]', [{ $numberDouble: '-0.0' }, 9007199254740993n]],
    ['duplicate keys still read, the last one holding', { a: 1 }, '{"a": 1, "a": 2}', { a: 2 }],
    [
      'a UUID edited as its wrapper',
      bin('AQ==', '04'),
      '{"$binary":{"base64":"ASNFZ4mrze8BI0VniavN7w==","subType":"04"}}',
      bin('ASNFZ4mrze8BI0VniavN7w==', '04'),
    ],
    ['bytes typed as hex', bin('AA==', '00'), '0x00FF10', bin('AP8Q', '00')],
    ['no bytes at all', bin('AA==', '00'), '0x', bin('', '00')],
    ['an integer stays a plain number (the driver keeps its stored kind)', 5, '6', 6],
    ['a 64-bit integer beyond 2^53 exactly', 1, '9007199254740993', 9007199254740993n],
    ['a double', 2.5, '0.1', 0.1],
    ['NaN into a number', 2.5, 'NaN', { $numberDouble: 'NaN' }],
    ['-0 into a number', 2.5, '-0', { $numberDouble: '-0' }],
    ['a number into a NaN', { $numberDouble: 'NaN' }, '1.5', 1.5],
    ['-Infinity into a NaN', { $numberDouble: 'NaN' }, '-Infinity', { $numberDouble: '-Infinity' }],
    ['digits in a string stay a string', 'x', '42', '42'],
    ['a Boolean', true, 'false', false],
  ])('%s', (_name, cell, text, out) => expect(committedValue(text, col, { value: cell })).toStrictEqual(out));

  it.each<[string, unknown, string]>([
    ['a number', 5, 'five'],
    ['a number too large for a double', 5, '1e400'],
    ['a Decimal128', { $numberDecimal: '1' }, '1,5'],
    ['a date', at('0'), 'yesterday'],
    ['a date with more than milliseconds', at('0'), '2024-01-02 03:04:05.1234Z'],
    ['a date that is not in the calendar', at('0'), '2023-02-29 00:00:00Z'],
    ['an ObjectId', { $oid: OID }, '65a1'],
    ['bytes', bin('AA==', '00'), '0x123'],
    ['a Boolean', true, 'yes'],
    ['a sub-document', { a: 1 }, '{a: 1}'],
  ])('%s refuses what it cannot hold', (_name, cell, text) => {
    expect(() => committedValue(text, col, { value: cell })).toThrow(CellInputError);
  });

  it('the refusal says what the field holds', () => {
    expect(() => documentValueOf('soon', 'date')).toThrow('"soon" is not a date such as 2024-01-02 03:04:05.678Z, which this field holds.');
  });
});

// A missing or null cell has no kind of its own: the column's is used where
// the text fits it, else the text is read as JSON, else kept as text.
describe('an edit of a missing or null field follows the column', () => {
  it.each<[string, string, unknown, unknown]>([
    ['DateTime', '2024-01-02 03:04:05Z', undefined, at('1704164645000')],
    ['ObjectId', OID, null, { $oid: OID }],
    ['Int32', '7', undefined, 7],
    ['Boolean', 'true', null, true],
    ['String', '42', undefined, '42'],
    ['Null', '42', null, 42],
    ['Null', '{"a": 1}', undefined, { a: 1 }],
    ['Document', 'plain words', undefined, 'plain words'],
    ['DateTime', 'not a date', undefined, 'not a date'],
  ])('%s column, typed %s', (type, text, cell, out) => {
    expect(documentCommittedValue(text, cell, type.toLowerCase())).toStrictEqual(out);
  });
});

describe('a typed-in row follows the first document that holds the field', () => {
  const rows = ['[Serialization Error: invalid UTF-8]', { a: 1 }, { a: 2, p: null }, { p: { $numberDecimal: '1.10' } }];
  it.each<[string, unknown]>([
    ['a', 1],
    ['p', null],
    ['q', undefined],
    ['length', undefined],
  ])('field %s', (field, sample) => {
    expect(fieldSample(rows, field)).toStrictEqual(sample);
  });
});

describe('date texts', () => {
  it.each<[string, bigint | null]>([
    ['1970-01-01', 0n],
    ['1970-01-01 00:00', 0n],
    ['1970-01-01T00:00:00.5Z', 500n],
    ['1970-01-01 05:30:00+05:30', 0n],
    ['1970-01-01 05:30:00+0530', 0n],
    ['0001-01-01 00:00:00Z', -62135596800000n],
    ['2024-04-31 00:00:00Z', null],
    ['2024-01-01 24:00:00Z', null],
    ['2024-1-1', null],
  ])('%s', (text, ms) => expect(parseDateText(text)).toBe(ms));

  it('each date shown reads back as its milliseconds', () => {
    for (const ms of [0n, -1n, 1704164645678n, 253402300800000n, -62198755200000n, 8640000000000000n, -8640000000000000n]) {
      expect(parseDateText(dateText(ms) as string)).toBe(ms);
    }
  });
});
