// Large query results, first rows first.
//
// A result of many megabytes takes the native parser most of a second, and the
// page would stand still meanwhile: no frame, no keystroke, no Stop. So such an
// answer is parsed as its head (everything but the rows) and its first rows at
// once, and the remaining rows afterwards in slices of 128 KiB of text, as many
// slices per turn of the page's event loop as fit in a few milliseconds, one
// turn per frame. A turn stays well inside a frame (WebKit parses a slice in a
// few milliseconds, Chromium in one), and the collector, which sees the rows
// arrive in small portions with idle time between them, never has to catch up
// with all of them in one pause.

import { rowList, TextRows } from '@/utils/textRows';
import { parseAnswer } from './answer';
import { noteAnswerRows, noteHeldRows, noteRowsArray } from './rowsText';

/** Answers below this size are parsed in one go. */
export const PROGRESSIVE_FROM = 4 << 20;
/** About this much of the rows text is parsed before the answer is handed over. */
const FIRST_ROWS_TEXT = 256 << 10;
/** About this much of the rows text is parsed per slice of the rest. */
const SLICE_TEXT = 128 << 10;
/** The main-thread time after which a turn of the rest's parse stops taking slices. */
const TURN_BUDGET_MS = 8;

/** What the rest of a result's rows rejects with once `dropRestOfRows` was called. */
export const ROWS_DROPPED = 'The rest of the rows was dropped';

/**
 * The text between two row objects: the end of one, the comma and the start of
 * the next with its first key. Inside a string a quote is escaped, so this can
 * only occur there where a string ends in "},{"; a cut there leaves the string
 * of the slice before it open, and that slice does not parse.
 */
const BETWEEN_ROWS = '},{"';

/**
 * The first cut between rows in `text` from `from` on (and before `limit`) at
 * which `parses` holds, trying at most 64 of them; -1 when none does. A cut
 * inside a string leaves a text that does not parse, so the first cut that
 * parses is a real boundary between rows.
 */
function firstCutThatParses(text: string, from: number, parses: (cut: number) => boolean, limit = Infinity): number {
  let cut = text.indexOf(BETWEEN_ROWS, from);
  for (let tries = 0; cut >= 0 && cut < limit && tries < 64; tries++) {
    if (parses(cut)) return cut;
    cut = text.indexOf(BETWEEN_ROWS, cut + 1);
  }
  return -1;
}

/**
 * The rows of a rows-array text, read one slice at a time into `rows`. `from` is
 * the offset of the first row object not read yet and `to` the offset of the
 * closing bracket of the array; `first` holds the rows before `from`. Each
 * `next` reads one slice or, when the cut it tried fell inside a string, moves
 * to the next cut, so no call parses much more than one slice. A row object is
 * never split: a slice ends at a cut only when the slice parses, and a slice
 * that ends inside a string, a nested value or a row does not.
 *
 * The slices are parsed to check them and to find where their rows start, and
 * the parsed objects are let go: `rows` holds the text (see TextRows) and makes
 * a row an object when it is read, so a large result never fills the heap with
 * objects that every collection has to visit.
 */
export class RowSlices {
  readonly rows: unknown[];
  private readonly store: TextRows;
  private text: string;
  private at: number;
  private readonly to: number;
  private cut = -1;

  constructor(text: string, from: number, to: number, first: readonly unknown[]) {
    this.text = text;
    this.at = from;
    this.to = to;
    this.store = new TextRows(first, parseAnswer);
    this.rows = rowList(this.store);
  }

  get done(): boolean {
    return this.at >= this.to;
  }

  /** Reads the next slice. Throws the parser's SyntaxError when the text holds no rows array. */
  next(): void {
    if (this.done) return;
    if (this.cut < 0) this.cut = this.text.indexOf(BETWEEN_ROWS, this.at + SLICE_TEXT);
    const last = this.cut < 0 || this.cut >= this.to;
    const end = last ? this.to : this.cut + 1;
    try {
      this.store.add(this.text, this.at, end);
    } catch (err) {
      if (last) throw err;
      this.cut = this.text.indexOf(BETWEEN_ROWS, this.cut + 1);
      return;
    }
    this.at = last ? this.to : end + 1;
    this.cut = -1;
    // The rows keep the text; this reader needs it no longer.
    if (this.done) this.text = '';
  }

  /** Forgets the answer's text and the rows read from it; `next` then does nothing. */
  stop(): void {
    this.at = this.to;
    this.text = '';
    this.store.clear();
  }
}

/**
 * The rows of a rows-array text that comes in pieces (see `invokePieces`), read
 * one slice at a time as RowSlices reads one text. No slice is copied out of
 * more than the piece it lies in: the row that runs from one piece into the
 * next is copied on its own (see `take`). The concatenation of `pieces` is the
 * text of the rows after `first`, without the closing bracket.
 */
