// Row edits from the result grid: one cell through update_row, one new row
// through insert_row. Both report through toasts and rethrow, so the grid can
// keep its editor open on a failure. A write the server reports as changing
// nothing is not shown as done: the grid keeps the old value and a warning says
// so. A write that succeeds shows the row as the update answers it, read back
// from the database (its `row`), and the typed value only when no row came
// back. Key values travel unchanged: a 64-bit key arrives as bigint and the
// bridge sends it exactly. The bridge sends a bigint beyond 2^53 as its
// decimal text, which an SQL server compares with an integer exactly; to
// MongoDB a text is a string and would match no 64-bit integer, so for a
// MongoDB connection such a value goes as the 64-bit integer wrapper
// {"$numberLong": digits}.

import { call } from '@/commands';
import { errorText } from '@/bridge';
import { engineOf } from '@/engines';
import { keepRow } from '@/utils/textRows';
import { toRaw } from 'vue';
import type { CellValue, QueryResult, RowChangeResult } from '@/types';
import { useUiStore } from '../ui';
import { LOG, toCount, type QueryContext } from './state';

/** `value` with every bigint beyond 2^53 (at any depth) as a {"$numberLong"} wrapper. */
export function withLongWrappers(value: unknown): unknown {
  if (typeof value === 'bigint') return Number.isSafeInteger(Number(value)) ? Number(value) : { $numberLong: value.toString() };
  if (Array.isArray(value)) return value.map(withLongWrappers);
  if (value && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = withLongWrappers(v);
    return out;
  }
  return value;
}

/**
 * Puts the row as the database holds it after an edit (`stored`, the answer's
 * `row`) into the grid's `row`: every column of the result that `stored`
 * names takes its cell, so the grid shows what was stored (a rounded number, a
 * padded text, a column a trigger set) and not what was typed; a column it does
 * not name (an expression of the tab's query) keeps its value.
 */
export function storeRow(row: Record<string, CellValue>, stored: Record<string, CellValue>, columns: string[]): void {
  for (const name of columns) if (Object.prototype.hasOwnProperty.call(stored, name)) row[name] = stored[name];
}

export function createRowEdits(ctx: QueryContext, run: (tabId: string) => Promise<void>, countRows: (tabId: string) => Promise<void>) {
  /** Writes one cell through update_row; reports through toasts and rethrows. */
  async function updateCellValue(
    tabId: string,
    row: Record<string, CellValue>,
    column: string,
    value: CellValue,
    result: QueryResult,
  ): Promise<void> {
    const tab = ctx.findTab(tabId);
    if (!tab || !result || !result.primaryKeys?.length || !result.tableName) {
      console.error('Cannot update cell: missing metadata');
      return;
    }
    // Key values go as they are: a bigint key stays exact down to the wire.
    const pks: Record<string, CellValue> = {};
    for (const name of result.primaryKeys) pks[name] = row[name];
    const documents = engineOf(ctx.connectionOf(tab.connectionId)?.dbType).documents;
    const wire = <T>(v: T): T => (documents ? (withLongWrappers(v) as T) : v);
    const ui = useUiStore();
    // The row of a large result is made from its text when read and may be let
    // go again; the write below must land in the row the result keeps.
    keepRow(toRaw(result.rows), toRaw(row));
    let answer: RowChangeResult;
    try {
      answer = await call('update_row', {
        id: tab.connectionId,
        tableName: result.tableName,
        pks: wire(pks),
        column,
        value: wire(value ?? null),
        catalog: tab.database ?? null,
        schema: tab.schema ?? null,
        sessionKey: tabId,
      });
    } catch (err) {
      ui.showToast(errorText(err) || 'Failed to update cell', 'error');
      throw err;
    }
    if (toCount(answer?.affectedRows) === 0) {
      // The key matched no row (deleted meanwhile) or the value was already there.
      ui.showToast('No row was changed', 'warning');
    } else {
      row[column] = value ?? null;
      if (answer.row) storeRow(row, answer.row, result.columns);
      ui.showToast('Cell updated successfully', 'success');
    }
    if (answer?.query) ctx.addTabMessage(tabId, answer.query);
  }

  /**
   * Inserts one row through insert_row, runs the tab again and counts its table
   * anew (the footer's total would otherwise stay one short); reports through
   * toasts and rethrows.
   */
  async function insertRow(tabId: string, values: Record<string, CellValue | undefined>, result: QueryResult): Promise<void> {
    const tab = ctx.findTab(tabId);
    if (!tab?.connectionId || !result?.tableName) {
      console.error(LOG, 'Cannot insert row: missing metadata');
      return;
    }
    const data: Record<string, CellValue> = {};
    for (const [k, v] of Object.entries(values)) if (v !== '' && v !== null && v !== undefined) data[k] = v;
    const documents = engineOf(ctx.connectionOf(tab.connectionId)?.dbType).documents;
    const ui = useUiStore();
    let answer: RowChangeResult;
    try {
      answer = await call('insert_row', {
        id: tab.connectionId,
        tableName: result.tableName,
        data: documents ? (withLongWrappers(data) as Record<string, CellValue>) : data,
        catalog: tab.database ?? null,
        schema: tab.schema ?? null,
        sessionKey: tabId,
      });
    } catch (err) {
      ui.showToast(errorText(err) || 'Failed to insert row', 'error');
      throw err;
    }
    if (toCount(answer?.affectedRows) === 0) {
      ui.showToast('No row was inserted', 'warning');
    } else {
      // A tab without a total counts on its own as it runs; one with a total
      // keeps showing the old one until the new count arrives.
      const counted = tab.pagination?.total !== undefined;
      await run(tabId);
      if (counted) await countRows(tabId);
      ui.showToast('Row inserted successfully', 'success');
    }
    if (answer?.query) ctx.addTabMessage(tabId, answer.query);
  }

  return { updateCellValue, insertRow };
}
