// The grid's display and editing rules on plain values.
import { describe, expect, it } from 'vitest';
import {
  cellText,
  columnInfo,
  committedValue,
  detailJson,
  detailText,
  isEditable,
  isUnchanged,
  localDateTime,
  normalizeDateText,
  numberFromText,
  rowWindow,
  startingText,
  timeText,
  valueAsText,
} from '@/components/grid/cells';

const text = columnInfo('name', 'VARCHAR(20)');
const ts = columnInfo('created', 'TIMESTAMP');
const dt = columnInfo('at', 'DateTime');
const day = columnInfo('day', 'date');
const js = columnInfo('doc', 'JSON');
const int = columnInfo('id', 'BIGINT');

describe('column kinds', () => {
  it.each([
    ['VARCHAR(20)', false, false, false, 'text'],
    ['TIMESTAMP', true, true, false, 'text'],
    ['datetime(6)', true, true, false, 'text'],
    ['DATE', false, true, false, 'text'],
    ['json', false, false, true, 'text'],
    ['BIGINT UNSIGNED', false, false, false, 'number'],
    ['decimal(10,2)', false, false, false, 'number'],
    ['NUMBER', false, false, false, 'number'],
    ['email_address', false, false, false, 'email'],
    ['', false, false, false, 'text'],
  ])('%s', (type, dateTime, dateLike, json, inputKind) => {
    expect(columnInfo('c', type)).toMatchObject({ type: type.toLowerCase(), dateTime, dateLike, json, inputKind });
  });
  it('a column without a type entry has the empty type', () => {
    expect(columnInfo('c', undefined).type).toBe('');
  });
});

describe('MongoDB field kinds', () => {
  const kind = (type: string) => columnInfo('f', type, true);
  it.each([
    ['ObjectId', true, 'text'],
    ['Document', true, 'text'],
    ['Array', true, 'text'],
    ['DateTime', true, 'text'],
    ['Boolean', true, 'text'],
    ['Null', true, 'text'],
    ['BSON', true, 'text'],
    ['Int32', false, 'number'],
    ['Int64', false, 'number'],
    ['Double', false, 'number'],
    ['String', false, 'text'],
  ])('%s', (type, json, inputKind) => {
    // No kind is shown or edited through the date rules: a date is an Extended JSON wrapper.
    expect(kind(type)).toMatchObject({ json, inputKind, dateTime: false, dateLike: false });
  });

  it.each<[string, string, string, unknown]>([
    [
      'an ObjectId typed as its wrapper stays one',
      'ObjectId',
      '{"$oid": "65a1f0c2e4b0a1b2c3d4e5f6"}',
      { $oid: '65a1f0c2e4b0a1b2c3d4e5f6' },
    ],
    ['a date typed as an RFC 3339 wrapper', 'DateTime', '{"$date": "2024-01-02T03:04:05Z"}', { $date: '2024-01-02T03:04:05Z' }],
    ['a date keeps its T', 'DateTime', '{"$date": {"$numberLong": "86400000"}}', { $date: { $numberLong: '86400000' } }],
    ['an embedded document', 'Document', '{"a": {"b": 9007199254740993}}', { a: { b: 9007199254740993n } }],
    ['an array', 'Array', '[1, "x"]', [1, 'x']],
    ['a Boolean', 'Boolean', 'false', false],
    ['a field first seen null takes a number', 'Null', '42', 42],
    ['text that is not JSON stays text', 'Document', '{oops', '{oops'],
    ['a String field keeps digits as text', 'String', '42', '42'],
    ['a Double', 'Double', '2.5', 2.5],
    ['an Int64 above 2^53', 'Int64', '9007199254740993', 9007199254740993n],
  ])('commit: %s', (_n, type, input, out) => expect(committedValue(input, kind(type))).toStrictEqual(out));

  it('a date cell starts with its date text and shows it, milliseconds and zone kept', () => {
    // Not through the SQL date rules, which cut the fraction and the zone.
    const at = { $date: { $numberLong: '86400001' } };
    expect(startingText(at, kind('DateTime'))).toBe('1970-01-02 00:00:00.001Z');
    expect(cellText(at, kind('DateTime'))).toBe('1970-01-02 00:00:00.001Z');
  });
});

