// Reading the rows of a routine listing. The drivers name their columns each in
// their own way (MySQL "Name"/"Type", others upper-case information_schema
// names), so a routine's name and type are looked up under each spelling.

import type { CellValue } from '@/types';

type Row = Record<string, CellValue> | null | undefined;

const DATE_COLUMN = /created|modified|updated/i;

function firstText(row: Row, keys: string[]): string {
  if (!row) return '';
  for (const k of keys) {
    const v = row[k];
    if (v !== null && v !== undefined && v !== '') return String(v);
  }
  return '';
}

/** The routine's name: `Name`, else `name`, else `ROUTINE_NAME` ("" when none). */
export function routineName(row: Row): string {
  return firstText(row, ['Name', 'name', 'ROUTINE_NAME']);
}

/** The routine's type: `Type`, else `type`, else `ROUTINE_TYPE` ("" when none). */
export function routineType(row: Row): string {
  return firstText(row, ['Type', 'type', 'ROUTINE_TYPE']);
}

/** A cell as text: time stamps in the locale's form, nothing else changed. */
export function formatRoutineCell(column: string, value: unknown): string {
  if (value === null || value === undefined) return '';
  if (DATE_COLUMN.test(column)) {
    const d = new Date(String(value));
    if (!Number.isNaN(d.getTime())) return d.toLocaleString();
  }
  if (typeof value === 'object') return JSON.stringify(value, (_k, v) => (typeof v === 'bigint' ? v.toString() : v));
  return String(value);
}
