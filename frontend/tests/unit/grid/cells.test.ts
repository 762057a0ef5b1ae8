// The grid's display and editing rules on plain values.
import { describe, expect, it } from 'vitest';
import {
  cellText,
  columnInfo,
  columnsOf,
  committedValue,
  detailJson,
  detailText,
  editError,
  isAbsentCell,
  isEditable,
  isNullCell,
  isNumberText,
  isUnchanged,
  normalizeDateText,
  numberFromText,
  rowWindow,
  startingText,
  timeText,
  valueAsText,
} from '@/components/grid/cells';
import { CellInputError } from '@/components/grid/documentCells';

const text = columnInfo('name', 'VARCHAR(20)');
const ts = columnInfo('created', 'TIMESTAMP');
const dt = columnInfo('at', 'DateTime');
const day = columnInfo('day', 'date');
const js = columnInfo('doc', 'JSON');
const int = columnInfo('id', 'BIGINT');
const dec = columnInfo('price', 'DECIMAL(10,2)');
const dbl = columnInfo('ratio', 'float8');

describe('column kinds', () => {
  it.each([
    ['VARCHAR(20)', false, false, false, 'text'],
    ['TIMESTAMP', true, true, false, 'text'],
    ['datetime(6)', true, true, false, 'text'],
    ['DATE', false, true, false, 'text'],
    ['json', false, false, true, 'text'],
    // An array of documents takes the array's literal, which is no JSON.
    ['JSON[]', false, false, false, 'text'],
    ['jsonb[]', false, false, false, 'text'],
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
  // The text stays whole; only the T between a date and its time becomes a blank.
  it.each([
    ['2024-03-05T10:20:30.123456+00:00', '2024-03-05 10:20:30.123456+00:00'],
    ['2024-03-05T10:20:30Z', '2024-03-05 10:20:30Z'],
    ['2024-03-05T10:20:30.1234567+05:30', '2024-03-05 10:20:30.1234567+05:30'],
    ['2024-03-05 10:20:30.5', '2024-03-05 10:20:30.5'],
    ['0001-01-01 00:00:00+00 BC', '0001-01-01 00:00:00+00 BC'],
    ['2024-03-05T10:20:30 Europe/Oslo', '2024-03-05 10:20:30 Europe/Oslo'],
    ['+12024-03-05T10:20:30', '+12024-03-05 10:20:30'],
    ['2024-03-05', '2024-03-05'],
    ['10:20:30.25', '10:20:30.25'],
    ['02/01/2025 10:20:30', '02/01/2025 10:20:30'],
    ['infinity', 'infinity'],
    ['Tom', 'Tom'],
    ['2024-03-05TEST', '2024-03-05TEST'],
  ])('%s -> %s', (input, out) => expect(normalizeDateText(input)).toBe(out));
});

describe('cellText', () => {
  it.each<[string, unknown, ReturnType<typeof columnInfo>, string]>([
    ['null', null, text, 'NULL'],
    ['a key the row lacks: empty', undefined, text, ''],
    ['plain text', 'Ada', text, 'Ada'],
    ['a text with T letters in a text column', 'The Tower', text, 'The Tower'],
    ['timestamp with fraction and zone, whole', '2024-03-05T10:20:30.999+00:00', ts, '2024-03-05 10:20:30.999+00:00'],
    ['datetime with an offset', '2024-03-05T10:20:30+05:30', dt, '2024-03-05 10:20:30+05:30'],
    ['datetime with Z', '2024-03-05 10:20:30Z', dt, '2024-03-05 10:20:30Z'],
    ['BC timestamp keeps its era', '0001-01-01 00:00:00+00 BC', ts, '0001-01-01 00:00:00+00 BC'],
    ['a day-first date style is never read as a date', '02/01/2025 10:20:30+01', ts, '02/01/2025 10:20:30+01'],
    ['datetime text', '2024-03-05 10:20:30', dt, '2024-03-05 10:20:30'],
    ['a number in a timestamp column is that number', 1700000000000, ts, '1700000000000'],
    ['a timestamp text that is no date', 'soon', ts, 'soon'],
    ['a timestamp text with capital T letters', 'Tomorrow', ts, 'Tomorrow'],
    ['-0 keeps its sign', -0, dbl, '-0'],
    ['0', 0, dbl, '0'],
    ['NaN as its word', 'NaN', dbl, 'NaN'],
    ['Infinity as its word', 'Infinity', dbl, 'Infinity'],
    ['-Infinity as its word', '-Infinity', dbl, '-Infinity'],
    ['the smallest double', 5e-324, dbl, '5e-324'],
    [
      'a JSON text as the server wrote it',
      '{"big": 12345678901234567890, "a": 1, "a": [1.0, 2e400]}',
      js,
      '{"big": 12345678901234567890, "a": 1, "a": [1.0, 2e400]}',
    ],
    ['JSON null is the text null, not NULL', 'null', js, 'null'],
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
    ['date-like, whole', '2024-03-05T10:20:30.5Z', ts, '2024-03-05 10:20:30.5Z'],
    ['date-like null', null, day, ''],
    ['a date column', '2024-03-05', day, '2024-03-05'],
    ['-0', -0, dbl, '-0'],
    ['NaN', 'NaN', dbl, 'NaN'],
    ['a JSON text as it stands', '{"a": 1, "a": 2}', js, '{"a": 1, "a": 2}'],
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
    // JSON has no -0: the sign would be lost on the way, so the text goes.
    ['-0', '-0'],
    ['-0.0', '-0.0'],
    ['NaN', 'NaN'],
    ['-Infinity', '-Infinity'],
  ])('number input %j', (input, out) => expect(numberFromText(input)).toStrictEqual(out));

  it.each<[string, string, ReturnType<typeof columnInfo>, unknown]>([
    ['a date turns the T between date and time into a blank', '2024-03-05T10:20:30', ts, '2024-03-05 10:20:30'],
    ['a date keeps its fraction and offset', '2024-03-05T10:20:30.123456+05:30', ts, '2024-03-05 10:20:30.123456+05:30'],
    ['a date-like text with capital T letters stays', 'Tomorrow', ts, 'Tomorrow'],
    ['a JSON text commits as typed', '{"a": [1, 2]}', js, '{"a": [1, 2]}'],
    ['a JSON big integer stays a number in the text', '{"big": 12345678901234567890}', js, '{"big": 12345678901234567890}'],
    ['JSON duplicate keys and layout stay', '{ "a": 1,  "a": 1.0 }', js, '{ "a": 1,  "a": 1.0 }'],
    ['an empty JSON text stays empty', '', js, ''],
    ['a number column', '5', int, 5],
    ['a float column takes -0 as its text', '-0', dbl, '-0'],
    ['a float column takes Infinity as its word', 'Infinity', dbl, 'Infinity'],
    ['a text column', 'x', text, 'x'],
  ])('commit: %s', (_n, input, col, out) => expect(committedValue(input, col)).toStrictEqual(out));

  // Where the engine keeps dates as plain texts (SQLite), the text is the value.
  it('a date commits as typed where dates are texts', () => {
    const typed = columnsOf({ columns: ['at'], columnTypes: ['DATETIME'] }, { datesAsTyped: true })[0];
    expect(committedValue('2025-01-02T03:04:05Z', typed)).toBe('2025-01-02T03:04:05Z');
    expect(committedValue('2025-01-02T03:04:05Z', ts)).toBe('2025-01-02 03:04:05Z');
  });

  // A column whose type the result does not name holds each value as given.
  it.each<[string, string, unknown, unknown]>([
    ['a number typed over a number stays a number', '43', 42, 43],
    ['beyond 2^53 exactly', '9007199254740993', 1, 9007199254740993n],
    ['a fraction over a number', '0.5', 42, 0.5],
    ['a text over a number stays text', 'abc', 42, 'abc'],
    ['digits over a text stay text', '43', 't', '43'],
    ['digits over NULL stay text', '43', null, '43'],
  ])('untyped column: %s', (_n, input, cell, out) => {
    expect(committedValue(input, columnInfo('v', 'NULL'), { value: cell })).toStrictEqual(out);
    expect(committedValue(input, columnInfo('v', ''), { value: cell })).toStrictEqual(out);
  });

  it.each<[string, string, ReturnType<typeof columnInfo>, string | RegExp | null]>([
    ['JSON that does not parse', '{oops', js, /^Column `doc` holds JSON: the text is not valid JSON \(.+\)$/],
    ['JSON with a trailing comma', '[1,]', js, /^Column `doc` holds JSON: the text is not valid JSON \(.+\)$/],
    ['a JSON object', '{"big": 12345678901234567890}', js, null],
    ['JSON with duplicate keys', '{"a": 1, "a": 2}', js, null],
    ['a JSON scalar', '"text"', js, null],
    ['empty JSON (a new row leaves it out)', '', js, null],
    ['a word in a DECIMAL column', 'abc', dec, 'Column `price` holds decimal numbers: "abc" is not a number'],
    ['a decimal comma', '1,5', dec, 'Column `price` holds decimal numbers: "1,5" is not a number'],
    ['a decimal', '-12.50', dec, null],
    ['an exponent', '1e-3', dec, null],
    ['a padded integer', ' 42 ', int, null],
    ['a word in an integer column', '4x', int, 'Column `id` holds integers: "4x" is not a number'],
    ['NaN in a float column', 'NaN', dbl, null],
    ['-Infinity in a float column', '-Infinity', dbl, null],
    ['empty in a number column', '', int, null],
    ['an interval names "int" but takes texts', '1 day 02:00:00', columnInfo('i', 'interval'), null],
    ['a point names "int" but takes texts', '(1,2)', columnInfo('p', 'point'), null],
    ['a range of integers', '[1,5)', columnInfo('r', 'int4range'), null],
    ['money is written with its sign', '$1.00', columnInfo('m', 'money'), null],
    ['INT UNSIGNED', 'x', columnInfo('u', 'INT UNSIGNED'), 'Column `u` holds integers: "x" is not a number'],
    ['double precision', 'x', columnInfo('d', 'double precision'), 'Column `d` holds floating-point numbers: "x" is not a number'],
    ['numeric(12,2)', '12.5.1', columnInfo('n', 'numeric(12,2)'), 'Column `n` holds decimal numbers: "12.5.1" is not a number'],
    ['REAL', 'one', columnInfo('r', 'REAL'), 'Column `r` holds floating-point numbers: "one" is not a number'],
    ['a text column', 'abc', text, null],
    ['a MongoDB number field keeps its own rules', 'abc', columnInfo('f', 'Int32', true), null],
    ['a MongoDB document field keeps its own rules', '{oops', columnInfo('f', 'Document', true), null],
  ])('edit error: %s', (_n, input, col, out) => {
    const error = editError(input, col);
    if (out instanceof RegExp) expect(error).toMatch(out);
    else expect(error).toBe(out);
  });

  it.each<[string, string, ReturnType<typeof columnInfo>]>([
    ['a JSON text that does not parse', '{oops', js],
    ['a word in a number column', 'abc', dec],
  ])('commit refuses %s', (_n, input, col) => expect(() => committedValue(input, col)).toThrow(CellInputError));

  it.each([
    ['42', true],
    ['-0.5', true],
    ['.5', true],
    ['inf', true],
    ['+Infinity', true],
    ['nan', true],
    ['0x1F', false],
    ['1.2.3', false],
    ['', false],
  ])('number text %j: %s', (input, out) => expect(isNumberText(input)).toBe(out));

  // What the editor starts with, committed unchanged, writes nothing.
  it.each<[string, unknown, ReturnType<typeof columnInfo>]>([
    ['a timestamp with fraction and offset', '2024-03-05T10:20:30.123456+05:30', ts],
    ['a BC timestamp', '0001-01-01 00:00:00+00 BC', ts],
    ['-0', -0, dbl],
    ['NaN', 'NaN', dbl],
    ['a JSON text', '{"big": 12345678901234567890}', js],
    ['a big integer', 9007199254740993n, int],
  ])('round trip of %s changes nothing', (_n, value, col) => {
    const start = startingText(value, col);
    expect(editError(start, col)).toBeNull();
    expect(isUnchanged(start, committedValue(start, col), start)).toBe(true);
  });

  it('null and absent cells are told apart', () => {
    expect([isNullCell(null), isNullCell(undefined), isNullCell('')]).toEqual([true, false, false]);
    expect([isAbsentCell(undefined), isAbsentCell(null), isAbsentCell('')]).toEqual([true, false, false]);
  });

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
    expect([valueAsText(null), valueAsText(12n), valueAsText({ a: 1n }), valueAsText(false), valueAsText(-0)]).toEqual([
      '',
      '12',
      '{"a":1}',
      'false',
      '-0',
    ]);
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
    // Numbers as written: no 1.0 -> 1, no 2e400 -> null, no digits lost.
    ['[1.0, 2e400, 12345678901234567890]', { text: '[\n  1.0,\n  2e400,\n  12345678901234567890\n]', language: 'json' }],
    // Duplicate keys cannot be indented without losing one: shown as they stand.
    ['{"a": 1, "a": 2}', { text: '{"a": 1, "a": 2}', language: 'text' }],
  ])('JSON mode, case %#', (v, out) => expect(detailJson(v)).toEqual(out));

  it('text mode: objects indented, null empty, -0 signed', () => {
    expect([detailText(null), detailText({ a: 1 }), detailText(5n), detailText(-0)]).toEqual(['', '{\n  "a": 1\n}', '5', '-0']);
  });

  it.each([
    [undefined, ''],
    [850, '850 ms'],
    [2345, '2.35 s'],
    [65000, '1m 5.0s'],
  ])('time %s', (ms, out) => expect(timeText(ms)).toBe(out));
});