export class PieceRowSlices {
  readonly rows: unknown[];
  private readonly store: TextRows;
  private readonly pieces: string[];
  private next_ = 0;
  private buf = '';
  private at = 0;
  private cut = -1;

  constructor(pieces: string[], first: readonly unknown[]) {
    this.pieces = pieces.slice();
    this.store = new TextRows(first, parseAnswer);
    this.rows = rowList(this.store);
    this.take();
  }

  get done(): boolean {
    return this.next_ >= this.pieces.length && this.at >= this.buf.length;
  }

  /**
   * Goes on to the next piece. What is left of the current one (the start of a
   * row that runs into the next piece, or the rows after a cut that fell inside
   * a string: at most a slice's text) is joined with that piece's text up to
   * the row's end and added on its own, so a piece is never copied whole; only
   * where no row ends in a piece (a row longer than it) are pieces joined, as
   * many as it takes to reach the row's end.
   */
  private take(): void {
    let rest = this.at >= this.buf.length ? '' : this.buf.slice(this.at);
    this.cut = -1;
    while (this.next_ < this.pieces.length) {
      const piece = this.pieces[this.next_];
      this.pieces[this.next_++] = '';
      if (!rest) {
        this.buf = piece;
        this.at = 0;
        return;
      }
      const firstCut = piece.indexOf(BETWEEN_ROWS);
      if (firstCut < 0) {
        rest += piece;
        continue;
      }
      // The first cut that parses is the row's end.
      const row = rest;
      const c = firstCutThatParses(piece, firstCut, (cut) => {
        const span = row + piece.slice(0, cut + 1);
        try {
          this.store.add(span, 0, span.length);
          return true;
        } catch {
          return false;
        }
      });
      if (c >= 0) {
        this.buf = piece;
        this.at = c + 2;
      } else {
        // No cut parses: the text is read on as one.
        this.buf = rest + piece;
        this.at = 0;
      }
      return;
    }
    this.buf = rest;
    this.at = 0;
  }

  /** Reads the next slice. Throws the parser's SyntaxError when the text holds no rows array. */
  next(): void {
    if (this.done) return;
    const more = this.next_ < this.pieces.length;
    if (this.cut < 0) this.cut = this.buf.indexOf(BETWEEN_ROWS, this.at + SLICE_TEXT);
    if (this.cut < 0 && more) {
      // The end of this piece: its rows up to its last cut, then the rest with the next piece.
      const last = this.buf.lastIndexOf(BETWEEN_ROWS);
      if (last < this.at) {
        this.take();
        return;
      }
      try {
        this.store.add(this.buf, this.at, last + 1);
        this.at = last + 2;
      } catch {
        // The cut is inside a string: the text goes on with the next piece.
      }
      this.take();
      return;
    }
    const last = this.cut < 0;
    const end = last ? this.buf.length : this.cut + 1;
    try {
      this.store.add(this.buf, this.at, end);
    } catch (err) {
      if (last) throw err;
      this.cut = this.buf.indexOf(BETWEEN_ROWS, this.cut + 1);
      return;
    }
    this.at = last ? this.buf.length : end + 1;
    this.cut = -1;
    if (this.done) this.buf = '';
  }

  /** Forgets the answer's text and the rows read from it; `next` then does nothing. */
  stop(): void {
    this.pieces.length = 0;
    this.next_ = 0;
    this.buf = '';
    this.at = 0;
    this.store.clear();
  }
}

/** Runs `fn` in a task of its own, soon (not clamped, not throttled in a hidden window). */
function postTask(fn: () => void) {
  if (typeof MessageChannel !== 'function') {
    setTimeout(fn, 0);
    return;
  }
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    fn();
  };
  channel.port2.postMessage(null);
}

/** Runs `fn` right after the next frame has been painted, or soon in a window that does not paint. */
function afterNextFrame(fn: () => void): void {
  const painting = typeof requestAnimationFrame === 'function' && typeof document !== 'undefined' && document.visibilityState !== 'hidden';
  if (!painting) {
    postTask(fn);
    return;
  }
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    postTask(fn);
  };
  // A window hidden in the meantime gets no frames.
  requestAnimationFrame(once);
  setTimeout(once, 250);
}

/**
 * Where the turns of a large result's parse are scheduled. `first` is the turn
 * between the answer's arrival and the parse of its first rows: the answer's
 * text has just been read, which took its own stretch of the main thread, and
 * the page may give a frame before the next stretch. It is a task of its own,
 * not a wait for a frame, so the first rows never wait on a frame that a busy
 * or hidden window is slow to give. `next` is each turn of the rest, right
 * after the next frame (see afterNextFrame). Tests replace them to run the
 * turns one by one.
 */
