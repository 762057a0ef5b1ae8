// Rules of the table editor's model: type changes, new rows, moves, the snapshot
// that decides the dirty flag, and the escaping of the remove confirmation.

import { describe, expect, it } from 'vitest';
import type { TableColumn } from '@/types';
import {
  applyTypeChange,
  differsFromSnapshot,
  filterTypes,
  idColumn,
  loadedAs,
  moveRow,
  newColumn,
  removeMessage,
  rowFromServer,
  snapshotDefinition,
  snapshotOf,
  type ColumnRow,
  type EditedTable,
} from '@/components/tableeditor/model';

const row = (extra: Partial<ColumnRow> = {}): ColumnRow => ({ ...newColumn(0), _isNew: false, ...extra });

describe('type change rule', () => {
  it.each([
    ['varchar', '255', false],
    ['CHAR', '255', false],
    ['Decimal', '10,2', false],
    ['INT', null, false],
    ['geometry', null, false],
    ['varchar(100)', null, false],
    ['SERIAL', null, true],
    ['bigserial', null, true],
  ])('%s gives length %s (serial: %s)', (type, length, serial) => {
    const r = row({ dataType: type, length: '77', isPrimaryKey: false, isAutoIncrement: false });
    applyTypeChange(r);
    expect(r.length).toBe(length);
    expect(r.dataType).toBe(type);
    expect([r.isPrimaryKey, r.isAutoIncrement]).toEqual([serial, serial]);
  });

  it('filters the suggestions by lower-case containment, all for an empty field', () => {
    expect(filterTypes('')).toHaveLength(15);
    expect(filterTypes('SERIAL')).toEqual(['SERIAL', 'BIGSERIAL']);
    expect(filterTypes('int')).toEqual(['INT', 'BIGINT']);
    expect(filterTypes('xyz')).toEqual([]);
  });
});

describe('rows', () => {
  it('the first row of a new table and an added one', () => {
    expect(idColumn()).toMatchObject({
      name: 'id',
      dataType: 'INT',
      length: null,
      isNullable: false,
      isPrimaryKey: true,
      isAutoIncrement: true,
      _isNew: true,
    });
    expect(newColumn(3)).toMatchObject({
      name: 'column_4',
      dataType: 'VARCHAR',
      length: '255',
      isNullable: true,
      isPrimaryKey: false,
      _isNew: true,
    });
  });

  it('moves swap neighbours and refuse to leave the list', () => {
    const list = ['a', 'b', 'c'];
    expect(moveRow(list, 0, -1)).toBe(false);
    expect(moveRow(list, 2, 1)).toBe(false);
    expect(moveRow(list, 1, -1)).toBe(true);
    expect(list).toEqual(['b', 'a', 'c']);
  });

  it('a server column: type upper-cased only on opening, lengths as text, empty length none', () => {
    const c = {
      name: 'n',
      dataType: 'int unsigned',
      length: 11 as unknown as string,
      isNullable: true,
      isPrimaryKey: false,
      isAutoIncrement: false,
    };
    expect(rowFromServer(c, true)).toMatchObject({ dataType: 'INT UNSIGNED', length: '11', defaultValue: null });
    expect(rowFromServer({ ...c, length: '' }, false)).toMatchObject({ dataType: 'int unsigned', length: null });
  });

  it('a server column remembers the name it was loaded with; an editor row has none', () => {
    const c = { name: 'email', dataType: 'text', isNullable: true, isPrimaryKey: false, isAutoIncrement: false };
    expect(rowFromServer(c, true).originalName).toBe('email');
    expect(rowFromServer({ ...c, originalName: 'stale' }, false).originalName).toBe('email');
    expect(newColumn(3)).not.toHaveProperty('originalName');
    expect(idColumn()).not.toHaveProperty('originalName');
  });

  it('a generated or identity column is sent back as read, in the grid and in the old definition', () => {
    const base = { dataType: 'numeric', isNullable: true, isPrimaryKey: false, isAutoIncrement: false };
    const read: TableColumn[] = [
      { ...base, name: 'total', generationExpression: '(price * qty)' },
      { ...base, name: 'id', dataType: 'integer', isAutoIncrement: true, identityGeneration: 'BY DEFAULT' },
      { ...base, name: 'plain' },
    ];
    const rows = read.map((c) => rowFromServer(c, true));
    const old = snapshotDefinition(snapshotOf({ name: 't', columns: rows, catalog: null, schema: null }));
    for (const cols of [rows, old.columns]) {
      expect(cols[0].generationExpression).toBe('(price * qty)');
      expect(cols[1].identityGeneration).toBe('BY DEFAULT');
      expect(cols[2]).not.toHaveProperty('generationExpression');
      expect(cols[2]).not.toHaveProperty('identityGeneration');
    }
  });
});

