// The arguments of a command as the shell takes them: plain JSON-shaped values.

import { textRowsOf } from '@/utils/textRows';

/**
 * Makes a plain, JSON-shaped copy of command arguments. A bigint cannot be cloned
 * into JSON by the shell, so a safe one becomes a number and an unsafe one its
 * exact decimal text (the databases compare such a text with an integer key
 * exactly); undefined members are left out, as JSON would.
 */
export function toWire(value: unknown): unknown {
  if (typeof value === 'bigint') {
    const n = Number(value);
    return Number.isSafeInteger(n) ? n : value.toString();
  }
  // The rows of a large result, made from their text in one parse.
  const held = textRowsOf(value);
  if (held) return held.all().map(toWire);
  if (Array.isArray(value)) return value.map(toWire);
  if (value && typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype) {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) if (v !== undefined) out[k] = toWire(v);
    return out;
  }
  return value;
}
