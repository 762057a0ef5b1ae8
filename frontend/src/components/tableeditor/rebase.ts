// What the table editor does after a save that failed part of the way. DDL on
// MySQL and MariaDB cannot be rolled back, so an alter of several statements can
// stop after some of them ran: a column is already renamed, another not yet
// added. The editor then reads the table again and rebases its grid on what the
// server holds, so the next save sends only what is still missing instead of
// replaying statements that already ran (which fails for ever, e.g. with
// "Unknown column" for the old name of a renamed column).
//
// The grid keeps what the user typed; only each row's former name (the name the
// back end alters it by) is moved onto the server's columns.

import type { TableColumn, TableDefinition } from '@/types';
import { rowFromServer, type ColumnRow } from './model';

/**
 * Points every grid row at the server column it now stands for. `before` is the
 * snapshot definition the failed save started from, `server` what the server
 * holds now. Mutates the rows' `originalName` and their new/edited flags.
 *
 *  - a row whose former name the server still has stays as it is (its change, if
 *    any, did not run or ran completely and is compared again);
 *  - a row whose former name is gone but whose name the server has was renamed
 *    by the failed save: it is now known by that name;
 *  - an added row whose name the server has was added by the failed save, unless
 *    the old table had a column of that name too (then the server's column may
 *    be the old one whose drop did not run, and the row stays an addition, which
 *    is what the user asked for);
 *  - a row whose former name and name are both gone stands for no column: an
 *    addition.
 */
export function rebaseRows(rows: ColumnRow[], before: TableDefinition | null, server: TableDefinition): void {
  const onServer = new Set((server.columns ?? []).map((c) => c.name));
  const inOld = new Set((before?.columns ?? []).map((c) => c.name));
  for (const row of rows) {
    const former = row.originalName ?? null;
    if (former !== null && former !== '') {
      if (onServer.has(former)) continue;
      if (onServer.has(row.name)) {
        row.originalName = row.name;
      } else {
        row.originalName = undefined;
        row._isNew = true;
        row._isDirty = false;
      }
    } else if (onServer.has(row.name) && !inOld.has(row.name)) {
      row.originalName = row.name;
      row._isNew = false;
      row._isDirty = true;
    }
  }
}

/**
 * The snapshot rows of the server's definition. A type the grid spells in
 * another case (the editor shows types upper-cased) keeps the grid's spelling,
 * so a column nobody changed does not read as a type change.
 */
export function serverRows(server: TableDefinition, grid: readonly ColumnRow[]): ColumnRow[] {
  const byFormer = new Map<string, ColumnRow>();
  for (const r of grid) if (r.originalName) byFormer.set(r.originalName, r);
  return (server.columns ?? []).map((c: TableColumn) => {
    const row = rowFromServer(c, false);
    const g = byFormer.get(row.name);
    if (g && (g.dataType ?? '').toLowerCase() === row.dataType.toLowerCase()) row.dataType = g.dataType;
    return row;
  });
}

/** The names to read the table under after a failure: the one it had, then the one the save gave it. */
export function candidateNames(before: string | null | undefined, wanted: string): string[] {
  const out: string[] = [];
  for (const n of [before, wanted]) if (n && !out.includes(n)) out.push(n);
  return out;
}
