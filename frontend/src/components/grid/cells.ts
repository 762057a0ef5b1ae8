// The display and editing rules of the result grid, kept free of any component
// so that they can be tested on plain values: how a cell reads, what text an
// editor starts with, what value a commit produces and whether it changes
// anything, which rows of a long result are drawn, and the footer's texts.
//
// Cells are JSON values as the bridge parses them: integers beyond 2^53 are
// bigint. Every conversion here keeps them exact (String(bigint), a lossless
// JSON writer and reader), so a 64-bit key never turns into its neighbour.

import { stringify as losslessStringify } from 'lossless-json';
import { parseAnswer } from '@/bridge';
import type { QueryResult } from '@/types';
import { documentCellText, documentCommittedValue, documentStartingText } from './documentCells';

/** Height of one drawn row in pixels; the row styles keep to it exactly. */
export const ROW_HEIGHT = 26;
/** Rows drawn beyond the visible window, above and below. */
export const OVERSCAN = 12;
/** From this many rows on, only a window of rows is drawn. */
export const VIRTUAL_THRESHOLD = 500;
/** Viewport height assumed until the scroll container has been measured. */
export const DEFAULT_VIEWPORT = 600;

export type InputKind = 'email' | 'number' | 'text';

/** What the grid derives once per column from its type name. */
export interface ColumnInfo {
  name: string;
  /** The type name lower-cased; "" when the result has none for the column. */
  type: string;
  /** Shown as date and time (datetime and timestamp types). */
  dateTime: boolean;
  /** Edited with the date picker (any type naming a date). */
  dateLike: boolean;
  json: boolean;
  inputKind: InputKind;
  /** A field of a MongoDB result: each cell is read by its own kind (documentCells.ts). */
  documents?: boolean;
}

// The kinds a MongoDB result names its fields by (the kind of the field in the
// first document). A document, an array, an ObjectId or a date arrives as a JSON
// value or an Extended JSON wrapper and goes back the same way, so those cells
// are edited as JSON: a typed {"$oid": …} or {"$date": "2024-01-02T03:04:05Z"}
// stays an ObjectId or a date, where the SQL rules would send the text. A
// String field stays text whatever is typed, so "42" stays a string.
const DOCUMENT_JSON_KINDS = new Set(['objectid', 'document', 'array', 'datetime', 'boolean', 'null', 'bson']);
const DOCUMENT_NUMBER_KINDS = new Set(['int32', 'int64', 'double']);

/**
 * The column's rules from its type name; `documents` for the field kinds of a
 * MongoDB result (see DOCUMENT_JSON_KINDS), else the SQL type names.
 */
export function columnInfo(name: string, typeName: string | null | undefined, documents = false): ColumnInfo {
  const type = (typeName ?? '').toLowerCase();
  if (documents) {
    const inputKind: InputKind = DOCUMENT_NUMBER_KINDS.has(type) ? 'number' : 'text';
    return { name, type, dateTime: false, dateLike: false, json: DOCUMENT_JSON_KINDS.has(type), inputKind, documents: true };
  }
  const dateTime = type.includes('datetime') || type.includes('timestamp');
  const inputKind: InputKind = type.includes('email')
    ? 'email'
    : ['int', 'decimal', 'float', 'number'].some((k) => type.includes(k))
      ? 'number'
      : 'text';
  return { name, type, dateTime, dateLike: dateTime || type.includes('date'), json: type.includes('json'), inputKind };
}

export function columnsOf(result: Pick<QueryResult, 'columns' | 'columnTypes'>, documents = false): ColumnInfo[] {
  return (result.columns ?? []).map((name, i) => columnInfo(name, result.columnTypes?.[i], documents));
}

/** Compact JSON of any cell value, bigint digits kept exactly. */
export function jsonText(value: unknown, indent?: number): string {
  return losslessStringify(value, null, indent) ?? '';
}

/**
 * A date and time text in the form the grid shows and edits: "T" becomes a
 * blank, and a text with a date and a time part loses its fractional seconds and
 * its zone designator.
 */
export function normalizeDateText(text: string): string {
  let out = text.replace(/T/g, ' ');
  if (out.includes('-') && out.includes(':')) {
    for (const stop of ['.', '+', 'Z']) {
      const at = out.indexOf(stop);
      if (at >= 0) out = out.slice(0, at);
    }
    out = out.trim();
  }
  return out;
}

const two = (n: number) => String(n).padStart(2, '0');

/** A date in local time as "YYYY-MM-DD HH:MM:SS". */
export function localDateTime(d: Date): string {
  return (
    `${String(d.getFullYear()).padStart(4, '0')}-${two(d.getMonth() + 1)}-${two(d.getDate())} ` +
    `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`
  );
}

