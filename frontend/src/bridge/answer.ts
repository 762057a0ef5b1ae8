// The parse of an answer's JSON text.
//
// Answers cross as compact JSON text. They are parsed here so that integers
// beyond 2^53 (64-bit keys, row counts) become `bigint`, and a row whose key is
// 9007199254740993 is never confused with ...992; the native parser does the
// work either way, so a result of many megabytes parses at native speed.

// An integer token of 16 or more digits (not the fraction or exponent of
// another number) is the only kind of token that can lose digits in a double.
// Runs of 16 digits are found by a plain pattern, and the neighbours of each
// are looked at by hand: a pattern that looks behind itself runs without the
// compiled matcher in WebKit, a hundred times slower, which made the check of
// a large answer take longer than its parse. The test also fires inside
// strings; the scan below sorts those out.
const DIGIT_RUN = /\d{16,}/g;

/** Whether a character code ends or continues the number before or after a digit run: a digit, ".", "e", "E", "+" or "-". */
function joinsNumber(code: number, withSign: boolean): boolean {
  return (code >= 48 && code <= 57) || code === 46 || code === 101 || code === 69 || (withSign && (code === 43 || code === 45));
}

/**
 * The next integer token of 16 or more digits (with its minus sign) at or after
 * `from` that is no part of another number, or null.
 */
function nextLongInteger(text: string, from: number): { at: number; token: string; end: number } | null {
  DIGIT_RUN.lastIndex = from;
  for (let m = DIGIT_RUN.exec(text); m; m = DIGIT_RUN.exec(text)) {
    const end = m.index + m[0].length;
    // The run is greedy: the character after it is no digit; after an
    // integer it is no "." or exponent either.
    if (joinsNumber(text.charCodeAt(end), false)) continue;
    let at = m.index;
    const before = text.charCodeAt(at - 1);
    if (before === 45) {
      if (joinsNumber(text.charCodeAt(at - 2), true)) continue;
      at--;
    } else if (joinsNumber(before, true)) continue;
    return { at, token: text.slice(at, end), end };
  }
  return null;
}

/** Whether an integer token's digits survive a round trip through a double. */
function isExactAsNumber(token: string): boolean {
  return String(Number(token)) === token;
}

/**
 * The start offsets and texts of the integer tokens outside string literals
 * that a double cannot hold. String state is followed by jumping from quote to
 * quote (indexOf is native), so even an answer of many megabytes costs one
 * light pass, and only when a long digit run occurs at all.
 */
function unsafeIntegers(text: string): { at: number; token: string }[] {
  const found: { at: number; token: string }[] = [];
  let cursor = 0;
  let inString = false;
  const advanceTo = (to: number) => {
    for (;;) {
      const q = text.indexOf('"', cursor);
      if (q === -1 || q >= to) {
        cursor = to;
        return;
      }
      cursor = q + 1;
      if (inString) {
        let backslashes = 0;
        for (let b = q - 1; text.charCodeAt(b) === 92; b--) backslashes++;
        if (backslashes % 2 === 1) continue; // an escaped quote inside the string
      }
      inString = !inString;
    }
  };
  for (let m = nextLongInteger(text, 0); m; m = nextLongInteger(text, m.end)) {
    advanceTo(m.at);
    if (!inString && !isExactAsNumber(m.token)) found.push({ at: m.at, token: m.token });
  }
  return found;
}

/** Replaces the marked strings of a parsed value by their bigint, in place. */
function restoreBigints(value: unknown, marker: string): unknown {
  if (typeof value === 'string') {
    return value.charCodeAt(0) === 0 && value.startsWith(marker) ? BigInt(value.slice(marker.length)) : value;
  }
  if (Array.isArray(value)) {
    for (let i = 0; i < value.length; i++) {
      const v = value[i];
      if (typeof v === 'object' ? v !== null : typeof v === 'string') value[i] = restoreBigints(v, marker);
    }
  } else if (value && typeof value === 'object') {
    const obj = value as Record<string, unknown>;
    for (const k in obj) {
      const v = obj[k];
      if (typeof v === 'object' ? v !== null : typeof v === 'string') obj[k] = restoreBigints(v, marker);
    }
  }
  return value;
}

/**
 * Parses an answer text; integers that a double cannot hold become bigint,
 * every other number a number. The native parser does the work in every case:
 * unsafe integer tokens are first written as strings carrying a marker that no
 * answer can contain (a NUL and a fresh random nonce), then turned into bigint.
 */
export function parseAnswer<T = unknown>(text: string): T {
  if (text === '' || text === undefined || text === null) return null as T;
  if (!nextLongInteger(text, 0)) return JSON.parse(text) as T;
  const unsafe = unsafeIntegers(text);
  if (unsafe.length === 0) return JSON.parse(text) as T;
  const nonce = Math.random().toString(36).slice(2, 10);
  const marker = `\u0000${nonce}:`;
  const parts: string[] = [];
  let last = 0;
  for (const { at, token } of unsafe) {
    parts.push(text.slice(last, at), `"\\u0000${nonce}:${token}"`);
    last = at + token.length;
  }
  parts.push(text.slice(last));
  return restoreBigints(JSON.parse(parts.join('')), marker) as T;
}
