// Splits an editor text into the statements that are sent one by one.
//
// A ";" ends a statement only where the server would see it as the end: never
// inside a string, a quoted identifier, a comment or a PostgreSQL dollar-quoted
// body. Cutting at every ";" sent "SELECT 'a;b'" as two broken statements, and
// sent the tail of "SELECT 1; -- keep; DELETE FROM t" to the server, where the
// line comment hides it. A piece that holds nothing but comments and blanks is
// not a statement and is dropped.
//
// What each kind of server treats as quoting:
//   - every kind: '…' strings ('' inside), "…", -- line comments, /* */ comments;
//   - MySQL/MariaDB: backslash escapes in '…' and "…", `…` names, # comments,
//     "--" only before a blank, /*! … */ and /*+ … */ carry code (not dropped),
//     and client-style DELIMITER lines (the line itself is never sent);
//   - PostgreSQL: $$ … $$ and $tag$ … $tag$ bodies, E'…' with backslash escapes,
//     nested /* */ comments;
//   - SQL Server: [...] names (]] inside), nested /* */ comments;
//   - SQLite: `…` and [...] names.
//
// A routine, trigger or event whose body is a BEGIN … END block holds ";" of its
// own. For MySQL (triggers, procedures, functions, events), SQLite (triggers) and
// PostgreSQL (BEGIN ATOMIC bodies) the splitter follows BEGIN/END nesting inside
// such a CREATE statement, telling the END of a CASE expression and the END IF /
// END LOOP / END WHILE / END REPEAT / END CASE of MySQL apart. A MySQL script
// that sets its own DELIMITER is split at that delimiter only.

import { engineOf, PLAIN_STATEMENTS, UNKNOWN_ENGINE, type StatementRules } from '@/engines';
import type { DbType } from '@/types';

/** One statement with its place in the source: text === source.slice(start, end). */
export interface StatementPiece {
  text: string;
  start: number;
  end: number;
}

type Rules = StatementRules;

// The kind's own rules (engines.ts); a kind this build does not list adds
// nothing to plain SQL, and no kind at all (no connection) also honours
// dollar quotes, whose tag rule cannot match ordinary SQL outside a string.
function rulesFor(dialect: DbType | string | null | undefined): Rules {
  if (dialect === null || dialect === undefined) return UNKNOWN_ENGINE.statements;
  const engine = engineOf(dialect);
  return engine === UNKNOWN_ENGINE ? PLAIN_STATEMENTS : engine.statements;
}

/** Words allowed between CREATE and the routine kind (MySQL DEFINER takes any words after it). */
const CREATE_PREFIX = new Set(['OR', 'REPLACE', 'TEMP', 'TEMPORARY', 'AGGREGATE', 'IF', 'NOT', 'EXISTS', 'DEFINER', 'CURRENT_USER']);
/** Words that, right after END, close something other than a BEGIN block or a CASE expression. */
const END_COMPANIONS = new Set(['IF', 'LOOP', 'WHILE', 'REPEAT']);

function isWordStart(c: string | undefined): boolean {
  if (c === undefined) return false;
  const k = c.charCodeAt(0);
  return (k >= 65 && k <= 90) || (k >= 97 && k <= 122) || k === 95 || k >= 0x80;
}
function isWordChar(c: string | undefined): boolean {
  if (c === undefined) return false;
  const k = c.charCodeAt(0);
  return isWordStart(c) || (k >= 48 && k <= 57) || k === 36;
}
const isBlank = (c: string) => c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f' || c === '\v';
const DOLLAR_TAG = /\$(?:[A-Za-z_\u0080-\uffff][A-Za-z0-9_\u0080-\uffff]*)?\$/y;

/** Splits `text` into its statements, trimmed, without empty or comment-only pieces. */
export function splitStatements(text: string, dialect?: DbType | string | null): string[] {
  return splitStatementsWithRanges(text, dialect).map((p) => p.text);
}

