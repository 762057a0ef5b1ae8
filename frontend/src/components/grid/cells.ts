// The display and editing rules of the result grid, kept free of any component
// so that they can be tested on plain values: how a cell reads, what text an
// editor starts with, what value a commit produces and whether it changes
// anything, which rows of a long result are drawn, and the footer's texts.
//
// Cells are JSON values as the bridge parses them: integers beyond 2^53 are
// bigint. Every conversion here keeps them exact (String(bigint), a lossless
// JSON writer and reader), so a 64-bit key never turns into its neighbour.
//
// A cell shows what the database holds: a date-time text keeps its fraction and
// its zone (only the "T" between date and time becomes a blank) and never goes
// through the page's Date, -0 keeps its sign, NaN and the infinities come as
// the drivers' words, and a JSON column's text is shown as the server wrote it.
// A null cell reads "NULL"; a key the row lacks (a document without that field)
// is an empty cell of its own kind. An edit commits what was typed: a JSON text
// as that text, once it is checked to be JSON; a text that is not what its
// column takes gets an error (`editError`) instead of a silent write.

import { parse as losslessParse, stringify as losslessStringify } from 'lossless-json';
import { parseAnswer } from '@/bridge';
import type { QueryResult } from '@/types';
import { jsonText, numberText, valueAsText } from '@/utils/cellValue';
import { CellInputError, documentCellText, documentCommittedValue, documentStartingText } from './documentCells';

export { jsonText, valueAsText };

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
  /** A date text commits as typed: the engine keeps dates as plain texts (SQLite), so the text is the value. */
  datesAsTyped?: boolean;
}

// The kinds a MongoDB result names its fields by (the kind of the field in the
// first document). A document, an array, an ObjectId or a date arrives as a JSON
// value or an Extended JSON wrapper and goes back the same way, so those cells
// are edited as JSON: a typed {"$oid": …} or {"$date": "2024-01-02T03:04:05Z"}
// stays an ObjectId or a date, where the SQL rules would send the text. A
// String field stays text whatever is typed, so "42" stays a string.
const DOCUMENT_JSON_KINDS = new Set(['objectid', 'document', 'array', 'datetime', 'boolean', 'null', 'bson']);
const DOCUMENT_NUMBER_KINDS = new Set(['int32', 'int64', 'double']);

/** What the engine of a result tells the grid's column rules. */
export interface ColumnRules {
  /** The field kinds of a MongoDB result (see DOCUMENT_JSON_KINDS), not SQL type names. */
  documents?: boolean;
  /** Dates are plain texts: a date text commits as typed (`ColumnInfo.datesAsTyped`). */
  datesAsTyped?: boolean;
}

/**
 * The column's rules from its type name; `documents` for the field kinds of a
 * MongoDB result (see DOCUMENT_JSON_KINDS), else the SQL type names.
 */
export function columnInfo(name: string, typeName: string | null | undefined, documents = false, datesAsTyped = false): ColumnInfo {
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
  const dateLike = dateTime || type.includes('date');
  // An array of documents (json[], jsonb[]) takes the array's own literal.
  const json = type.includes('json') && !type.endsWith('[]');
  return { name, type, dateTime, dateLike, json, inputKind, ...(datesAsTyped && { datesAsTyped }) };
}

/** The columns of a result by `rules` (a boolean: only `documents`, as before). */
export function columnsOf(result: Pick<QueryResult, 'columns' | 'columnTypes'>, rules: boolean | ColumnRules = false): ColumnInfo[] {
  const { documents = false, datesAsTyped = false } = typeof rules === 'boolean' ? { documents: rules } : rules;
  return (result.columns ?? []).map((name, i) => columnInfo(name, result.columnTypes?.[i], documents, datesAsTyped));
}

// A date joined to its time by "T" (ISO 8601), e.g. 2024-03-05T10:20:30.5+05:30.
const DATE_T_TIME = /^([+-]?\d{4,}-\d{2}-\d{2})T(?=\d{2}:\d{2})/;

/**
 * A date and time text in the form the grid shows and edits: the text whole
 * (fractional seconds, offset, zone and era kept), with the "T" between the
 * date and the time written as a blank. Nothing else changes.
 */
export function normalizeDateText(text: string): string {
  return text.replace(DATE_T_TIME, '$1 ');
}

/** A null cell: SQL NULL, or JSON null. */
export function isNullCell(value: unknown): boolean {
  return value === null;
}

/** A cell whose key the row lacks: a document without that field. */
export function isAbsentCell(value: unknown): boolean {
  return value === undefined;
}

/** The text a cell shows. */
export function cellText(value: unknown, col: Pick<ColumnInfo, 'dateTime' | 'documents'>): string {
  if (col.documents) return documentCellText(value);
  if (value === undefined) return '';
  if (value === null) return 'NULL';
  if (typeof value === 'string') return col.dateTime ? normalizeDateText(value) : value;
  if (typeof value === 'object') return jsonText(value);
  return numberText(value);
}

/** The text an editor of an existing cell starts with. */
export function startingText(value: unknown, col: Pick<ColumnInfo, 'dateLike' | 'documents'>): string {
  if (col.documents) return documentStartingText(value);
  if (value === null || value === undefined) return '';
  if (typeof value === 'object') return jsonText(value);
  if (typeof value === 'string' && col.dateLike) return normalizeDateText(value);
  return numberText(value);
}

const INTEGER = /^[+-]?\d+$/;
const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;
// The words the servers write for the values a float has beyond the numbers.
const FLOAT_WORD = /^([+-]?(infinity|inf)|nan)$/i;
// The type names of plain numbers, lower-cased, with their size and sign, and
// what such a column holds. Other types that name "int" (interval, point,
// int4range, int4[]) or money (written with its currency sign) take texts that
// are no numbers.
const NUMBER_TYPE =
  /^((tiny|small|medium|big)?int(eger)?[248]?|dec(imal)?|numeric|number|float[48]?|double( precision)?|real)(\s*\(\s*\d+(\s*,\s*\d+)?\s*\))?(\s+(un)?signed)?(\s+zerofill)?$/;