export const rowTurns = {
  first(fn: () => void): void {
    postTask(fn);
  },
  next(fn: () => void): void {
    afterNextFrame(fn);
  },
};

/**
 * A turn of its own (see `rowTurns.first`). A large answer takes one before
 * its first rows are parsed and one after, so that the parse and the first
 * drawing of those rows (which follows the hand-over at once) are stretches
 * of the main thread apart.
 */
export function firstTurn(): Promise<void> {
  return new Promise<void>((resolve) => rowTurns.first(resolve));
}

/** The rest of a result's rows, still being parsed: its promise and how to stop it. */
interface PendingRows {
  rows: Promise<unknown[]>;
  drop(): void;
}

const REST_OF_ROWS = Symbol('restOfRows');

function pendingOf(result: unknown): PendingRows | undefined {
  return result && typeof result === 'object' ? (result as { [REST_OF_ROWS]?: PendingRows })[REST_OF_ROWS] : undefined;
}

/**
 * The promise of a result's complete rows when `invoke` handed the result over
 * with its first rows only (the option `firstRowsFirst`), else undefined. It
 * rejects with the parser's error when the rest does not parse, and with
 * `ROWS_DROPPED` once `dropRestOfRows` was called.
 */
export function restOfRows(result: unknown): Promise<unknown[]> | undefined {
  return pendingOf(result)?.rows;
}

/**
 * Stops parsing the rest of a result's rows and lets go of the answer's text;
 * the promise of `restOfRows` rejects with `ROWS_DROPPED` at once. Does nothing
 * for a result that came whole or whose rows are all in.
 */
export function dropRestOfRows(result: unknown): void {
  pendingOf(result)?.drop();
}

/** Parses the rest of `slices` turn by turn; see `rowTurns`. */
function parseRest(slices: RowSlices | PieceRowSlices): PendingRows {
  let settle: { resolve: (rows: unknown[]) => void; reject: (err: unknown) => void } | null = null;
  const rows = new Promise<unknown[]>((resolve, reject) => (settle = { resolve, reject }));
  const finish = (err: unknown, value?: unknown[]) => {
    const s = settle;
    settle = null;
    if (!s) return;
    if (err === undefined) s.resolve(value!);
    else s.reject(err);
  };
  const turn = () => {
    if (!settle) return;
    const start = performance.now();
    try {
      do slices.next();
      while (!slices.done && performance.now() - start < TURN_BUDGET_MS);
    } catch (err) {
      slices.stop();
      finish(err);
      return;
    }
    if (slices.done) finish(undefined, slices.rows);
    else rowTurns.next(turn);
  };
  // The first turn waits for the paint of the first rows: they are handed over
  // a task after this parse (see firstTurn), so the next frame may come before
  // they are drawn, and a turn right after it would run between their drawing
  // and the frame that shows them, making that frame later by a turn. The
  // frame after the next one is theirs.
  rowTurns.next(() => rowTurns.next(turn));
  return {
    rows,
    drop() {
      if (!settle) return;
      slices.stop();
      finish(ROWS_DROPPED);
    },
  };
}

/**
 * The fields that follow a result's rows, up to the end of the answer (the
 * cells' kinds may come last) or to its further result sets (`moreResults`,
 * which hold rows and fields of their own).
 */
const AFTER_ROWS =
  /\],"affectedRows":\d+,"executionTimeMs":\d+,"primaryKeys":\[(?:"(?:[^"\\]|\\.)*"(?:,"(?:[^"\\]|\\.)*")*)?\],"tableName":(?:null|"(?:[^"\\]|\\.)*")(?:(?:,"valueKinds":\[[^\]]*\])?\}$|,"moreResults":\[)/y;

/**
 * Where the first result's rows end in an answer's text (the offset of the
 * closing bracket of its rows), or -1. Searched from the end: the last closing
 * bracket followed by the fields of a result, when nothing but the end of the
 * answer or its further result sets come after those.
 */
function rowsEnd(text: string): number {
  let at = text.lastIndexOf('],"affectedRows":');
  for (let tries = 0; at >= 0 && tries < 64; tries++) {
    AFTER_ROWS.lastIndex = at;
    if (AFTER_ROWS.test(text)) return at;
    at = at > 0 ? text.lastIndexOf('],"affectedRows":', at - 1) : -1;
  }
  return -1;
}

/**
 * Parses a result answer with its first rows now and the rest slice by slice
 * after the next paint. Falls back to `parseAnswer` whenever the text is not a
 * large result whose rows are objects; any split that does not parse falls back
 * as well, so the outcome is always what `parseAnswer` gives for the whole text.
 */
