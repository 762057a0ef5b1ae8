// The rows of a large result held as the text they came in, not as objects.
//
// A million row objects (and their ten million values) that live as long as the
// result is shown make every major collection mark all of them, a pause of a
// few hundred milliseconds in which the page stands still. Held as one string
// and the offsets of its rows in a typed array, the rows are two objects for the
// collector, whatever their count. A row becomes an object only when something
// reads it (the grid reads the rows it draws), and a bounded cache keeps the
// rows read last, so scrolling back and forth does not parse them again.
//
// What reads the rows sees an array: `rowList` answers a proxy of an array whose
// elements are made on demand, so indexing, `length`, the array methods,
// iteration and JSON all work as on a plain array. A row written through (an
// edited cell, see `keepRow`) is kept for good, so the edit is never lost to
// the cache letting the row go.

/** Parses one row's text; the bridge passes its parser, which keeps large integers exact. */
export type RowParser = (text: string) => unknown;

/** How many rows read last stay parsed. */
const CACHE_ROWS = 4096;

/** The text between two rows of objects (see `indexRows`). */
const BETWEEN_ROWS = '},{"';

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const OPEN_BRACE = 0x7b;
const CLOSE_BRACE = 0x7d;
const OPEN_BRACKET = 0x5b;
const CLOSE_BRACKET = 0x5d;

/** The offset after the string whose opening quote is at `at`, or -1 when it does not end. */
export function stringEnd(text: string, at: number, to: number): number {
  let q = text.indexOf('"', at + 1);
  while (q >= 0 && q < to) {
    let slashes = 0;
    for (let k = q - 1; text.charCodeAt(k) === BACKSLASH; k--) slashes++;
    if (slashes % 2 === 0) return q + 1;
    q = text.indexOf('"', q + 1);
  }
  return -1;
}

/**
 * The offsets of the values that follow a comma at the top level of `text`
 * between `from` and `to`: where the second, third … element of a list of JSON
 * values starts (the first starts at `from`). Commas inside strings, objects
 * and arrays do not count. The text is taken to be valid JSON.
 */
export function topLevelCommas(text: string, from: number, to: number): number[] {
  const out: number[] = [];
  let depth = 0;
  for (let i = from; i < to; i++) {
    const c = text.charCodeAt(i);
    if (c === QUOTE) {
      const end = stringEnd(text, i, to);
      if (end < 0) break;
      i = end - 1;
    } else if (c === OPEN_BRACE || c === OPEN_BRACKET) depth++;
    else if (c === CLOSE_BRACE || c === CLOSE_BRACKET) depth--;
    else if (c === COMMA && depth === 0) out.push(i + 1);
  }
  return out;
}

function isRowObject(v: unknown): boolean {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return false;
  for (const _ in v) return true;
  return false;
}

/**
 * Where the rows of `text.slice(from, to)` start, the rows being the `values`
 * that text parsed into. Usually every "},{"" in it is the seam between two
 * rows; when it also occurs inside a string (or the rows are not all objects
 * with keys), the count differs and the seams are found by scanning instead.
 */
function rowStarts(text: string, from: number, to: number, values: readonly unknown[]): number[] {
  const starts = [from];
  let ok = true;
  for (let i = 0; i < values.length && ok; i++) ok = isRowObject(values[i]);
  if (ok) {
    for (let p = text.indexOf(BETWEEN_ROWS, from); p >= 0 && p < to; p = text.indexOf(BETWEEN_ROWS, p + 1)) {
      starts.push(p + 2);
      if (starts.length > values.length) break;
    }
    if (starts.length === values.length) return starts;
  }
  const scanned = [from, ...topLevelCommas(text, from, to)];
  if (scanned.length !== values.length) throw new SyntaxError('The rows of the result could not be told apart');
  return scanned;
}

/**
 * The rows of one result: the first ones as the objects they were parsed into,
 * the others as their offsets in the text they came in. `add` is fed the rows
 * text slice by slice, in order; the slices may come from one text or from
 * several (an answer read in pieces), each text a segment of rows.
 */
