// The result the grid shows as the export stash gets it: its rows as the JSON
// text the answer brought (each value with its digits, sign and kind as the
// database gave it), and the cells' kinds the answer told.
//
// A row edited in the grid since the answer is written again from the grid's
// row: the cells that still hold what the answer gave keep their text and kind,
// the others are written from their value (an integer past 2^53 with all its
// digits, -0 with its sign) and their kind becomes unknown, so the export goes
// by their JSON. Rows that came from no answer's text are written from their
// values the same way, with no kinds.

import { toRaw } from 'vue';
import { parseAnswer, rowTexts } from '@/bridge';
import type { QueryResult } from '@/types';
import { stringEnd, textRowsOf, topLevelCommas } from '@/utils/textRows';

/** What `set_export_data` takes for a result. */
export interface StashedResult {
  data: QueryResult;
  rowsText: string;
}

/** The JSON text of a value as the grid holds it, every digit of a bigint and the sign of -0 kept. */
export function exactJson(value: unknown): string {
  const v = toRaw(value);
  if (typeof v === 'bigint') return v.toString();
  if (typeof v === 'number') return Object.is(v, -0) ? '-0' : Number.isFinite(v) ? String(v) : 'null';
  if (typeof v === 'string' || typeof v === 'boolean') return JSON.stringify(v);
  if (Array.isArray(v)) return `[${v.map(exactJson).join(',')}]`;
  if (v && typeof v === 'object') {
    const members: string[] = [];
    for (const [k, m] of Object.entries(v)) if (m !== undefined) members.push(`${JSON.stringify(k)}:${exactJson(m)}`);
    return `{${members.join(',')}}`;
  }
  return 'null';
}

/** Whether two values as parsed from JSON are the same value (-0 is not 0; members in the same order). */
function same(a: unknown, b: unknown): boolean {
  const x = toRaw(a);
  const y = toRaw(b);
  if (Object.is(x, y)) return true;
  if (!x || !y || typeof x !== 'object' || typeof y !== 'object' || Array.isArray(x) !== Array.isArray(y)) return false;
  const kx = Object.keys(x);
  const ky = Object.keys(y);
  if (kx.length !== ky.length) return false;
  const ox = x as Record<string, unknown>;
  const oy = y as Record<string, unknown>;
  return kx.every((k, i) => k === ky[i] && same(ox[k], oy[k]));
}

/** The members of a row object's compact text: each key's text and its value's text. */
function members(text: string): [string, string][] | null {
  if (text[0] !== '{' || text.length < 2) return null;
  if (text.length === 2) return [];
  const starts = [1, ...topLevelCommas(text, 1, text.length - 1)];
  const out: [string, string][] = [];
  for (let i = 0; i < starts.length; i++) {
    const at = starts[i];
    const end = i + 1 < starts.length ? starts[i + 1] - 1 : text.length - 1;
    const keyEnd = stringEnd(text, at, end);
    if (keyEnd < 0 || text[keyEnd] !== ':') return null;
    out.push([text.slice(at, keyEnd), text.slice(keyEnd + 1, end)]);
  }
  return out;
}

/**
 * The text of a row edited since it came as `text`: the members whose value is
 * still the one it came with keep their text, the others are written from the
 * row's value (members added since come last). Answers the text and the names of
 * the members whose text is new.
 */
function editedRowText(text: string, row: unknown): { text: string; changed: string[] } {
  const came = members(text);
  const now = toRaw(row);
  if (!came || !now || typeof now !== 'object' || Array.isArray(now)) return { text: exactJson(row), changed: ['*'] };
  const values = now as Record<string, unknown>;
  const out: string[] = [];
  const changed: string[] = [];
  const seen = new Set<string>();
  for (const [keyText, valueText] of came) {
    const key = JSON.parse(keyText) as string;
    seen.add(key);
    if (!Object.prototype.hasOwnProperty.call(values, key) || values[key] === undefined) {
      changed.push(key);
    } else if (same(parseAnswer(valueText), values[key])) {
      out.push(`${keyText}:${valueText}`);
    } else {
      out.push(`${keyText}:${exactJson(values[key])}`);
      changed.push(key);
    }
  }
  for (const [key, value] of Object.entries(values)) {
    if (seen.has(key) || value === undefined) continue;
    out.push(`${JSON.stringify(key)}:${exactJson(value)}`);
    changed.push(key);
  }
  return { text: `{${out.join(',')}}`, changed };
}

/** Marks the kind of cell (`row`, column `col`) of `kinds` as not known. */
function unknownKind(kinds: string[], col: number, row: number, rows: number): void {
  const letters = kinds[col].length === 1 ? kinds[col].repeat(rows) : kinds[col];
  kinds[col] = `${letters.slice(0, row)}?${letters.slice(row + 1)}`;
}

/** What `set_export_data` takes for `result`, the result on show in the grid. */
export function stashedResult(result: QueryResult): StashedResult {
  const raw = toRaw(result);
  const rows = toRaw(raw.rows) as unknown[];
  const texts = rowTexts(rows);
  // Of a large result only its first rows and those kept for a write can
  // have been written to; the others are their text.
  const held = textRowsOf(rows);
  // Kinds hold for the cells as they came: without the rows' texts no edit
  // can be told apart, and the kinds go.
  const told = !!texts && Array.isArray(raw.valueKinds) && raw.valueKinds.length === raw.columns.length;
  const kinds = told ? [...(raw.valueKinds as string[])] : null;
  const parts: string[] = [];
  for (let i = 0; i < rows.length; i++) {
    const text = texts?.[i];
    if (text === undefined) {
      parts.push(exactJson(rows[i]));
      continue;
    }
    const row = held ? held.written(i) : rows[i];
    if ((held && row === undefined) || same(parseAnswer(text), row)) {
      parts.push(text);
      continue;
    }
    const edited = editedRowText(text, row);
    parts.push(edited.text);
    if (!kinds) continue;
    for (const name of edited.changed) {
      for (let c = 0; c < raw.columns.length; c++) if (name === '*' || raw.columns[c] === name) unknownKind(kinds, c, i, rows.length);
    }
  }
  const data: QueryResult = { ...raw, rows: [] };
  if (kinds) data.valueKinds = kinds;
  else delete data.valueKinds;
  return { data, rowsText: `[${parts.join(',')}]` };
}
