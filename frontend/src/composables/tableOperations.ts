// What can be done to one table, apart from any view: the statement of each
// operation for the connection's kind, running it, the confirmation texts, and
// how a table list shows its cells. Used by the table lists (useTableActions)
// and by the sidebar's object menu, so both send the same statements.
//
// A table name reaches a statement only through the query store's
// getQualifiedName, which quotes it for the connection's dialect and doubles the
// quote character inside, so a name such as a`; DROP DATABASE x can never end
// the identifier. A name reaches a confirmation message (which the dialog shows
// as markup) only HTML-escaped, so a table called <img src=x onerror=...> is
// shown as that text.

import { engineOf } from '@/engines';
import { useConnectionsStore } from '@/stores/connections';
import { useQueryStore } from '@/stores/query';
import type { CellValue, DbType } from '@/types';
import { escapeHtml, html, joinMarkup, type Markup } from '@/utils/html';

export type TableRow = Record<string, CellValue>;
export type TableOperation = 'empty' | 'truncate' | 'drop';

const KB = 1024;
const MB = 1024 * 1024;
const DATE_COLUMN = /created|modified|updated/i;

/** The table name of a row ("" when it has none). */
export function rowName(row: TableRow | null | undefined): string {
  const v = row?.Name;
  return v === null || v === undefined ? '' : String(v);
}

/** A cell of a table list as text: sizes in B/KB/MB, time stamps in the locale's form. */
export function formatValue(column: string, value: unknown): string {
  if (value === null || value === undefined) return '';
  if (column === 'Data Length') {
    const v = Number(value);
    if (!Number.isNaN(v)) {
      if (v > MB) return `${(v / MB).toFixed(2)} MB`;
      if (v > KB) return `${(v / KB).toFixed(2)} KB`;
      return `${v} B`;
    }
  }
  if (DATE_COLUMN.test(column)) {
    const d = new Date(String(value));
    if (!Number.isNaN(d.getTime())) return d.toLocaleString();
  }
  if (typeof value === 'object') return JSON.stringify(value, (_k, v) => (typeof v === 'bigint' ? v.toString() : v));
  return String(value);
}

/** A row count with the locale's digit grouping; empty for null. */
export function formatCount(value: unknown): string {
  if (value === null || value === undefined || value === '') return '';
  if (typeof value === 'bigint') return value.toLocaleString();
  const n = Number(value);
  return Number.isNaN(n) ? String(value) : n.toLocaleString();
}

/**
 * The statement of an operation on one table, `qualified` being the already
 * quoted name. A kind without a TRUNCATE statement (engines.ts) empties the
 * table with a DELETE without a condition, so truncating works on every kind.
 */
export function tableStatement(op: TableOperation, qualified: string, dbType?: DbType | string | null): string {
  switch (op) {
    case 'empty':
      return `DELETE FROM ${qualified}`;
    case 'truncate':
      return engineOf(dbType).truncate === 'delete' ? `DELETE FROM ${qualified}` : `TRUNCATE TABLE ${qualified}`;
    case 'drop':
      return `DROP TABLE ${qualified}`;
  }
}

export interface ConfirmText {
  title: string;
  type: 'warning' | 'danger';
  /** Every name in it is escaped. */
  message: Markup;
}

const strongName = (text: Markup) => html`<strong class="confirm-name">${text}</strong>`;

/** The confirmation of an operation on the context row's table (the menu). */
export function singleConfirm(op: TableOperation, name: string): ConfirmText {
  const n = escapeHtml(name);
  switch (op) {
    case 'empty':
      return {
        title: 'Empty Table',
        type: 'warning',
        message: html`Are you sure you want to EMPTY table "${n}"? This will delete ALL rows.`,
      };
    case 'truncate':
      return { title: 'Truncate Table', type: 'warning', message: html`Are you sure you want to TRUNCATE table "${n}"?` };
    case 'drop':
      return {
        title: 'Drop Table',
        type: 'danger',
        message: html`Are you sure you want to DROP table ${strongName(n)}? THIS CANNOT BE UNDONE.`,
      };
  }
}

/** The confirmation of an operation on the selected tables (the toolbar). */
export function selectionConfirm(op: TableOperation, names: string[]): ConfirmText {
  const several = names.length !== 1;
  const s = several ? html`${names.length} tables` : html`"${escapeHtml(names[0])}"`;
  switch (op) {
    case 'empty':
      return { title: 'Empty Tables', type: 'warning', message: html`Delete ALL rows from ${s}?` };
    case 'truncate':
      return { title: 'Truncate Tables', type: 'warning', message: html`Truncate ${s}?` };
    case 'drop': {
      const d = several
        ? html`${strongName(html`${names.length} tables`)}<br><span class="confirm-name-list">${joinMarkup(names.map(escapeHtml), ', ')}</span>`
        : strongName(escapeHtml(names[0]));
      return { title: 'Drop Tables', type: 'danger', message: html`Drop ${d}? THIS CANNOT BE UNDONE.` };
    }
  }
}

export const PAST: Record<TableOperation, string> = { empty: 'emptied', truncate: 'truncated', drop: 'dropped' };

/** Where a table operation runs: the table, its connection and, for a list, the list tab's session. */
export interface TableTarget {
  connectionId: string;
  name: string;
  catalog?: string | null;
  schema?: string | null;
  /** The id of the tab whose server session runs it; none for the connection's shared session. */
  sessionKey?: string;
}

/**
 * Runs one operation on one table with the statement of the connection's kind
 * (see tableStatement). The query store shows a failure in a toast; resolves
 * false then, true when the statement ran. Never rejects.
 */
export async function runTableOperation(op: TableOperation, target: TableTarget, successText?: string): Promise<boolean> {
  const query = useQueryStore();
  const dbType = useConnectionsStore().connections.find((c) => c.id === target.connectionId)?.dbType;
  const qualified = query.getQualifiedName(target.connectionId, target.name, target.catalog, target.schema);
  try {
    await query.executeRawQuery(target.connectionId, tableStatement(op, qualified, dbType), successText, null, null, target.sessionKey);
    return true;
  } catch {
    return false;
  }
}