export class TextRows {
  private readonly first: readonly unknown[];
  private readonly parse: RowParser;
  /** Offset of each further row's text in the text of its segment. */
  private starts = new Uint32Array(1024);
  private count = 0;
  /** Per segment: its text, the index (among the further rows) of its first row, the end of its last row. */
  private segTexts: string[] = [];
  private segFirst: number[] = [];
  private segEnd: number[] = [];
  private readonly cache = new Map<number, unknown>();
  /** Rows written to or kept by `keepRow`; never let go. */
  private readonly kept = new Map<number, unknown>();
  /** The index of each row handed out, for `keepRow`. */
  private readonly indexOf = new WeakMap<object, number>();

  constructor(first: readonly unknown[], parse: RowParser) {
    this.first = first.slice();
    this.parse = parse;
  }

  get length(): number {
    return this.first.length + this.count;
  }

  /**
   * Parses `text.slice(from, to)`, a whole number of rows joined by commas, and
   * adds them. Throws the parser's SyntaxError when they do not parse; nothing
   * is added then. The parsed objects are let go at once: the rows are made
   * again when read.
   */
  add(text: string, from: number, to: number): void {
    const values = JSON.parse('[' + text.slice(from, to) + ']') as unknown[];
    if (values.length === 0) return;
    const starts = rowStarts(text, from, to, values);
    const last = this.segTexts.length - 1;
    if (last >= 0 && this.segTexts[last] === text) this.segEnd[last] = to;
    else {
      this.segTexts.push(text);
      this.segFirst.push(this.count);
      this.segEnd.push(to);
    }
    if (this.count + starts.length > this.starts.length) {
      let size = this.starts.length * 2;
      while (size < this.count + starts.length) size *= 2;
      const grown = new Uint32Array(size);
      grown.set(this.starts.subarray(0, this.count));
      this.starts = grown;
    }
    for (const s of starts) this.starts[this.count++] = s;
  }

  /** The segment that holds further row `k`. */
  private segmentOf(k: number): number {
    let lo = 0;
    let hi = this.segFirst.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.segFirst[mid] <= k) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  /** The text further row `k` came in. */
  private textOf(k: number): string {
    const seg = this.segmentOf(k);
    const segLast = (seg + 1 < this.segFirst.length ? this.segFirst[seg + 1] : this.count) - 1;
    const end = k < segLast ? this.starts[k + 1] - 1 : this.segEnd[seg];
    return this.segTexts[seg].slice(this.starts[k], end);
  }

  /**
   * The text the row at `index` came in; undefined for the first rows (they
   * came parsed) and outside the rows. A row written to since keeps its old text
   * here: `written` tells which rows may have been.
   */
  rowText(index: number): string | undefined {
    if (!(index >= this.first.length && index < this.length)) return undefined;
    return this.textOf(index - this.first.length);
  }

  /**
   * The row at `index` when it may have been written to since it came: one of
   * the first rows, or a row put in place or kept (`set`, `keep`); else
   * undefined, and the row is its text.
   */
  written(index: number): unknown {
    if (!(index >= 0 && index < this.length)) return undefined;
    return index < this.first.length ? this.first[index] : this.kept.get(index);
  }

  /** The row at `index`, made from its text when it is not held; undefined outside the rows. */
  get(index: number): unknown {
    if (!(index >= 0 && index < this.length)) return undefined;
    if (index < this.first.length) return this.first[index];
    const kept = this.kept.get(index);
    if (kept !== undefined) return kept;
    const cached = this.cache.get(index);
    if (cached !== undefined) {
      // Read again: the newest in the cache's order.
      this.cache.delete(index);
      this.cache.set(index, cached);
      return cached;
    }
    const row = this.parse(this.textOf(index - this.first.length));
    if (row && typeof row === 'object') this.indexOf.set(row, index);
    this.cache.set(index, row);
    if (this.cache.size > CACHE_ROWS) this.cache.delete(this.cache.keys().next().value as number);
    return row;
  }

