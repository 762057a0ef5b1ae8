// The rules that turn a file preview into the import's column mapping, the
// table names of a table list, and the window address parameters.
import { describe, expect, it } from 'vitest';
import {
  distinctNames,
  guessType,
  isNumberText,
  mappingFor,
  percentOf,
  safeColumnName,
  sharedTargets,
  sheetTablesFor,
  tableNamesOf,
} from '@/utils/importMapping';
import { WindowQuery } from '@/utils/windowQuery';
import type { QueryResult, TableColumn } from '@/types';

const col = (name: string, dataType: string): TableColumn => ({
  name,
  dataType,
  isNullable: true,
  isPrimaryKey: false,
  isAutoIncrement: false,
});

describe('column mapping of a preview', () => {
  it.each([
    ['Order Date', 'Order_Date'],
    ['Prix €', 'Prix__'],
    ['a-b.c', 'a_b_c'],
    ['emoji😀', 'emoji__'], // outside the basic plane: two UTF-16 units, two "_"
    ['ok_1', 'ok_1'],
  ])('a new table column for the header %j is %j', (header, name) => {
    expect(safeColumnName(header)).toBe(name);
  });

  it.each([
    ['42', true],
    [' -3.5e2 ', true],
    ['.5', true],
    ['0x1F', true],
    ['0o17', true],
    ['0b101', true],
    ['Infinity', true],
    ['x7', false],
    ['1,5', false],
    ['   ', false],
  ])('%j reads as a number: %s', (text, yes) => {
    expect(isNumberText(text)).toBe(yes);
  });

  it('an id column is INT only when every sample is empty or a number', () => {
    expect(guessType('ID', 0, [['1'], ['2'], ['']])).toBe('INT');
    expect(guessType('ID', 0, [['1'], ['x7']])).toBe('TEXT');
    expect(guessType('id', 0, [])).toBe('TEXT');
    expect(guessType('Name', 0, [['1']])).toBe('TEXT');
  });

  // An INT column would cut or refuse these: the column stays TEXT.
  it.each([
    ['-12', 'INT'],
    ['2147483647', 'INT'],
    ['-2147483648', 'INT'],
    ['0', 'INT'],
    ['007', 'TEXT'],
    ['1.5', 'TEXT'],
    ['1e3', 'TEXT'],
    ['0x1F', 'TEXT'],
    ['Infinity', 'TEXT'],
    ['2147483648', 'TEXT'],
    ['9007199254740993', 'TEXT'],
    [' 5', 'TEXT'],
  ])('an id sample %j makes the column %s', (sample, type) => {
    expect(guessType('id', 0, [['1'], [sample]])).toBe(type);
  });

  it('into an existing table columns map by name without case and take its types; others are ignored', () => {
    const preview = { columns: ['ID', 'name', 'Extra'], rows: [['1', 'Ann', 'x']], sheets: null };
    const m = mappingFor(preview, true, [col('id', 'INTEGER'), col('Name', 'VARCHAR(20)')]);
    expect(m.mappings).toEqual({ ID: 'id', name: 'Name', Extra: '' });
    expect(m.types).toEqual({ ID: 'INTEGER', name: 'VARCHAR(20)', Extra: 'TEXT' });
  });

  // A file exported from a table holds its generated columns too; the server
  // refuses a value for one (and one such value fails the row).
  it('a generated column of an existing table is ignored', () => {
    const preview = { columns: ['id', 'twice', 'note'], rows: [['1', '2', 'x']], sheets: null };
    const m = mappingFor(preview, true, [
      col('id', 'INT'),
      { ...col('twice', 'INT'), generationExpression: '`id` * 2' },
      col('note', 'TEXT'),
    ]);
    expect(m.mappings).toEqual({ id: 'id', twice: '', note: 'note' });
  });

  // Headers that clean to one safe name would put two file columns into one
  // column of the new table, and one of the values would be lost.
  it.each([
    [
      ['a b', 'a_b'],
      ['a_b', 'a_b_2'],
    ],
    [
      ['a b', 'a_b', 'a-b'],
      ['a_b', 'a_b_2', 'a_b_3'],
    ],
    [
      ['a b', 'a_b_2', 'a_b'],
      ['a_b', 'a_b_2', 'a_b_3'],
    ],
    [
      ['Order Date', 'order_date'],
      ['Order_Date', 'order_date_2'],
    ],
    [
      ['x', 'y'],
      ['x', 'y'],
    ],
  ])('the headers %j give a new table the columns %j', (headers, names) => {
    const m = mappingFor({ columns: headers, rows: [], sheets: null }, true, null);
    expect(headers.map((h) => m.mappings[h])).toEqual(names);
    expect(sharedTargets(m.mappings)).toEqual([]);
  });

  it('names are made distinct ASCII case aside, each suffix the first free one', () => {
    expect(distinctNames(['id', 'ID', 'Id_2', 'id'])).toEqual(['id', 'ID_2', 'Id_2_2', 'id_3']);
    expect(distinctNames(['é', 'É'])).toEqual(['é', 'É']);
  });

  it.each([
    [{ a: 'x', b: 'y' }, []],
    [{ a: 'x', b: 'x' }, ['x']],
    [{ a: 'Name', b: 'name', c: 'NAME' }, ['Name']],
    [{ a: '', b: '', c: 'c' }, []],
    [{ a: 'x', b: 'x', c: 'y', d: 'y' }, ['x', 'y']],
  ])('the mapping %j shares the targets %j', (mappings, shared) => {
    expect(sharedTargets(mappings)).toEqual(shared);
  });

  it('without a header row the source keys are the positions', () => {
    const m = mappingFor({ columns: ['id', 'City'], rows: [['1', 'Oslo']] }, false, null);
    expect(m.mappings).toEqual({ '0': 'id', '1': 'City' });
    expect(m.types).toEqual({ '0': 'INT', '1': 'TEXT' });
  });

  it('sheets keep the table already chosen and new ones get their lower-case safe name', () => {
    expect(sheetTablesFor(['Sales 2024', 'Notes'], { Notes: 'my_notes', Gone: 'x' })).toEqual({
      'Sales 2024': 'sales_2024',
      Notes: 'my_notes',
    });
  });

  it('table names come from Name, else name, else the first value', () => {
    const list = {
      columns: [],
      columnTypes: [],
      rows: [{ Name: 'a' }, { name: 'b' }, { other: 'c' }, { Name: '' }, { Name: null, x: 5 }],
      affectedRows: 0,
      executionTimeMs: 0,
      primaryKeys: [],
    } as unknown as QueryResult;
    expect(tableNamesOf(list)).toEqual(['a', 'b', 'c']);
  });

  it.each([
    [0, 0, 0],
    [1, 3, 33],
    [1, 200, 1], // 0.5 rounds upward
    [5, 5, 100],
  ])('%i of %i rows is %i%%', (current, total, percent) => {
    expect(percentOf(current, total)).toBe(percent);
  });
});

describe('window address parameters', () => {
  it('decodes each value once and splits a list before decoding it', () => {
    const q = new WindowQuery('?connectionId=c%201&catalog=&schema=s&sourceTables=a%2Cb,c%25d,%C3%A9');
    expect(q.text('connectionId')).toBe('c 1');
    expect(q.optional('catalog')).toBeNull();
    expect(q.text('catalog')).toBe('');
    expect(q.optional('missing')).toBeNull();
    expect(q.list('sourceTables')).toEqual(['a,b', 'c%d', 'é']);
    expect(q.list('missing')).toEqual([]);
  });

  it('a malformed escape keeps its text', () => {
    expect(new WindowQuery('tableName=50%off').text('tableName')).toBe('50%off');
  });
});
