// The schema linter of the SQL editors: warnings on table and column names that
// the connection's schema list lacks, with the small tokenizer it runs on. It
// reads only the editor text and the host's schema list (never the back end) and
// answers markers shaped as the code editor's `editor.IMarkerData`; the host sets
// them on its model under the owner "sql-linter" (`SQL_LINTER_OWNER`).
//
// It is a heuristic over tokens, not a parser, so it stays quiet where it cannot
// be sure: without a schema list it reports nothing, a column is only reported
// when at least one referenced table is known with its columns, and words inside
// strings, quoted identifiers and comments are never looked at. A few places
// where a word is plainly not a column or table are skipped as well (see
// `isFunctionCallName`, `namesSomethingNew` and the table pass), because a
// warning on correct SQL teaches the user to ignore the linter.

import type { DbObject } from '@/types';
import { extractReferencedTables, extractTableAliases } from './analysis';
import { lintKeywords } from './keywords';

/** The owner under which hosts set the linter's markers on a model. */
export const SQL_LINTER_OWNER = 'sql-linter';

/** The `source` of every marker. */
export const SQL_LINTER_SOURCE = 'SQL Schema Linter';

/** The code editor's `MarkerSeverity.Warning`, kept here so the linter needs no editor import. */
export const MARKER_SEVERITY_WARNING = 4;

export type SqlTokenType = 'word' | 'string' | 'dot' | 'other';

/** One token; lines and columns are 1-based, `endColumn` is just past the last character. */
export interface SqlToken {
  text: string;
  type: SqlTokenType;
  line: number;
  startColumn: number;
  endColumn: number;
}

/** A warning, shaped as the code editor's `editor.IMarkerData`. */
export interface SqlLintMarker {
  severity: number;
  message: string;
  startLineNumber: number;
  startColumn: number;
  endLineNumber: number;
  endColumn: number;
  source: string;
}

function isWordChar(c: string): boolean {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c === '_';
}

function isSpace(c: string): boolean {
  return /\s/.test(c);
}

/**
 * Splits a text into word, string, dot and other tokens. Comments ("--" to the
 * end of the line, block comments across lines) and white space give no tokens.
 * A quote (', " or `) starts a string that ends at the next quote of the same
 * kind or at the end of the line; a backslash takes the next character into the
 * text literally. A string's text is its content without the quotes.
 */
export function tokenizeSql(text: string): SqlToken[] {
  const tokens: SqlToken[] = [];
  let inBlockComment = false;
  const lines = text.split('\n');
  for (let li = 0; li < lines.length; li++) {
    const line = lines[li];
    const lineNo = li + 1;
    let i = 0;
    while (i < line.length) {
      const c = line[i];
      if (inBlockComment) {
        if (c === '*' && line[i + 1] === '/') {
          inBlockComment = false;
          i += 2;
        } else {
          i += 1;
        }
        continue;
      }
      if (c === '/' && line[i + 1] === '*') {
        inBlockComment = true;
        i += 2;
        continue;
      }
      if (c === '-' && line[i + 1] === '-') break;
      if (isSpace(c)) {
        i += 1;
        continue;
      }
      if (c === "'" || c === '"' || c === '`') {
        const start = i;
        let content = '';
        i += 1;
        while (i < line.length && line[i] !== c) {
          if (line[i] === '\\' && i + 1 < line.length) {
            content += line[i + 1];
            i += 2;
          } else {
            content += line[i];
            i += 1;
          }
        }
        if (i < line.length) i += 1; // the closing quote
        tokens.push({ text: content, type: 'string', line: lineNo, startColumn: start + 1, endColumn: i + 1 });
        continue;
      }
      if (c === '.') {
        tokens.push({ text: '.', type: 'dot', line: lineNo, startColumn: i + 1, endColumn: i + 2 });
        i += 1;
        continue;
      }
      if (isWordChar(c)) {
        const start = i;
        while (i < line.length && isWordChar(line[i])) i += 1;
        tokens.push({ text: line.slice(start, i), type: 'word', line: lineNo, startColumn: start + 1, endColumn: i + 1 });
        continue;
      }
      tokens.push({ text: c, type: 'other', line: lineNo, startColumn: i + 1, endColumn: i + 2 });
      i += 1;
    }
  }
  return tokens;
}

const LINT_KEYWORDS = new Set(lintKeywords);

const TABLE_POSITION = new Set(['FROM', 'JOIN', 'UPDATE', 'INTO']);

/** A word that reads as a number: 10, 1e5, 0x1F, 0b101, 0o17, Infinity. */
const NUMBER_WORD = /^(?:\d+(?:[eE]\d+)?|0[xX][0-9a-fA-F]+|0[bB][01]+|0[oO][0-7]+|Infinity)$/;

function isWord(t: SqlToken | undefined, upper?: string): boolean {
  return !!t && t.type === 'word' && (upper === undefined || t.text.toUpperCase() === upper);
}

function isOther(t: SqlToken | undefined, text: string): boolean {
  return !!t && t.type === 'other' && t.text === text;
}

/** A word right before "(" names a function (LOWER(name), ROUND(x, 2)), not a column. */
function isFunctionCallName(tokens: SqlToken[], i: number): boolean {
  return isOther(tokens[i + 1], '(');
}

/** A word right after AS names a new column or table alias, or a CAST target type. */
function namesSomethingNew(tokens: SqlToken[], i: number): boolean {
  return isWord(tokens[i - 1], 'AS');
}