  /** Puts `row` in place of the row at `index`, for good. */
  set(index: number, row: unknown): boolean {
    if (!(index >= 0 && index < this.length) || !Number.isInteger(index)) return false;
    if (index < this.first.length) (this.first as unknown[])[index] = row;
    else {
      this.cache.delete(index);
      this.kept.set(index, row);
    }
    if (row && typeof row === 'object') this.indexOf.set(row, index);
    return true;
  }

  /** Keeps a row handed out by `get` for good (it is about to be written to). */
  keep(row: unknown): void {
    if (!row || typeof row !== 'object') return;
    const index = this.indexOf.get(row);
    if (index !== undefined && index >= this.first.length && this.get(index) === row) this.set(index, row);
  }

  /** Every row as a plain array, each the object `get` hands out where one is held. */
  all(): unknown[] {
    const out = this.first.slice();
    if (this.count > 0) {
      const rest: unknown[] = [];
      for (let seg = 0; seg < this.segTexts.length; seg++) {
        const text = this.segTexts[seg].slice(this.starts[this.segFirst[seg]], this.segEnd[seg]);
        for (const row of this.parse('[' + text + ']') as unknown[]) rest.push(row);
      }
      for (let k = 0; k < rest.length; k++) {
        const i = this.first.length + k;
        out.push(this.kept.get(i) ?? this.cache.get(i) ?? rest[k]);
      }
    }
    return out;
  }

  /** Lets go of the text and every row beyond the first ones. */
  clear(): void {
    this.segTexts = [];
    this.segFirst = [];
    this.segEnd = [];
    this.count = 0;
    this.cache.clear();
    this.kept.clear();
  }
}

const stores = new WeakMap<object, TextRows>();

function indexOfKey(key: string | symbol): number {
  if (typeof key !== 'string') return -1;
  const c = key.charCodeAt(0);
  if (!(c >= 48 && c <= 57)) return -1;
  const n = Number(key);
  return Number.isInteger(n) && String(n) === key ? n : -1;
}

/**
 * An array of the rows of `store`, made as they are read. It is an array to
 * `Array.isArray`, and every array method works on it; writing an element keeps
 * the row written. Its length follows the store's.
 */
export function rowList(store: TextRows): unknown[] {
  const list = new Proxy([] as unknown[], {
    get(target, key, receiver) {
      if (key === 'length') return store.length;
      const i = indexOfKey(key);
      if (i >= 0) return store.get(i);
      return Reflect.get(target, key, receiver);
    },
    set(target, key, value, receiver) {
      const i = indexOfKey(key);
      if (i >= 0) return store.set(i, value);
      if (key === 'length') return value === store.length;
      return Reflect.set(target, key, value, receiver);
    },
    has(target, key) {
      const i = indexOfKey(key);
      if (i >= 0) return i < store.length;
      return Reflect.has(target, key);
    },
    getOwnPropertyDescriptor(target, key) {
      const i = indexOfKey(key);
      if (i >= 0) return i < store.length ? { value: store.get(i), writable: true, enumerable: true, configurable: true } : undefined;
      const d = Reflect.getOwnPropertyDescriptor(target, key);
      if (key === 'length' && d) d.value = store.length;
      return d;
    },
    ownKeys(target) {
      const keys: (string | symbol)[] = [];
      for (let i = 0; i < store.length; i++) keys.push(String(i));
      for (const k of Reflect.ownKeys(target)) keys.push(k);
      return keys;
    },
    deleteProperty(target, key) {
      return indexOfKey(key) >= 0 ? false : Reflect.deleteProperty(target, key);
    },
  });
  stores.set(list, store);
  return list;
}

/** The store behind a list made by `rowList`, else undefined. */
export function textRowsOf(list: unknown): TextRows | undefined {
  return list && typeof list === 'object' ? stores.get(list) : undefined;
}

/**
 * Keeps `row` of `rows` held for good: call it before writing to a row of a
 * result, so the cache of a large result cannot let the row go and the write
 * be lost. Does nothing for a plain array.
 */
export function keepRow(rows: unknown, row: unknown): void {
  textRowsOf(rows)?.keep(row);
}
