// A committed cell value as text, exactly: integers beyond 2^53 (bigint) keep
// every digit, -0 its sign, a document or an array is its JSON. The grid
// (components/grid/cells.ts) shows and compares cells by these, and the stores
// copy results with them, so they live apart from either.
import { stringify as losslessStringify } from 'lossless-json';

/** Compact JSON of any cell value, bigint digits kept exactly. */
export function jsonText(value: unknown, indent?: number): string {
  return losslessStringify(value, null, indent) ?? '';
}

/** A number as text, -0 with its sign (String(-0) is "0"). */
export function numberText(value: unknown): string {
  return Object.is(value, -0) ? '-0' : String(value);
}

/** A committed value written as text, as the unchanged-edit check compares it. */
export function valueAsText(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'object') return jsonText(value);
  return numberText(value);
}
