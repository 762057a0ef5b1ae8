// The statement that reads one page of a table's rows, for every SQL dialect.
//
// PostgreSQL and SQL Server hand out a table's rows in no fixed order: an
// updated row moves to wherever its new version is stored, so pages read
// without ORDER BY can repeat rows of another page or skip some. Their pages
// are read in the order of the table's primary key, or, for a table without
// one, of every column that can be compared (rows equal in all of them are
// interchangeable, so no row is lost). MySQL's InnoDB and SQLite read a table
// in its key order, and MongoDB's driver reads the plain page statement itself,
// so theirs stays LIMIT … OFFSET … without an order.

import { engineOf, type PagingRules } from '@/engines';
import type { DbType, TableColumn } from '@/types';
import { quoteIdentifierFor } from './sql';

function rulesOf(dbType: DbType | null | undefined): PagingRules {
  return engineOf(dbType).paging;
}

/** Whether pages of the dialect are read in an order that needs the table's columns. */
export function pagesNeedOrder(dbType: DbType | null | undefined): boolean {
  return rulesOf(dbType).ordered;
}

/** The base name of a column type: lower case, without its size and array brackets. */
function baseType(dataType: string): string {
  return dataType
    .toLowerCase()
    .replace(/\(.*$/, '')
    .replace(/(\[\])+$/, '')
    .trim();
}

/**
 * The columns a page of the table is ordered by: its primary key's, else every
 * column the server can compare; none for a dialect that keeps its own order.
 */
export function pageOrderOf(dbType: DbType | null | undefined, columns: readonly TableColumn[]): string[] {
  const rules = rulesOf(dbType);
  if (!rules.ordered) return [];
  const keys = columns.filter((c) => c.isPrimaryKey);
  if (keys.length > 0) return keys.map((c) => c.name);
  return columns.filter((c) => !rules.unorderable.includes(baseType(c.dataType ?? ''))).map((c) => c.name);
}

/**
 * The statement of one page: `size` rows of `target` (a quoted, qualified name)
 * from row `offset` on, ordered by the `order` columns (names, quoted here).
 */
export function pageStatement(
  dbType: DbType | null | undefined,
  target: string,
  order: readonly string[],
  size: number,
  offset: number,
): string {
  const orderBy = order.length > 0 ? ` ORDER BY ${order.map((c) => quoteIdentifierFor(dbType, c)).join(', ')}` : '';
  if (rulesOf(dbType).syntax === 'offsetFetch') {
    // The OFFSET form needs an ORDER BY, even when there is nothing to order by.
    return `SELECT * FROM ${target}${orderBy || ' ORDER BY (SELECT NULL)'} OFFSET ${offset} ROWS FETCH NEXT ${size} ROWS ONLY`;
  }
  return `SELECT * FROM ${target}${orderBy} LIMIT ${size} OFFSET ${offset}`;
}