function parsedDate(value: unknown): Date | null {
  if (typeof value !== 'string' && typeof value !== 'number' && typeof value !== 'bigint') return null;
  const d = new Date(typeof value === 'bigint' ? Number(value) : value);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function isNullCell(value: unknown): boolean {
  return value === null || value === undefined;
}

/** The text a cell shows. */
export function cellText(value: unknown, col: Pick<ColumnInfo, 'dateTime' | 'documents'>): string {
  if (col.documents) return documentCellText(value);
  if (value === null || value === undefined) return 'NULL';
  if (col.dateTime) {
    if (typeof value === 'string' && value.includes('-') && value.includes(':')) return normalizeDateText(value);
    const d = parsedDate(value);
    if (d) return localDateTime(d);
  }
  if (typeof value === 'object') return jsonText(value);
  return String(value);
}

/** The text an editor of an existing cell starts with. */
export function startingText(value: unknown, col: Pick<ColumnInfo, 'dateLike' | 'documents'>): string {
  if (col.documents) return documentStartingText(value);
  if (value === null || value === undefined) return '';
  if (typeof value === 'object') return jsonText(value);
  if (col.dateLike) return normalizeDateText(String(value));
  return String(value);
}

const INTEGER = /^[+-]?\d+$/;
const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;

/**
 * The value of a number input's text. A text that is not a number stays text;
 * so does a number that a double would round (a DECIMAL(30,10), a long
 * fraction), which the database then reads exactly. Integers beyond 2^53 become
 * bigint.
 */
export function numberFromText(text: string): string | number | bigint {
  const t = text.trim();
  if (INTEGER.test(t)) {
    const n = Number(t);
    return Number.isSafeInteger(n) ? n : BigInt(t);
  }
  if (!DECIMAL.test(t)) return text;
  const n = Number(t);
  if (!Number.isFinite(n)) return text;
  const digits = t.replace(/e.*$/i, '').replace(/[^\d]/g, '').replace(/^0+/, '').replace(/0+$/, '');
  return digits.length <= 15 ? n : text;
}

/**
 * The value an editor's text commits to, by the column's kind; a document cell
 * given as `cell` by its own kind (it may throw `CellInputError`).
 */
export function committedValue(
  text: string,
  col: Pick<ColumnInfo, 'dateLike' | 'json' | 'inputKind'> & Partial<Pick<ColumnInfo, 'type' | 'documents'>>,
  cell?: { value: unknown },
): unknown {
  if (col.documents && cell) return documentCommittedValue(text, cell.value, col.type ?? '');
  if (col.dateLike) return text.replace('T', ' ');
  if (col.json && text !== '') {
    try {
      return parseAnswer(text);
    } catch {
      return text;
    }
  }
  if (col.inputKind === 'number') return numberFromText(text);
  return text;
}

/** A committed value written as text, as the unchanged-edit check compares it. */
export function valueAsText(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'object') return jsonText(value);
  return String(value);
}

/**
 * Whether a commit would change nothing: the text was left as it started, or
 * the value it reads as writes the same text (a JSON cell reformatted, a number
 * typed as "+5" where "5" stood).
 */
export function isUnchanged(editText: string, value: unknown, start: string): boolean {
  return editText === start || valueAsText(value) === start;
}

/** A result whose rows can be edited: it names its table and its key. */
export function isEditable(result: Pick<QueryResult, 'primaryKeys' | 'tableName'> | null | undefined): boolean {
  return !!result && Array.isArray(result.primaryKeys) && result.primaryKeys.length > 0 && !!result.tableName;
}

export interface RowWindow {
  start: number;
  end: number;
  topSpace: number;
  bottomSpace: number;
}

/**
 * The rows drawn for a scroll position: all below the threshold, else a window
 * of the rows in view and `overscan` rows above and below them.
 */
export function rowWindow(rowCount: number, scrollTop: number, viewportHeight: number, overscan = OVERSCAN): RowWindow {
  if (rowCount < VIRTUAL_THRESHOLD) return { start: 0, end: rowCount, topSpace: 0, bottomSpace: 0 };
  const start = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - overscan);
  const count = Math.ceil(viewportHeight / ROW_HEIGHT) + 2 * overscan;
  const end = Math.min(rowCount, start + count);
  return { start, end, topSpace: start * ROW_HEIGHT, bottomSpace: (rowCount - end) * ROW_HEIGHT };
}

/** Seconds with three decimals, from milliseconds (number or bigint). */
export function seconds3(ms: number | bigint): string {
  return (Number(ms) / 1000).toFixed(3);
}

/** A duration for the running-query line: "850 ms", "2.35 s", "1m 5.0s". */
export function timeText(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || Number.isNaN(ms)) return '';
  if (ms < 1000) return `${Math.round(ms)} ms`;
  if (ms < 60000) return `${(ms / 1000).toFixed(2)} s`;
  const minutes = Math.floor(ms / 60000);
  return `${minutes}m ${((ms - minutes * 60000) / 1000).toFixed(1)}s`;
}

/** Text of the detail area's text mode. */
export function detailText(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'object') return jsonText(value, 2);
  return String(value);
}

/** Content and language of the detail area's JSON mode. */
export function detailJson(value: unknown): { text: string; language: 'json' | 'text' } {
  if (value === null || value === undefined) return { text: 'null', language: 'json' };
  if (typeof value === 'string') {
    try {
      return { text: jsonText(parseAnswer(value), 2), language: 'json' };
    } catch {
      return { text: value, language: 'text' };
    }
  }
  return { text: jsonText(value, 2), language: 'json' };
}

/** A width for a column that stays put while the window of drawn rows moves. */
export function columnWidth(col: ColumnInfo, rows: readonly unknown[], sample = 100): number {
  let chars = col.name.length + col.type.length + 1;
  const n = Math.min(rows.length, sample);
  for (let i = 0; i < n; i++) {
    const row = rows[i] as Record<string, unknown> | null;
    const len = cellText(row?.[col.name], col).length;
    if (len > chars) chars = len;
  }
  return Math.min(360, Math.max(80, Math.round(chars * 7.5) + 24));
}
