// The query store's row edits: a cell update and a row insert, their exact keys and values,
// and what the user is told when no row changed or the edit failed.
import { afterEach, describe, expect, it } from 'vitest';
import type { CellValue } from '@/types';
import { flush } from '../fakeShell';
import { endQueryTest, executed, result, setup, shell, tableTab, toasts, wireTexts } from './queryFixtures';

afterEach(endQueryTest);

describe('row edits', () => {
  const BIG = 9007199254740993n;

  it('updateCellValue sends a 64-bit key exactly and stores the value', async () => {
    const { query, tabs } = setup();
    shell.handlers.update_row = () => ({ affectedRows: 1, query: "UPDATE `t` SET `name` = 'x' WHERE `id` = 9007199254740993" });
    tabs.addTab(tableTab({ schema: null }));
    const shown = result([], { primaryKeys: ['id'], tableName: 't' });
    const row = { id: BIG, name: 'old' };
    await query.updateCellValue('td', row, 'name', 'x', shown);
    const wire = wireTexts.find((t) => t.startsWith('update_row '))!;
    expect(wire).toContain('9007199254740993');
    expect(wire).not.toContain('9007199254740992');
    expect(shell.callsOf('update_row')[0]).toEqual({
      id: 'c',
      tableName: 't',
      pks: { id: '9007199254740993' },
      column: 'name',
      value: 'x',
      catalog: 'shop',
      schema: null,
      sessionKey: 'td',
    });
    expect(row.name).toBe('x');
    expect(toasts()).toEqual([['Cell updated successfully', 'success']]);
    expect(query.queryResults.td.messages).toEqual([expect.stringMatching(/^\[\d\d:\d\d:\d\d\] UPDATE `t` SET/)]);
  });

  it('on MongoDB a 64-bit key, value or field goes as the 64-bit integer wrapper, never as a string', async () => {
    const { query, tabs } = setup('mongoDB');
    shell.handlers.update_row = () => ({ affectedRows: 1, query: 'db.t.updateOne(...)' });
    shell.handlers.insert_row = () => ({ affectedRows: 1, query: 'db.t.insertOne(...)' });
    shell.handlers.execute_query = () => result();
    tabs.addTab(tableTab({ schema: null }));
    const shown = result([], { primaryKeys: ['_id'], tableName: 't' });
    await query.updateCellValue('td', { _id: BIG, n: 1 }, 'n', BIG + 2n, shown);
    await query.updateCellValue('td', { _id: { $oid: '65a1f0c2e4b0a1b2c3d4e5f6' } }, 'doc', { a: [BIG], b: 7n }, shown);
    await query.insertRow('td', { seq: BIG, small: 5n, name: 'x' }, shown);
    const updates = shell.callsOf('update_row');
    expect(updates.map((u) => [u.pks, u.value])).toEqual([
      [{ _id: { $numberLong: '9007199254740993' } }, { $numberLong: '9007199254740995' }],
      [{ _id: { $oid: '65a1f0c2e4b0a1b2c3d4e5f6' } }, { a: [{ $numberLong: '9007199254740993' }], b: 7 }],
    ]);
    expect(shell.callsOf('insert_row')[0].data).toEqual({ seq: { $numberLong: '9007199254740993' }, small: 5, name: 'x' });
  });

  // The result shows id, price, a computed column and updated; the table also
  // has a column `note` the tab's query does not show.
  it.each([
    [
      'the stored row replaces the typed value, and a cell a trigger set shows too',
      { id: 1, price: '1.23', updated: 'by trigger', note: 'n' },
      { id: 1, price: '1.23', doubled: 2, updated: 'by trigger' },
    ],
    [
      'a column the stored row does not name keeps its value',
      { id: 1, price: '1.23' },
      { id: 1, price: '1.23', doubled: 2, updated: null },
    ],
    ['without a stored row the typed value stays', undefined, { id: 1, price: '1.234', doubled: 2, updated: null }],
  ])('after an update %s', async (_n, stored, shownAfter) => {
    const { query, tabs } = setup('postgreSQL');
    shell.handlers.update_row = () => ({ affectedRows: 1, query: 'UPDATE', ...(stored && { row: stored }) });
    tabs.addTab(tableTab());
    const shown = result([], { columns: ['id', 'price', 'doubled', 'updated'], primaryKeys: ['id'], tableName: 't' });
    const row: Record<string, CellValue> = { id: 1, price: '1.00', doubled: 2, updated: null };
    await query.updateCellValue('td', row, 'price', '1.234', shown);
    expect(row).toEqual(shownAfter);
    // The cells keep the result's column order; no column of the table alone is added.
    expect(Object.keys(row)).toEqual(['id', 'price', 'doubled', 'updated']);
    expect(toasts()).toEqual([['Cell updated successfully', 'success']]);
  });

  it('an update that changes no row warns, keeps the old value and still logs the statement', async () => {
    const { query, tabs } = setup();
    shell.handlers.update_row = () => ({ affectedRows: 0, query: 'UPDATE t SET a = 1 WHERE id = 5' });
    tabs.addTab(tableTab());
    const row = { id: 5, a: 0 };
    await query.updateCellValue('td', row, 'a', 1, result([], { primaryKeys: ['id'], tableName: 't' }));
    expect(row.a).toBe(0);
    expect(toasts()).toEqual([['No row was changed', 'warning']]);
    expect(query.queryResults.td.messages[0]).toMatch(/UPDATE t SET a = 1 WHERE id = 5$/);
  });

  it.each([
    ['the error text', 'Duplicate entry', 'Duplicate entry'],
    ['a fallback for an empty error', '', 'Failed to update cell'],
  ])('a failed update shows %s and rethrows', async (_n, error, text) => {
    const { query, tabs } = setup();
    shell.handlers.update_row = () => {
      throw error;
    };
    tabs.addTab(tableTab());
    const row = { id: 1, a: 0 };
    await expect(query.updateCellValue('td', row, 'a', 1, result([], { primaryKeys: ['id'], tableName: 't' }))).rejects.toBe(error);
    expect(row.a).toBe(0);
    expect(toasts()).toEqual([[text, 'error']]);
  });

  it.each([
    ['no primary key', { primaryKeys: [], tableName: 't' }],
    ['no table name', { primaryKeys: ['id'], tableName: null }],
  ])('updateCellValue stops without %s', async (_n, extra) => {
    const { query, tabs } = setup();
    tabs.addTab(tableTab());
    await query.updateCellValue('td', { id: 1 }, 'a', 1, result([], extra));
    expect(shell.callsOf('update_row')).toEqual([]);
  });

  it('insertRow sends only filled values, runs the tab again and confirms', async () => {
    const { query, tabs } = setup();
    shell.handlers.insert_row = () => ({ affectedRows: 1, query: "INSERT INTO t (a) VALUES ('x')" });
    shell.handlers.execute_query = () => result();
    tabs.addTab(tableTab({ pagination: { page: 1, pageSize: 1000, total: 1 } }));
    await query.insertRow('td', { a: 'x', b: '', c: null, d: undefined, e: 0 }, result([], { tableName: 't' }));
    expect(shell.callsOf('insert_row')).toEqual([
      { id: 'c', tableName: 't', data: { a: 'x', e: 0 }, catalog: 'shop', schema: null, sessionKey: 'td' },
    ]);
    expect(executed()).toEqual(['SELECT * FROM `shop`.`orders` LIMIT 1000 OFFSET 0', 'SELECT COUNT(*) as total FROM `shop`.`orders`']);
    expect(toasts()).toEqual([['Row inserted successfully', 'success']]);
    expect(query.queryResults.td.messages[0]).toMatch(/INSERT INTO t \(a\) VALUES \('x'\)$/);
  });

  it.each([
    ['a known total is counted anew after the page', 2, ['page', 'count']],
    ['an unknown total is counted once, by the run', undefined, ['count', 'page']],
  ])('after an insert %s', async (_n, before, statements) => {
    const { query, tabs } = setup();
    let rows = 2;
    shell.handlers.insert_row = () => {
      rows += 1;
      return { affectedRows: 1, query: 'INSERT' };
    };
    shell.handlers.execute_query = (a) =>
      String(a.query).startsWith('SELECT COUNT') ? result([{ total: rows }]) : result([{ id: 1 }], { tableName: 'orders' });
    tabs.addTab(tableTab({ pagination: { page: 1, pageSize: 1000, total: before } }));
    await query.insertRow('td', { id: 3 }, result([], { tableName: 'orders' }));
    await flush();
    expect(executed().map((q) => (String(q).startsWith('SELECT COUNT') ? 'count' : 'page'))).toEqual(statements);
    expect(tabs.tabs[0].pagination?.total).toBe(3);
  });

  it('an insert that adds no row warns and does not run the tab again', async () => {
    const { query, tabs } = setup();
    shell.handlers.insert_row = () => ({ affectedRows: 0, query: 'INSERT IGNORE INTO t (a) VALUES (1)' });
    tabs.addTab(tableTab());
    await query.insertRow('td', { a: 1 }, result([], { tableName: 't' }));
    expect(executed()).toEqual([]);
    expect(toasts()).toEqual([['No row was inserted', 'warning']]);
    expect(query.queryResults.td.messages.length).toBe(1);
  });

  it('a failed insert shows the fallback text and rethrows', async () => {
    const { query, tabs } = setup();
    shell.handlers.insert_row = () => {
      throw '';
    };
    tabs.addTab(tableTab());
    await expect(query.insertRow('td', { a: 1 }, result([], { tableName: 't' }))).rejects.toBe('');
    expect(toasts()).toEqual([['Failed to insert row', 'error']]);
  });
});