describe('normalizeDateText', () => {
  it.each([
    ['2024-03-05T10:20:30.123456+00:00', '2024-03-05 10:20:30'],
    ['2024-03-05T10:20:30Z', '2024-03-05 10:20:30'],
    ['2024-03-05 10:20:30.5', '2024-03-05 10:20:30'],
    ['2024-03-05', '2024-03-05'],
    ['10:20:30.25', '10:20:30.25'],
    ['Tom', ' om'],
  ])('%s -> %s', (input, out) => expect(normalizeDateText(input)).toBe(out));
});

describe('cellText', () => {
  const local = localDateTime(new Date(1700000000000));
  it.each<[string, unknown, ReturnType<typeof columnInfo>, string]>([
    ['null', null, text, 'NULL'],
    ['missing', undefined, text, 'NULL'],
    ['plain text', 'Ada', text, 'Ada'],
    ['a text with T letters in a text column', 'The Tower', text, 'The Tower'],
    ['timestamp with fraction and zone', '2024-03-05T10:20:30.999+00:00', ts, '2024-03-05 10:20:30'],
    ['datetime text', '2024-03-05 10:20:30', dt, '2024-03-05 10:20:30'],
    ['a timestamp stored as epoch milliseconds', 1700000000000, ts, local],
    ['a timestamp text that is no date', 'soon', ts, 'soon'],
    ['a date column is not reformatted', '2024-03-05T00:00:00Z', day, '2024-03-05T00:00:00Z'],
    ['object as compact JSON', { a: [1, 'x'], b: null }, js, '{"a":[1,"x"],"b":null}'],
    ['bigint exactly', 9007199254740993n, int, '9007199254740993'],
    ['bigint inside JSON exactly', { id: 9007199254740993n }, js, '{"id":9007199254740993}'],
    ['boolean', true, text, 'true'],
    ['number', 1.5, text, '1.5'],
  ])('%s', (_name, value, col, out) => expect(cellText(value, col)).toBe(out));
});

describe('editing', () => {
  it.each<[string, unknown, ReturnType<typeof columnInfo>, string]>([
    ['null', null, text, ''],
    ['object', { a: 1 }, js, '{"a":1}'],
    ['date-like', '2024-03-05T10:20:30.5Z', ts, '2024-03-05 10:20:30'],
    ['date-like null', null, day, ''],
    ['text keeps its T letters', 'Tea Time', text, 'Tea Time'],
    ['bigint', 9007199254740993n, int, '9007199254740993'],
  ])('starting text of %s', (_n, value, col, out) => expect(startingText(value, col)).toBe(out));

  it.each<[string, string | number | bigint]>([
    ['42', 42],
    ['-7', -7],
    ['1.25', 1.25],
    ['9007199254740993', 9007199254740993n],
    ['-9223372036854775808', -9223372036854775808n],
    ['12345678901234567890.12345', '12345678901234567890.12345'],
    ['abc', 'abc'],
    ['', ''],
    ['1e3', 1000],
  ])('number input %j', (input, out) => expect(numberFromText(input)).toStrictEqual(out));

  it.each<[string, string, ReturnType<typeof columnInfo>, unknown]>([
    ['a date picks its first T as the blank', '2024-03-05T10:20:30', ts, '2024-03-05 10:20:30'],
    ['a JSON text is parsed', '{"a": [1, 2]}', js, { a: [1, 2] }],
    ['a JSON big integer stays exact', '{"id": 9007199254740993}', js, { id: 9007199254740993n }],
    ['a JSON text that does not parse stays text', '{oops', js, '{oops'],
    ['an empty JSON text stays empty', '', js, ''],
    ['a number column', '5', int, 5],
    ['a text column', 'x', text, 'x'],
  ])('commit: %s', (_n, input, col, out) => expect(committedValue(input, col)).toStrictEqual(out));

  it.each<[string, string, unknown, string, boolean]>([
    ['text left alone', 'The Tower', 'The Tower', 'The Tower', true],
    ['null left empty', '', '', '', true],
    ['number left alone', '5', 5, '5', true],
    ['bigint left alone', '9007199254740993', 9007199254740993n, '9007199254740993', true],
    ['bigint changed by one', '9007199254740992', 9007199254740992n, '9007199254740993', false],
    ['decimal text 1.50 left alone', '1.50', 1.5, '1.50', true],
    ['JSON reformatted only', '{ "a": 1 }', { a: 1 }, '{"a":1}', true],
    ['text changed', 'Tower', 'Tower', 'The Tower', false],
    ['emptied', '', '', 'x', false],
  ])('unchanged? %s', (_n, editText, value, start, out) => expect(isUnchanged(editText, value, start)).toBe(out));

  it('writes values as text for the comparison', () => {
    expect([valueAsText(null), valueAsText(12n), valueAsText({ a: 1n }), valueAsText(false)]).toEqual(['', '12', '{"a":1}', 'false']);
  });

  it.each([
    [{ primaryKeys: ['id'], tableName: 't' }, true],
    [{ primaryKeys: [], tableName: 't' }, false],
    [{ primaryKeys: ['id'], tableName: null }, false],
    [{ primaryKeys: ['id'], tableName: '' }, false],
    [null, false],
  ])('editable %j', (r, out) => expect(isEditable(r as never)).toBe(out));
});