/** As splitStatements, with each statement's offsets in `text`. */
export function splitStatementsWithRanges(text: string, dialect?: DbType | string | null): StatementPiece[] {
  const rules = rulesFor(dialect);
  const n = text.length;
  const out: StatementPiece[] = [];

  let delimiter = ';';
  let pieceStart = 0;
  let hasContent = false;
  let lineStart = true; // only blanks since the last line break
  // BEGIN … END tracking of the current piece.
  let words = 0;
  let isCreate = false;
  let prefixOk = true;
  let afterDefiner = false;
  let routine = false;
  let blockDepth = 0;
  let caseDepth = 0;
  let pendingEnd = false;

  const resetPiece = (start: number) => {
    pieceStart = start;
    hasContent = false;
    words = 0;
    isCreate = false;
    prefixOk = true;
    afterDefiner = false;
    routine = false;
    blockDepth = 0;
    caseDepth = 0;
    pendingEnd = false;
  };

  const emit = (end: number) => {
    if (!hasContent) return;
    let s = pieceStart;
    let e = end;
    while (s < e && isBlank(text[s])) s++;
    while (e > s && isBlank(text[e - 1])) e--;
    if (e > s) out.push({ text: text.slice(s, e), start: s, end: e });
  };

  const closePlainEnd = () => {
    pendingEnd = false;
    if (caseDepth > 0) caseDepth--;
    else if (blockDepth > 0) blockDepth--;
  };

  const onWord = (upper: string) => {
    if (pendingEnd) {
      if (END_COMPANIONS.has(upper)) {
        pendingEnd = false;
        return;
      }
      if (upper === 'CASE') {
        pendingEnd = false;
        if (caseDepth > 0) caseDepth--;
        return;
      }
      closePlainEnd();
    }
    words++;
    if (words === 1) {
      isCreate = upper === 'CREATE';
      return;
    }
    if (isCreate && !routine && prefixOk) {
      if (rules.blockKinds.has(upper)) routine = true;
      else if (upper === 'DEFINER') afterDefiner = true;
      else if (!afterDefiner && !CREATE_PREFIX.has(upper)) prefixOk = false;
      if (words > 12) prefixOk = false;
      return;
    }
    if (!routine) return;
    if (upper === 'BEGIN') blockDepth++;
    else if (upper === 'CASE') caseDepth++;
    else if (upper === 'END') pendingEnd = true;
  };

  /** Index just past the quote that closes the one at `i`, or n when unterminated. */
  const skipQuoted = (i: number, close: string, backslash: boolean): number => {
    let j = i + 1;
    while (j < n) {
      const c = text[j];
      if (backslash && c === '\\') {
        j += 2;
        continue;
      }
      if (c === close) {
        if (text[j + 1] === close) {
          j += 2;
          continue;
        }
        return j + 1;
      }
      j++;
    }
    return n;
  };

  /** Index just past the comment opened by the "/*" at `i`. */
  const skipBlockComment = (i: number): number => {
    let depth = 1;
    let j = i + 2;
    while (j < n) {
      if (text[j] === '*' && text[j + 1] === '/') {
        depth--;
        j += 2;
        if (depth === 0) return j;
        continue;
      }
      if (rules.nestedComments && text[j] === '/' && text[j + 1] === '*') {
        depth++;
        j += 2;
        continue;
      }
      j++;
    }
    return n;
  };

  const lineEnd = (i: number): number => {
    const k = text.indexOf('\n', i);
    return k < 0 ? n : k;
  };

  /** A DELIMITER line at `i`: the new delimiter and the index of the line's end, or null. */
  const delimiterLine = (i: number): { value: string; end: number } | null => {
    if (!rules.delimiterCommand || !lineStart || hasContent) return null;
    const m = /^delimiter[ \t]+(\S+)[^\n]*/iy;
    m.lastIndex = 0;
    const found = m.exec(text.slice(i, lineEnd(i)));
    if (!found) return null;
    return { value: found[1], end: i + found[0].length };
  };

  // The client cuts at its delimiter even inside a word ("END$$").
  const atCustomDelimiter = (j: number) => delimiter !== ';' && text.startsWith(delimiter, j);

  let i = 0;
  while (i < n) {
    const c = text[i];

    if (c === '\n') {
      lineStart = true;
      i++;
      continue;
    }
    if (isBlank(c)) {
      i++;
      continue;
    }

    const command = delimiterLine(i);
    if (command) {
      delimiter = command.value;
      i = command.end;
      resetPiece(i);
      continue;
    }
    lineStart = false;

    // The statement delimiter.
    if (delimiter === ';' ? c === ';' : text.startsWith(delimiter, i)) {
      if (pendingEnd) closePlainEnd();
      if (delimiter === ';' && blockDepth > 0) {
        hasContent = true;
        i++;
        continue;
      }
      emit(i);
      i += delimiter.length;
      resetPiece(i);
      continue;
    }

    // Comments: skipped as a unit; they make a piece no statement on their own.
    if (
      (c === '-' && text[i + 1] === '-' && (!rules.dashNeedsBlank || i + 2 >= n || text.charCodeAt(i + 2) <= 32)) ||
      (c === '#' && rules.hashComments)
    ) {
      i = lineEnd(i);
      continue;
    }
    if (c === '/' && text[i + 1] === '*') {
      if (rules.codeComments && (text[i + 2] === '!' || text[i + 2] === '+')) {
        if (pendingEnd) closePlainEnd();
        hasContent = true;
      }
      i = skipBlockComment(i);
      continue;
    }

    hasContent = true;

    // Strings and quoted names.
    if (c === "'") {
      if (pendingEnd) closePlainEnd();
      const escaped =
        rules.backslashEscapes ||
        (rules.escapeStrings && (text[i - 1] === 'E' || text[i - 1] === 'e') && !(i >= 2 && isWordChar(text[i - 2])));
      i = skipQuoted(i, "'", escaped);
      continue;
    }
    if (c === '"') {
      if (pendingEnd) closePlainEnd();
      i = skipQuoted(i, '"', rules.doubleQuotedStrings && rules.backslashEscapes);
      continue;
    }
    if (c === '`' && rules.backticks) {
      if (pendingEnd) closePlainEnd();
      i = skipQuoted(i, '`', false);
      continue;
    }
    if (c === '[' && rules.brackets) {
      if (pendingEnd) closePlainEnd();
      i = skipQuoted(i, ']', false);
      continue;
    }
    if (c === '$' && rules.dollarQuotes && !(i > 0 && isWordChar(text[i - 1]))) {
      DOLLAR_TAG.lastIndex = i;
      const tag = DOLLAR_TAG.exec(text);
      if (tag) {
        if (pendingEnd) closePlainEnd();
        const close = text.indexOf(tag[0], i + tag[0].length);
        i = close < 0 ? n : close + tag[0].length;
        continue;
      }
    }

    // Words (for BEGIN … END tracking) and everything else.
    if (isWordStart(c)) {
      let j = i + 1;
      while (j < n && isWordChar(text[j]) && !atCustomDelimiter(j)) j++;
      // Only the words of a CREATE … routine matter (and the first, to know).
      if (pendingEnd || words === 0 || (isCreate && (routine || prefixOk))) onWord(text.slice(i, j).toUpperCase());
      else words++;
      i = j;
      continue;
    }
    if (c >= '0' && c <= '9') {
      let j = i + 1;
      while (j < n && isWordChar(text[j]) && !atCustomDelimiter(j)) j++;
      if (pendingEnd) closePlainEnd();
      i = j;
      continue;
    }
    if (pendingEnd) closePlainEnd();
    i++;
  }
  emit(n);
  return out;
}