export function parseAnswerFirstRowsFirst<T = unknown>(text: string): T {
  // Parsed whole; the rows' texts stay findable in the answer's (see rowsText.ts).
  const whole = () => {
    const answer = parseAnswer<T>(text);
    noteAnswerRows(answer, text);
    return answer;
  };
  if (typeof text !== 'string' || text.length < PROGRESSIVE_FROM || !text.startsWith('{"columns":')) return whole();
  // Neither key can occur inside a string: every quote in a string is escaped.
  const open = text.indexOf('"rows":[');
  const close = rowsEnd(text);
  if (open < 0 || close < open) return whole();
  const rowsStart = open + '"rows":['.length;
  const headText = text.slice(0, rowsStart) + text.slice(close);
  let head: Record<string, unknown>;
  try {
    head = parseAnswer<Record<string, unknown>>(headText);
  } catch {
    return whole();
  }
  if (!head || !Array.isArray(head.rows) || head.rows.length !== 0) return whole();
  let first: unknown[] = [];
  const cut = firstCutThatParses(
    text,
    rowsStart + FIRST_ROWS_TEXT,
    (c) => {
      try {
        first = parseAnswer<unknown[]>('[' + text.slice(rowsStart, c + 1) + ']');
        return true;
      } catch {
        return false;
      }
    },
    close,
  );
  if (cut < 0) return whole();
  head.rows = first;
  const slices = new RowSlices(text, cut + 2, close, first);
  noteLargeAnswer(head, headText, slices.rows, text.slice(rowsStart, cut + 1));
  Object.defineProperty(head, REST_OF_ROWS, { value: parseRest(slices), enumerable: false });
  return head as T;
}

/**
 * Notes where the rows' texts of a large answer are (see rowsText.ts): its
 * further result sets' in `headText`, its first rows' in `firstText` (their
 * texts joined by commas), the rest in the TextRows list `rest` of all rows.
 */
function noteLargeAnswer(head: Record<string, unknown>, headText: string, rest: unknown[], firstText: string): void {
  const first = head.rows as unknown[];
  noteAnswerRows(head, headText);
  noteRowsArray(first, `[${firstText}]`);
  noteHeldRows(rest, firstText);
}

/** How much text is joined from the end of an answer in pieces to find what follows its rows. */
const TAIL_TEXT = 64 << 10;

/**
 * `parseAnswerFirstRowsFirst` for an answer that comes in pieces: the head and
 * the first rows are read from the first pieces and the end of the last ones,
 * and the rest is read piece by piece, so the whole text is never one string.
 * Any shape that does not fit falls back to the joined text.
 */
export function parsePiecesFirstRowsFirst<T = unknown>(pieces: string[]): T {
  let total = 0;
  for (const p of pieces) total += p.length;
  const whole = () => parseAnswerFirstRowsFirst<T>(pieces.join(''));
  if (total < PROGRESSIVE_FROM) return whole();
  let k = 0;
  let size = 0;
  while (k < pieces.length && size < 2 * FIRST_ROWS_TEXT) size += pieces[k++].length;
  let m = pieces.length;
  size = 0;
  while (m > k && size < TAIL_TEXT) size += pieces[--m].length;
  if (m <= k) return whole();
  const head = pieces.slice(0, k).join('');
  const tail = pieces.slice(m).join('');
  if (!head.startsWith('{"columns":')) return whole();
  const open = head.indexOf('"rows":[');
  const close = rowsEnd(tail);
  if (open < 0 || close < 0) return whole();
  const rowsStart = open + '"rows":['.length;
  const headText = head.slice(0, rowsStart) + tail.slice(close);
  let result: Record<string, unknown>;
  try {
    result = parseAnswer<Record<string, unknown>>(headText);
  } catch {
    return whole();
  }
  if (!result || !Array.isArray(result.rows) || result.rows.length !== 0) return whole();
  let first: unknown[] = [];
  const cut = firstCutThatParses(head, rowsStart + FIRST_ROWS_TEXT, (c) => {
    try {
      first = parseAnswer<unknown[]>('[' + head.slice(rowsStart, c + 1) + ']');
      return true;
    } catch {
      return false;
    }
  });
  if (cut < 0) return whole();
  result.rows = first;
  const rest = [head.slice(cut + 2), ...pieces.slice(k, m), tail.slice(0, close)];
  const slices = new PieceRowSlices(rest, first);
  noteLargeAnswer(result, headText, slices.rows, head.slice(rowsStart, cut + 1));
  Object.defineProperty(result, REST_OF_ROWS, { value: parseRest(slices), enumerable: false });
  return result as T;
}