/**
 * Whether the FROM at `i` is the keyword inside a function's parentheses, as in
 * EXTRACT(YEAR FROM x) or SUBSTRING(name FROM 2): "(" and one word before it. The
 * word after such a FROM is an expression, not a table.
 */
function isFromInsideCall(tokens: SqlToken[], i: number): boolean {
  return isWord(tokens[i], 'FROM') && isWord(tokens[i - 1]) && isOther(tokens[i - 2], '(');
}

function marker(t: SqlToken, message: string): SqlLintMarker {
  return {
    severity: MARKER_SEVERITY_WARNING,
    message,
    startLineNumber: t.line,
    startColumn: t.startColumn,
    endLineNumber: t.line,
    endColumn: t.endColumn,
    source: SQL_LINTER_SOURCE,
  };
}

function hasColumn(table: DbObject, lowerName: string): boolean {
  return (table.columns ?? []).some((c) => typeof c?.name === 'string' && c.name.toLowerCase() === lowerName);
}

function columnCount(table: DbObject | undefined): number {
  return table && Array.isArray(table.columns) ? table.columns.length : 0;
}

/**
 * The warnings for the text of `model` (or a text) against the schema list, in
 * two passes: first every unknown table after FROM, JOIN, UPDATE or INTO, then,
 * in token order, every column that none of the tables it may belong to has.
 * No schema list, or an empty one, gives no warnings.
 */
export function lintSqlAgainstSchema(
  model: { getValue(): string } | string,
  schema: readonly DbObject[] | null | undefined,
): SqlLintMarker[] {
  if (!Array.isArray(schema) || schema.length === 0) return [];
  const text = typeof model === 'string' ? model : model.getValue();
  const tokens = tokenizeSql(text);
  const referenced = extractReferencedTables(text);
  const aliases = extractTableAliases(text);
  const known = new Map<string, DbObject>();
  for (const o of schema) {
    if ((o.objectType === 'table' || o.objectType === 'view') && typeof o.name === 'string') known.set(o.name.toLowerCase(), o);
  }
  const markers: SqlLintMarker[] = [];

  // Tables.
  for (let i = 1; i < tokens.length; i++) {
    let t = tokens[i];
    const before = tokens[i - 1];
    if (t.type !== 'word' || before.type !== 'word' || !TABLE_POSITION.has(before.text.toUpperCase())) continue;
    if (isFromInsideCall(tokens, i - 1)) continue;
    // IS [NOT] DISTINCT FROM compares with an expression.
    if (before.text.toUpperCase() === 'FROM' && isWord(tokens[i - 2], 'DISTINCT')) continue;
    // MySQL's ON DUPLICATE KEY UPDATE is followed by columns.
    if (before.text.toUpperCase() === 'UPDATE' && isWord(tokens[i - 2], 'KEY')) continue;
    if (NUMBER_WORD.test(t.text)) continue;
    // schema.table (or db.table): the table is the last part of the name.
    while (tokens[i + 1]?.type === 'dot' && isWord(tokens[i + 2])) {
      i += 2;
      t = tokens[i];
    }
    if (!known.has(t.text.toLowerCase())) {
      markers.push(marker(t, `Bảng hoặc View '${t.text}' không tồn tại trong database schema hiện tại.`));
    }
  }

  // Columns.
  const referencedSet = new Set(referenced);
  let candidates: DbObject[] | null = null;
  for (let i = 0; i < tokens.length; i++) {
    const t = tokens[i];
    if (t.type !== 'word') continue;
    const next = tokens[i + 1];
    const after = tokens[i + 2];
    if (next?.type === 'dot' && after?.type === 'word') {
      const qualifier = t.text.toLowerCase();
      const table = known.get(aliases.get(qualifier) ?? qualifier);
      if (table && columnCount(table) > 0 && !hasColumn(table, after.text.toLowerCase())) {
        markers.push(marker(after, `Cột '${after.text}' không tồn tại trong bảng '${table.name}'.`));
      }
      continue;
    }
    if (tokens[i - 1]?.type === 'dot') continue;
    if (LINT_KEYWORDS.has(t.text.toUpperCase())) continue;
    if (NUMBER_WORD.test(t.text)) continue;
    const lower = t.text.toLowerCase();
    if (aliases.has(lower) || referencedSet.has(lower)) continue;
    if (isFunctionCallName(tokens, i) || namesSomethingNew(tokens, i)) continue;
    if (referenced.length === 0) continue;
    candidates ??= referenced.map((r) => known.get(r)).filter((o): o is DbObject => columnCount(o) > 0);
    if (candidates.length === 0) continue;
    if (!candidates.some((o) => hasColumn(o, lower))) {
      markers.push(marker(t, `Cột '${t.text}' không tìm thấy trong bất kỳ bảng nào đang được tham chiếu.`));
    }
  }
  return markers;
}

/** The part of the editor namespace that `applySqlLint` needs (`monaco` itself fits). */
export interface MarkerHost<M> {
  editor: { setModelMarkers(model: M, owner: string, markers: SqlLintMarker[]): void };
}

/**
 * Lints `model` and replaces its markers of the owner "sql-linter" with the
 * result. A fault of the linter is logged and leaves the old markers, so that it
 * can never break editing.
 */
export function applySqlLint<M extends { getValue(): string }>(
  host: MarkerHost<M>,
  model: M | null | undefined,
  schema: readonly DbObject[] | null | undefined,
): void {
  if (!model) return;
  try {
    host.editor.setModelMarkers(model, SQL_LINTER_OWNER, lintSqlAgainstSchema(model, schema));
  } catch (err) {
    console.error('SQL lint failed:', err);
  }
}