describe('snapshot and dirty state', () => {
  const table = (): EditedTable => ({ name: 't', columns: [row({ name: 'a' })], catalog: 'db', schema: null });

  it('row flags never take part, definition fields do', () => {
    const t = table();
    const snap = snapshotOf(t);
    t.columns[0].showTypeMenu = true;
    t.columns[0]._isDirty = true;
    expect(differsFromSnapshot(t, snap)).toBe(false);
    for (const change of [
      (x: EditedTable) => (x.name = 'u'),
      (x: EditedTable) => (x.catalog = 'other'),
      (x: EditedTable) => (x.columns[0].isNullable = false),
      (x: EditedTable) => (x.columns[0].comment = 'c'),
      (x: EditedTable) => x.columns.push(row({ name: 'b' })),
    ]) {
      const x = table();
      change(x);
      expect(differsFromSnapshot(x, snap)).toBe(true);
    }
  });

  it('a column deleted and added again under its name is a change: a save would drop its data', () => {
    const loaded = (): EditedTable => ({ name: 't', columns: [row({ name: 'a', originalName: 'a' })], catalog: 'db', schema: null });
    const snap = snapshotOf(loaded());
    const readded = loaded();
    readded.columns = [{ ...readded.columns[0], originalName: undefined, _isNew: true }];
    expect(differsFromSnapshot(readded, snap)).toBe(true);
    const renamedBack = loaded();
    renamedBack.columns[0].name = 'b';
    renamedBack.columns[0].name = 'a';
    expect(differsFromSnapshot(renamedBack, snap)).toBe(false);
  });

  it('after a save every column is known under its present name', () => {
    const t: EditedTable = { name: 't', columns: [row({ name: 'b', originalName: 'a' }), row({ name: 'c' })], catalog: 'db', schema: null };
    expect(loadedAs(t).columns.map((c) => c.originalName)).toEqual(['b', 'c']);
    expect(t.columns.map((c) => c.originalName)).toEqual(['a', undefined]);
  });

  it('an empty text field is the same content as none; nothing is dirty without a snapshot', () => {
    const t = table();
    const snap = snapshotOf(t);
    t.columns[0].defaultValue = '';
    expect(differsFromSnapshot(t, snap)).toBe(false);
    t.name = 'changed';
    expect(differsFromSnapshot(t, '')).toBe(false);
  });

  it('the snapshot reads back as the old definition, without flags and with no comment', () => {
    const t = table();
    t.columns[0]._isNew = true;
    const old = snapshotDefinition(snapshotOf(t));
    expect(old).toEqual({
      name: 't',
      catalog: 'db',
      schema: null,
      comment: null,
      columns: [expect.not.objectContaining({ _isNew: true })],
    });
    expect(() => snapshotDefinition('')).toThrow(/not been loaded/);
  });

  it('the remove message escapes markup in the column name', () => {
    expect(removeMessage(`<b>x</b>'&`)).toBe("Remove column '&lt;b&gt;x&lt;/b&gt;&#39;&amp;'? This cannot be undone.");
  });
});
