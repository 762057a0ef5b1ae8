// Recognition of columns that hold Unix times and the conversion snippet the SQL
// help panel offers for them. A column whose type is already a date or time type
// never counts, whatever its name says; otherwise its name or comment must carry
// one of the markers below. The snippet treats the value as milliseconds when the
// comment or name says so, and as seconds otherwise.

import type { DbType, TableColumn } from '@/types';
import { escapeSnippetText } from '@/sql/helpCatalog';

const EPOCH_MARKERS = ['stamp', 'epoch', 'unix', 'millis', 'mili', 'created_at', 'updated_at', 'time_int', 'date_int'];

type EpochColumn = Pick<TableColumn, 'name' | 'dataType' | 'comment'>;

/** Whether the column looks like a number of seconds or milliseconds since 1970. */
export function isEpochLikeColumn(column: EpochColumn): boolean {
  const type = (column.dataType ?? '').toLowerCase();
  if (type.includes('date') || type.includes('time')) return false;
  const name = (column.name ?? '').toLowerCase();
  const comment = (column.comment ?? '').toLowerCase();
  return EPOCH_MARKERS.some((m) => name.includes(m) || comment.includes(m));
}

/** Whether the epoch column counts milliseconds rather than seconds. */
export function isMillisecondColumn(column: EpochColumn): boolean {
  const name = (column.name ?? '').toLowerCase();
  const comment = (column.comment ?? '').toLowerCase();
  return ['ms', 'millis', 'mili'].some((m) => comment.includes(m)) || ['ms', 'millis'].some((m) => name.includes(m));
}

const ORACLE_EPOCH = "TO_TIMESTAMP('1970-01-01 00:00:00','YYYY-MM-DD HH24:MI:SS')";

// Each dialect's conversion of the tab stop `stop` (seconds, or milliseconds
// when `ms`); `name` is the column's own name.
const CONVERSIONS: Partial<Record<DbType, (stop: string, ms: boolean, name: string) => string>> = {
  postgreSQL: (stop, ms) => (ms ? `TO_TIMESTAMP(${stop} / 1000.0)` : `TO_TIMESTAMP(${stop})`),
  mySQL: (stop, ms) => (ms ? `FROM_UNIXTIME(${stop} / 1000)` : `FROM_UNIXTIME(${stop})`),
  sqlite: (stop, ms) => (ms ? `DATETIME(${stop} / 1000, 'unixepoch')` : `DATETIME(${stop}, 'unixepoch')`),
  // DATEADD takes an int: today's milliseconds since 1970 overflow it, so the
  // seconds are added first and only the remaining milliseconds after them.
  sqlServer: (stop, ms) =>
    ms ? `DATEADD(millisecond, ${stop} % 1000, DATEADD(second, ${stop} / 1000, '1970-01-01'))` : `DATEADD(second, ${stop}, '1970-01-01')`,
  oracle: (stop, ms) =>
    ms ? `${ORACLE_EPOCH} + NUMTODSINTERVAL(${stop} / 1000, 'SECOND')` : `${ORACLE_EPOCH} + NUMTODSINTERVAL(${stop}, 'SECOND')`,
  // No tab stop here; the "$" of the operator and of the field reference are
  // escaped so that the snippet mechanism keeps them.
  mongoDB: (_stop, _ms, name) => ['{', '  \\$toDate: "\\$' + escapeSnippetText(name) + '"', '}'].join('\n'),
};

/**
 * The snippet that converts the column to a date and time in `dialect`; tab stop 1
 * holds the column name. The name is escaped for the snippet syntax, so a name
 * with "$" or "}" is inserted as stored instead of breaking the tab stop.
 */
export function buildEpochConvertSnippet(column: EpochColumn, dialect: string): string {
  const stop = '${1:' + escapeSnippetText(column.name) + '}';
  const convert = Object.prototype.hasOwnProperty.call(CONVERSIONS, dialect) ? CONVERSIONS[dialect as DbType] : undefined;
  return convert ? convert(stop, isMillisecondColumn(column), column.name) : stop;
}
