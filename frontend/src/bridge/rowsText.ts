// The text of a query result's rows as the answer brought them.
//
// A parsed row holds its numbers as doubles and bigints: -0 reads as 0, 1.0 as
// 1, and a bigint goes back to the back end as a text. An export of the result
// the grid shows must write what the database answered, so the text each row
// came in stays findable beside the parsed rows, at no cost until something
// asks for it: a result parsed whole keeps the answer's text, in which its rows
// are found when asked; a large one keeps the text its rows are made from
// anyway (TextRows), and the text of its first rows.
//
// The rows are looked up by their list (the `rows` array of a result), which
// travels into the query store's results unchanged.

import { stringEnd, textRowsOf, topLevelCommas } from '@/utils/textRows';

type Source =
  /** The rows of result `result` of an answer (0: its own, k: its k-th `moreResults`). */
  | { answer: string; result: number }
  /** The elements of a JSON array text. */
  | { array: string }
  /** The rows of a TextRows list: the first ones came in `first` (their texts joined by commas). */
  | { first: string; list: unknown[] };

const sources = new WeakMap<object, Source>();

/** Notes the texts of an answer's rows, and of its further result sets' rows, as `text`. */
export function noteAnswerRows(answer: unknown, text: string): void {
  if (!answer || typeof answer !== 'object' || typeof text !== 'string') return;
  const { rows, moreResults } = answer as { rows?: unknown; moreResults?: unknown };
  if (Array.isArray(rows)) sources.set(rows, { answer: text, result: 0 });
  if (!Array.isArray(moreResults)) return;
  moreResults.forEach((more: unknown, k) => {
    const r = more && typeof more === 'object' ? (more as { rows?: unknown }).rows : undefined;
    if (Array.isArray(r)) sources.set(r, { answer: text, result: k + 1 });
  });
}

/** Notes that `rows` are the elements of the JSON array text `array`. */
export function noteRowsArray(rows: unknown[], array: string): void {
  sources.set(rows, { array });
}

/** Notes that the rows of the TextRows list `list` begin with rows whose texts, joined by commas, are `first`. */
export function noteHeldRows(list: unknown[], first: string): void {
  sources.set(list, { first, list });
}

/** The end of the JSON value at `at` of a compact text. */
function valueEnd(text: string, at: number): number {
  const c = text.charCodeAt(at);
  if (c === 0x22) return stringEnd(text, at, text.length);
  if (c === 0x7b || c === 0x5b) {
    let depth = 0;
    for (let i = at; i < text.length; i++) {
      const d = text.charCodeAt(i);
      if (d === 0x22) {
        i = stringEnd(text, i, text.length) - 1;
        if (i < 0) return -1;
      } else if (d === 0x7b || d === 0x5b) depth++;
      else if ((d === 0x7d || d === 0x5d) && --depth === 0) return i + 1;
    }
    return -1;
  }
  let i = at;
  while (i < text.length && !',}]'.includes(text[i])) i++;
  return i;
}

/** Where the value of member `key` of the object at `at` of a compact text lies: [from, to), or null. */
function memberSpan(text: string, at: number, key: string): [number, number] | null {
  if (text[at] !== '{') return null;
  const quoted = JSON.stringify(key);
  let i = at + 1;
  while (text[i] === '"') {
    const keyEnd = stringEnd(text, i, text.length);
    if (keyEnd < 0 || text[keyEnd] !== ':') return null;
    const end = valueEnd(text, keyEnd + 1);
    if (end < 0) return null;
    if (text.slice(i, keyEnd) === quoted) return [keyEnd + 1, end];
    i = text[end] === ',' ? end + 1 : end;
  }
  return null;
}

/** The span of the rows array of result `result` of an answer's text, brackets included. */
function rowsSpan(text: string, result: number): [number, number] | null {
  if (result === 0) return memberSpan(text, 0, 'rows');
  const more = memberSpan(text, 0, 'moreResults');
  if (!more || text[more[0]] !== '[') return null;
  let at = more[0] + 1;
  for (let k = 1; k < result; k++) {
    const end = valueEnd(text, at);
    if (end < 0 || text[end] !== ',') return null;
    at = end + 1;
  }
  return memberSpan(text, at, 'rows');
}

/** The texts of the elements of the array whose brackets stand at `open` and `close - 1`. */
function elements(text: string, open: number, close: number): string[] {
  const from = open + 1;
  const to = close - 1;
  if (from >= to) return [];
  const starts = [from, ...topLevelCommas(text, from, to)];
  return starts.map((s, i) => text.slice(s, i + 1 < starts.length ? starts[i + 1] - 1 : to));
}

/**
 * The text of each row of `rows` as its answer brought it, in order; undefined
 * when the rows came from no answer (or the text does not hold as many rows).
 * A row written to since keeps its old text here.
 */
export function rowTexts(rows: unknown): string[] | undefined {
  if (!rows || typeof rows !== 'object' || !Array.isArray(rows)) return undefined;
  const source = sources.get(rows);
  if (!source) return undefined;
  let texts: string[] | undefined;
  if ('answer' in source) {
    const span = rowsSpan(source.answer, source.result);
    if (span && source.answer[span[0]] === '[') texts = elements(source.answer, span[0], span[1]);
  } else if ('array' in source) {
    texts = elements(source.array, 0, source.array.length);
  } else {
    const store = textRowsOf(source.list);
    texts = source.first ? elements(`[${source.first}]`, 0, source.first.length + 2) : [];
    for (let i = texts.length; store && i < store.length; i++) texts.push(store.rowText(i) ?? '');
  }
  return texts && texts.length === rows.length ? texts : undefined;
}
