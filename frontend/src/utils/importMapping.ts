// How the import window turns a file preview into a column mapping: the key a
// file column is known by, the guessed type of its column, the name a new
// table's column or a sheet's table gets, and the table names of a table list.
// Pure functions, so the rules are tested without a window.

import type { FilePreview, QueryResult, TableColumn } from '@/types';

/** The types offered for a new column; any other text may be typed. */
export const TYPE_SUGGESTIONS = ['TEXT', 'INTEGER', 'REAL', 'BLOB', 'VARCHAR(255)', 'INT', 'DECIMAL', 'BOOLEAN', 'TIMESTAMP'];

/** The key of a file column: its header text, or its position without header row. */
export function sourceKey(header: string, index: number, hasHeader: boolean): string {
  return hasHeader ? header : String(index);
}

/** A name with every UTF-16 unit but A–Z, a–z, 0–9 and "_" made "_". */
export function safeColumnName(header: string): string {
  return header.replace(/[^A-Za-z0-9_]/g, '_');
}

/** The name without regard to ASCII case, as SQLite and MySQL compare column names. */
function columnKey(name: string): string {
  return name.replace(/[A-Z]/g, (c) => c.toLowerCase());
}

/** Whether two column names name one column (ASCII case aside). */
export function sameColumn(a: string, b: string): boolean {
  return columnKey(a) === columnKey(b);
}

/**
 * Each name, or, when an earlier one is the same (ASCII case aside), with the
 * first free suffix "_2", "_3", …: headers that clean to one safe name ("a b",
 * "a_b") still get a column each, so no value is lost.
 */
export function distinctNames(names: string[]): string[] {
  const taken = new Set<string>();
  return names.map((base) => {
    let name = base;
    for (let k = 2; taken.has(columnKey(name)); k++) name = `${base}_${k}`;
    taken.add(columnKey(name));
    return name;
  });
}

/**
 * The target columns named by more than one source column, as the first of
 * them names it (ASCII case aside; "" ignores a column): the back end refuses
 * such a mapping, since one column cannot hold two values.
 */
export function sharedTargets(mappings: Record<string, string>): string[] {
  const first = new Map<string, string>();
  const shared = new Set<string>();
  for (const target of Object.values(mappings)) {
    if (!target) continue;
    const key = columnKey(target);
    const seen = first.get(key);
    if (seen === undefined) first.set(key, target);
    else shared.add(seen);
  }
  return [...shared];
}

/** The table proposed for a sheet: its safe name in lower case. */
export function sheetTableName(sheet: string): string {
  return safeColumnName(sheet).toLowerCase();
}

const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;
const RADIX = /^0(x[0-9a-fA-F]+|o[0-7]+|b[01]+)$/;
const INFINITY = /^[+-]?(inf|infinity)$/i;

/** Whether a sample text reads as a number (decimal, 0x/0o/0b integer, Infinity). */
export function isNumberText(text: string): boolean {
  const t = text.trim();
  return t !== '' && (DECIMAL.test(t) || RADIX.test(t) || INFINITY.test(t));
}

const WHOLE = /^[+-]?(0|[1-9]\d*)$/;

/**
 * Whether an INT column of every engine holds the sample as written: a
 * whole number in 32 bits, without leading zeros (an INT keeps "7" of
 * "007"), fraction, exponent or radix prefix.
 */
function fitsInt(text: string): boolean {
  if (!WHOLE.test(text)) return false;
  const n = Number(text);
  return n >= -2147483648 && n <= 2147483647;
}

/**
 * The type guessed for a new column: "INT" for a column headed "id" (any
 * case) whose samples are all empty or whole numbers an INT holds as
 * written, given at least one row; "TEXT" for every other column, which
 * keeps any sample unchanged.
 */
export function guessType(header: string, index: number, rows: string[][]): string {
  if (header.toLowerCase() !== 'id' || rows.length === 0) return 'TEXT';
  const allWhole = rows.every((r) => {
    const v = r[index];
    return v === undefined || v === '' || fitsInt(v);
  });
  return allWhole ? 'INT' : 'TEXT';
}

export interface Mapping {
  /** Source key to target column; "" ignores the column. */
  mappings: Record<string, string>;
  /** Source key to column type. */
  types: Record<string, string>;
}

/**
 * The mapping of a fresh preview. Into an existing table a column goes to
 * the table column of the same name (any case) and takes its type, or is
 * ignored, as it is when that column is generated (the server computes its
 * values and refuses any other); into a new table it goes to its safe
 * name, made distinct from the names before it, with the guessed type.
 */
export function mappingFor(preview: FilePreview, hasHeader: boolean, targetColumns: TableColumn[] | null): Mapping {
  const mappings: Record<string, string> = {};
  const types: Record<string, string> = {};
  const newNames = distinctNames(preview.columns.map(safeColumnName));
  preview.columns.forEach((header, i) => {
    const key = sourceKey(header, i, hasHeader);
    const guessed = guessType(header, i, preview.rows);
    if (targetColumns) {
      const col = targetColumns.find((c) => c.name.toLowerCase() === header.toLowerCase());
      mappings[key] = col && col.generationExpression == null ? col.name : '';
      types[key] = col ? col.dataType : guessed;
    } else {
      mappings[key] = newNames[i];
      types[key] = guessed;
    }
  });
  return { mappings, types };
}

/**
 * The sheet-to-table map for a workbook's sheets, in sheet order: a sheet
 * already mapped keeps its table, a new one gets its proposed name.
 */
export function sheetTablesFor(sheets: string[], previous: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const s of sheets) out[s] = Object.prototype.hasOwnProperty.call(previous, s) ? previous[s] : sheetTableName(s);
  return out;
}

function textOf(v: unknown): string {
  if (v === null || v === undefined) return '';
  return typeof v === 'string' ? v : String(v);
}

/** The table names of a `get_table_list` answer, in its order, empty ones dropped. */
export function tableNamesOf(result: QueryResult): string[] {
  const names: string[] = [];
  for (const row of result.rows ?? []) {
    if (!row || typeof row !== 'object') continue;
    const r = row as Record<string, unknown>;
    const first = Object.values(r)[0];
    const name = textOf(r.Name) || textOf(r.name) || textOf(first);
    if (name) names.push(name);
  }
  return names;
}

/** Rows handled as a whole percent of the total: 0 while the total is unknown. */
export function percentOf(current: number, total: number): number {
  return total > 0 ? Math.round((current / total) * 100) : 0;
}
