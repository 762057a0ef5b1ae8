// The table editor's model without any view: the column rows with their editor
// flags, the definition the editor sends, the snapshot that decides whether the
// tab is dirty, and the rules of a type change. Kept apart from the components so
// that the rules can be tested without mounting anything.
//
// The snapshot holds only the definition fields of each row, in a fixed key
// order, so a row flag (an open type menu, the "edited" tint) never makes the tab
// dirty, and two states that show the same content compare equal.
//
// A row read from the server keeps the name it was loaded with (`originalName`)
// through renames and moves; a row added in the editor has none, and a column
// deleted and added again is such a new row. The back end renames a column only
// by that name, so it takes part in the dirty check: deleting a column and adding
// one of the same name and type is a change (a save drops the old column's data).

import type { TableColumn, TableDefinition } from '@/types';
import { escapeHtml, html, type Markup } from '@/utils/html';

/** A row of the column grid: a column plus the flags only the editor uses. */
export interface ColumnRow extends TableColumn {
  /** Added in this editor; drawn green. */
  _isNew?: boolean;
  /** An existing row that was edited; drawn amber. */
  _isDirty?: boolean;
  /** The type suggestions of the row are open. */
  showTypeMenu?: boolean;
}

/** What the editor compares and sends besides the rows. */
export interface EditedTable {
  name: string;
  columns: ColumnRow[];
  catalog: string | null;
  schema: string | null;
}

export const TYPE_SUGGESTIONS: readonly string[] = [
  'INT',
  'BIGINT',
  'VARCHAR',
  'TEXT',
  'BOOLEAN',
  'TIMESTAMP',
  'DATE',
  'CHAR',
  'DECIMAL',
  'FLOAT',
  'DOUBLE',
  'JSON',
  'BLOB',
  'SERIAL',
  'BIGSERIAL',
];

const DEFAULT_LENGTHS: Record<string, string> = { VARCHAR: '255', CHAR: '255', DECIMAL: '10,2' };
const SERIAL_TYPES = new Set(['SERIAL', 'BIGSERIAL']);

/** Grid column widths in pixels, keyed by grid column; each header's label fits its width. */
export const DEFAULT_WIDTHS = {
  // Together they fit the editor beside the sidebar in a 1400-pixel window, so
  // the last column (the row actions) is in view without scrolling.
  drag: 40,
  name: 200,
  type: 120,
  length: 70,
  nullable: 76,
  pk: 44,
  ai: 44,
  default: 110,
  collation: 140,
  comment: 160,
  actions: 80,
} as const;
export type GridColumnKey = keyof typeof DEFAULT_WIDTHS;
export const MIN_WIDTH = 40;

/** The suggestions whose lower-case form contains the field's lower-case text. */
export function filterTypes(text: string | null | undefined): string[] {
  const needle = (text ?? '').toLowerCase();
  return TYPE_SUGGESTIONS.filter((t) => t.toLowerCase().includes(needle));
}

/**
 * Applies what a committed type implies: the default length of the type (none for
 * every type without one), and for the serial types a primary key with auto
 * increment. The type text itself stays as typed.
 */
export function applyTypeChange(row: ColumnRow): void {
  const type = (row.dataType ?? '').trim().toUpperCase();
  row.length = DEFAULT_LENGTHS[type] ?? null;
  if (SERIAL_TYPES.has(type)) {
    row.isAutoIncrement = true;
    row.isPrimaryKey = true;
  }
}

/** Marks an existing row as edited; a new row stays new. */
export function markEdited(row: ColumnRow): void {
  if (!row._isNew) row._isDirty = true;
}

/** The first row of a new table. */
export function idColumn(): ColumnRow {
  return {
    name: 'id',
    dataType: 'INT',
    length: null,
    isNullable: false,
    isPrimaryKey: true,
    isAutoIncrement: true,
    defaultValue: null,
    comment: null,
    collation: null,
    _isNew: true,
  };
}

/** The row "Add Column" appends to a grid of `count` rows. */
export function newColumn(count: number): ColumnRow {
  return {
    name: `column_${count + 1}`,
    dataType: 'VARCHAR',
    length: '255',
    isNullable: true,
    isPrimaryKey: false,
    isAutoIncrement: false,
    defaultValue: null,
    comment: null,
    collation: null,
    _isNew: true,
  };
}

function optionalText(v: unknown): string | null {
  if (v === null || v === undefined) return null;
  const s = typeof v === 'string' ? v : String(v);
  return s;
}

/** A length as text; an empty or absent one is none. */
export function lengthText(v: unknown): string | null {
  const s = optionalText(v);
  return s === null || s === '' ? null : s;
}

/**
 * What the grid does not show but a save must send back as read: a generated
 * column's expression and an identity column's kind. A column without them has
 * neither key, so the definitions of other databases stay as they were.
 */
function serverOnlyFields(c: TableColumn): Pick<TableColumn, 'generationExpression' | 'identityGeneration'> {
  const out: Pick<TableColumn, 'generationExpression' | 'identityGeneration'> = {};
  if (c.generationExpression != null) out.generationExpression = optionalText(c.generationExpression);
  if (c.identityGeneration != null) out.identityGeneration = optionalText(c.identityGeneration);
  return out;
}

/**
 * A column as read from the server, as a grid row. `upperCaseType` is set when a
 * table is opened (the grid then shows "INT", not "int"); the reload after a save
 * keeps the type as the server gives it.
 */
