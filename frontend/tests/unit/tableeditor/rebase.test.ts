// How the grid is pointed at the server's columns after a save that ran only
// part of its statements.
import { describe, expect, it } from 'vitest';
import { idColumn, newColumn, type ColumnRow } from '@/components/tableeditor/model';
import { rebaseRows, serverRows } from '@/components/tableeditor/rebase';
import type { TableDefinition } from '@/types';

const def = (...names: string[]): TableDefinition => ({
  name: 't',
  columns: names.map((n) => ({ ...newColumn(0), name: n, _isNew: undefined })),
});
const row = (name: string, originalName?: string): ColumnRow => ({
  ...newColumn(0),
  name,
  originalName,
  _isNew: originalName === undefined,
});

describe('rebaseRows', () => {
  it.each<[string, ColumnRow, string[], string[], string | undefined]>([
    ['an unchanged column keeps its name', row('a', 'a'), ['a'], ['a'], 'a'],
    ['a rename that did not run keeps the former name', row('b', 'a'), ['a'], ['a'], 'a'],
    ['a rename that ran is known by the new name', row('b', 'a'), ['a'], ['b'], 'b'],
    ['an addition that ran becomes an existing column', row('n'), ['a'], ['a', 'n'], 'n'],
    ['an addition that did not run stays one', row('n'), ['a'], ['a'], undefined],
    ['a re-added column of a dropped one stays an addition', row('a'), ['a'], ['a'], undefined],
    ['a column gone from the server becomes an addition', row('b', 'a'), ['a'], ['c'], undefined],
  ])('%s', (_n, r, before, server, former) => {
    rebaseRows([r], def(...before), def(...server));
    expect(r.originalName).toBe(former);
    expect(!!r._isNew).toBe(former === undefined);
  });
});

describe('serverRows', () => {
  it('keeps the grid spelling of a type that differs only in case, and takes a changed type from the server', () => {
    const grid: ColumnRow[] = [
      { ...idColumn(), originalName: 'id' },
      { ...row('v', 'v'), dataType: 'TEXT' },
    ];
    const server: TableDefinition = {
      name: 't',
      columns: [
        { ...idColumn(), dataType: 'int' },
        { ...newColumn(0), name: 'v', dataType: 'varchar' },
      ],
    };
    expect(serverRows(server, grid).map((r) => [r.name, r.dataType, r.originalName])).toEqual([
      ['id', 'INT', 'id'],
      ['v', 'varchar', 'v'],
    ]);
  });
});