function numbersHeld(type: string): string | null {
  const m = NUMBER_TYPE.exec(type);
  if (!m) return null;
  if (/int/.test(m[1])) return 'integers';
  if (/^(float|double|real)/.test(m[1])) return 'floating-point numbers';
  return 'decimal numbers';
}

/**
 * The value of a number input's text. A text that is not a number stays text;
 * so does a number that a double would round (a DECIMAL(30,10), a long
 * fraction) or whose sign JSON would drop (-0), which the database then reads
 * exactly. Integers beyond 2^53 become bigint.
 */
export function numberFromText(text: string): string | number | bigint {
  const t = text.trim();
  if (INTEGER.test(t)) {
    const n = Number(t);
    if (Object.is(n, -0)) return t;
    return Number.isSafeInteger(n) ? n : BigInt(t);
  }
  if (!DECIMAL.test(t)) return text;
  const n = Number(t);
  if (!Number.isFinite(n) || Object.is(n, -0)) return text;
  const digits = t.replace(/e.*$/i, '').replace(/[^\d]/g, '').replace(/^0+/, '').replace(/0+$/, '');
  return digits.length <= 15 ? n : text;
}

type EditedColumn = Pick<ColumnInfo, 'name' | 'dateLike' | 'json' | 'inputKind'> &
  Partial<Pick<ColumnInfo, 'type' | 'documents' | 'datesAsTyped'>>;

/** A cell that holds a number (a bigint beyond 2^53). */
function isNumberCell(value: unknown): boolean {
  return typeof value === 'number' || typeof value === 'bigint';
}

/**
 * The value an editor's text commits to, by the column's kind; a document cell
 * given as `cell` by its own kind. A JSON column takes the typed text itself
 * (the driver binds it as the document), so its numbers, keys and layout stay
 * as typed; a MongoDB field of a JSON kind without a cell (a new row) takes the
 * parsed value. Throws `CellInputError` for a text the column cannot take
 * (`editError`), so a grid commits a text only when it is unchanged or valid.
 */
export function committedValue(text: string, col: EditedColumn, cell?: { value: unknown }): unknown {
  if (col.documents && cell) return documentCommittedValue(text, cell.value, col.type ?? '');
  const error = editError(text, col);
  if (error) throw new CellInputError(error);
  if (col.dateLike) return col.datesAsTyped ? text : normalizeDateText(text);
  if (col.json && col.documents && text !== '') {
    try {
      return parseAnswer(text);
    } catch {
      return text;
    }
  }
  if (col.json) return text;
  if (col.inputKind === 'number') return numberFromText(text);
  // A column whose type the result does not name (a SQLite column declared
  // without one) holds each value as it was given: a number typed over a
  // number stays a number, as the database's own client given 43 stores an
  // integer, and any other text stays text.
  if (!col.type || col.type === 'null') return isNumberCell(cell?.value) ? numberFromText(text) : text;
  return text;
}

/** Whether a number column can take `text`: a number, or a float's NaN or infinity. */
export function isNumberText(text: string): boolean {
  const t = text.trim();
  return DECIMAL.test(t) || FLOAT_WORD.test(t);
}

/**
 * Why an editor's text cannot be committed to its column, or null when it can:
 * a JSON column's text must be JSON, a number column's (an integer, decimal or
 * float type) a number. The empty text is always taken (a new row leaves such a
 * cell out).
 */
export function editError(text: string, col: EditedColumn): string | null {
  if (col.documents || text.trim() === '') return null;
  if (col.json) {
    try {
      JSON.parse(text);
    } catch (err) {
      return `Column \`${col.name}\` holds JSON: the text is not valid JSON (${err instanceof Error ? err.message : String(err)})`;
    }
    return null;
  }
  const held = numbersHeld(col.type ?? '');
  if (held && !isNumberText(text)) return `Column \`${col.name}\` holds ${held}: "${text}" is not a number`;
  return null;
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
  return numberText(value);
}

/**
 * Content and language of the detail area's JSON mode. A JSON text is indented
 * with every number as written (1.0, 2e400, 20 digits); one that does not parse
 * that way (a duplicate key, say) is shown unchanged as text.
 */
export function detailJson(value: unknown): { text: string; language: 'json' | 'text' } {
  if (value === null || value === undefined) return { text: 'null', language: 'json' };
  if (typeof value === 'string') {
    try {
      return { text: losslessStringify(losslessParse(value), null, 2) ?? value, language: 'json' };
    } catch {
      return { text: value, language: 'text' };
    }
  }
  return { text: jsonText(value, 2), language: 'json' };
}

/** Width of the date picker's button beside a date-like cell's editor (CellEditor). */
export const DATE_PICKER_WIDTH = 24;

/** A width for a column that stays put while the window of drawn rows moves. */
export function columnWidth(col: ColumnInfo, rows: readonly unknown[], sample = 100): number {
  let chars = col.name.length + col.type.length + 1;
  const n = Math.min(rows.length, sample);
  for (let i = 0; i < n; i++) {
    const row = rows[i] as Record<string, unknown> | null;
    const len = cellText(row?.[col.name], col).length;
    if (len > chars) chars = len;
  }
  // A date-like cell's editor also holds the date picker's button.
  const picker = col.dateLike ? DATE_PICKER_WIDTH : 0;
  return Math.min(360 + picker, Math.max(80, Math.round(chars * 7.5) + 24 + picker));
}