describe('rowWindow', () => {
  it.each([
    ['499 rows: all drawn', 499, 0, 600, { start: 0, end: 499, topSpace: 0, bottomSpace: 0 }],
    ['500 rows at the top', 500, 0, 600, { start: 0, end: 48, topSpace: 0, bottomSpace: 452 * 26 }],
    ['scrolled to row 100', 500, 2600, 600, { start: 88, end: 136, topSpace: 88 * 26, bottomSpace: 364 * 26 }],
    ['scrolled to the end', 500, 500 * 26 - 600, 600, { start: 464, end: 500, topSpace: 464 * 26, bottomSpace: 0 }],
    ['a fractional scroll position', 1000, 2625.7, 600, { start: 88, end: 136, topSpace: 88 * 26, bottomSpace: 864 * 26 }],
    ['a taller viewport', 200000, 0, 1000, { start: 0, end: 63, topSpace: 0, bottomSpace: (200000 - 63) * 26 }],
  ])('%s', (_n, count, top, height, out) => expect(rowWindow(count, top, height)).toEqual(out));

  it.each([
    ['at the top', 500, 0, { start: 0, end: 24, topSpace: 0, bottomSpace: 476 * 26 }],
    ['scrolled to row 100', 500, 2600, { start: 100, end: 124, topSpace: 100 * 26, bottomSpace: 376 * 26 }],
    ['below the threshold: all', 499, 0, { start: 0, end: 499, topSpace: 0, bottomSpace: 0 }],
  ])('without rows around the view, %s', (_n, count, top, out) => expect(rowWindow(count, top, 600, 0)).toEqual(out));
});

describe('detail and time texts', () => {
  it.each<[unknown, { text: string; language: string }]>([
    [null, { text: 'null', language: 'json' }],
    ['{"a":1}', { text: '{\n  "a": 1\n}', language: 'json' }],
    ['not json', { text: 'not json', language: 'text' }],
    [{ b: [1n] }, { text: '{\n  "b": [\n    1\n  ]\n}', language: 'json' }],
  ])('JSON mode, case %#', (v, out) => expect(detailJson(v)).toEqual(out));

  it('text mode: objects indented, null empty', () => {
    expect([detailText(null), detailText({ a: 1 }), detailText(5n)]).toEqual(['', '{\n  "a": 1\n}', '5']);
  });

  it.each([
    [undefined, ''],
    [850, '850 ms'],
    [2345, '2.35 s'],
    [65000, '1m 5.0s'],
  ])('time %s', (ms, out) => expect(timeText(ms)).toBe(out));
});