export function rowFromServer(c: TableColumn, upperCaseType: boolean): ColumnRow {
  const type = c.dataType ?? '';
  return {
    name: c.name ?? '',
    dataType: upperCaseType ? type.toUpperCase() : type,
    length: lengthText(c.length),
    isNullable: !!c.isNullable,
    isPrimaryKey: !!c.isPrimaryKey,
    isAutoIncrement: !!c.isAutoIncrement,
    defaultValue: optionalText(c.defaultValue),
    comment: optionalText(c.comment),
    collation: optionalText(c.collation),
    originalName: c.name ?? '',
    ...serverOnlyFields(c),
  };
}

/** The definition fields of a row, in a fixed order; `originalName` is null for a new column. */
export function columnFields(c: TableColumn): TableColumn {
  return {
    name: c.name ?? '',
    dataType: c.dataType ?? '',
    length: optionalText(c.length),
    isNullable: !!c.isNullable,
    isPrimaryKey: !!c.isPrimaryKey,
    isAutoIncrement: !!c.isAutoIncrement,
    defaultValue: optionalText(c.defaultValue),
    comment: optionalText(c.comment),
    collation: optionalText(c.collation),
    originalName: optionalText(c.originalName),
    ...serverOnlyFields(c),
  };
}

/**
 * The state as the server holds it once it was saved: the same rows, each
 * loaded under the name it has now (renamed and added columns included).
 */
export function loadedAs(t: EditedTable): EditedTable {
  return { ...t, columns: t.columns.map((c) => ({ ...c, originalName: c.name ?? '' })) };
}

/** The snapshot text of a state: what "last loaded or saved" is compared with. */
export function snapshotOf(t: EditedTable): string {
  return JSON.stringify({
    name: t.name,
    columns: t.columns.map(columnFields),
    catalog: t.catalog ?? null,
    schema: t.schema ?? null,
  });
}

// A text field shows none and the empty text alike; for the dirty check they are
// the same content (typing into an empty default and clearing it again leaves
// the tab clean). The definition sent keeps the text the field holds.
function comparable(t: EditedTable | TableDefinition): string {
  const blank = (v: string | null | undefined) => (v === '' || v === undefined ? null : v);
  return JSON.stringify({
    name: t.name,
    columns: (t.columns ?? []).map((c) => {
      const f = columnFields(c);
      return {
        ...f,
        length: blank(f.length),
        defaultValue: blank(f.defaultValue),
        comment: blank(f.comment),
        collation: blank(f.collation),
      };
    }),
    catalog: t.catalog ?? null,
    schema: t.schema ?? null,
  });
}

/** Whether the state differs from the snapshot; never before a snapshot exists. */
export function differsFromSnapshot(t: EditedTable, snapshot: string): boolean {
  if (!snapshot) return false;
  let saved: TableDefinition;
  try {
    saved = JSON.parse(snapshot) as TableDefinition;
  } catch {
    return false;
  }
  return comparable(t) !== comparable(saved);
}

/** The definition sent to the commands; the table comment is always none. */
export function definitionOf(t: EditedTable): TableDefinition {
  return { name: t.name, columns: t.columns, catalog: t.catalog ?? null, schema: t.schema ?? null, comment: null };
}

/** The old definition of an alter: the snapshot, read back. */
export function snapshotDefinition(snapshot: string): TableDefinition {
  if (!snapshot) throw new Error('The table definition has not been loaded, so there is nothing to alter. Reopen the table and try again.');
  const parsed = JSON.parse(snapshot) as TableDefinition;
  return { ...parsed, comment: null };
}

/**
 * Whether the row at `index` may swap with its neighbour at `index + delta`.
 * With `placesFixed` (a table on a server that cannot place or move a column)
 * the table's own columns keep their places, and the added ones, which follow
 * them, move only among themselves: the grid then shows the order a save gives.
 */
export function canMove(rows: ColumnRow[], index: number, delta: -1 | 1, placesFixed: boolean): boolean {
  const other = index + delta;
  if (index < 0 || index >= rows.length || other < 0 || other >= rows.length) return false;
  return !placesFixed || (!!rows[index]._isNew && !!rows[other]._isNew);
}

/** The note under the grid of a table whose columns keep their places. */
export const PLACES_FIXED_NOTE = 'New columns are added after the existing ones: this server cannot place or move a column.';

/** Swaps a row with its neighbour; a move past either end does nothing. */
export function moveRow<T>(rows: T[], index: number, delta: -1 | 1): boolean {
  const other = index + delta;
  if (index < 0 || index >= rows.length || other < 0 || other >= rows.length) return false;
  const moved = rows[index];
  rows[index] = rows[other];
  rows[other] = moved;
  return true;
}

/** The first of the given texts that is set (neither none nor empty). */
export function firstSet(...values: (string | null | undefined)[]): string | null {
  for (const v of values) if (v !== null && v !== undefined && v !== '') return v;
  return null;
}

/** The header's location line: catalog and schema joined, either alone, or "". */
export function locationText(catalog: string | null, schema: string | null): string {
  if (catalog && schema) return `${catalog}.${schema}`;
  return catalog || schema || '';
}

/** The markup of the remove confirmation: the column name is escaped, so it shows as typed. */
export function removeMessage(columnName: string): Markup {
  return html`Remove column '${escapeHtml(columnName)}'? This cannot be undone.`;
}
