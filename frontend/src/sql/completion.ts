// Schema-aware SQL completion for the SQL, routine and view editors. Everything
// comes from the editor text and the host's in-memory schema list; a request never
// reaches the back end, so it stays instant on every keystroke.
//
// `provideSqlCompletions` is the pure part: a model-like object and a position in,
// the suggestion list out, in one of three modes:
//   1. after "name." only the columns of that table (or of the table the alias
//      stands for), never the general list, so a dot does not drown the columns;
//   2. after "JOIN table alias ON" the join conditions that the column names
//      suggest (order_id = orders.id and the like), when there are any;
//   3. otherwise the general list: columns of the tables in use, keywords,
//      functions, data types, tables and views, routines and the snippet
//      catalogue, ordered by their sort texts in that order.
// `registerSqlCompletionProvider` wires it into the code editor. It takes the
// editor's namespace as an argument instead of importing it, so this module loads
// (and is tested) without the editor and its canvas.

import { DEFAULT_DIALECT, engineOf } from '@/engines';
import type { ColumnInfo, DbObject } from '@/types';
import { routineBareName } from '@/utils/routineName';
import { extractReferencedTables, extractTableAliases } from './analysis';
import { displayTemplate, sqlHelpEntriesFor, sqlHelpTemplate } from './helpCatalog';
import { sqlDataTypes, sqlFunctions, sqlKeywords } from './keywords';

/**
 * The code editor's completion kinds that completion uses, with the editor's own
 * numeric values (`languages.CompletionItemKind`), kept here so that this module
 * needs no import of the editor.
 */
export const CompletionKind = {
  Function: 1,
  Field: 3,
  Struct: 6,
  Interface: 7,
  Module: 8,
  Keyword: 17,
  TypeParameter: 24,
  Snippet: 28,
} as const;

/** The editor's `languages.CompletionItemInsertTextRule.InsertAsSnippet`. */
export const INSERT_AS_SNIPPET = 4;

/** The characters after which the editor asks for completions without a typed word. */
export const SQL_COMPLETION_TRIGGERS: readonly string[] = ['.', ' ', '('];

/** The dialect used when the editor has no connection. */
export const DEFAULT_SQL_DIALECT: string = DEFAULT_DIALECT;

export interface PositionLike {
  lineNumber: number;
  column: number;
}

export interface RangeLike {
  startLineNumber: number;
  startColumn: number;
  endLineNumber: number;
  endColumn: number;
}

/** What completion reads of a text model (the editor's `ITextModel` has all of it). */
export interface TextModelLike {
  getValue(): string;
  getLineContent(lineNumber: number): string;
  /** Optional: without it the word is taken as the run of name characters before the cursor. */
  getWordUntilPosition?(position: PositionLike): { word: string; startColumn: number; endColumn: number };
}

/** One suggestion, shaped as the editor's `languages.CompletionItem`. */
export interface SqlCompletionItem {
  label: string;
  kind: number;
  detail?: string;
  /** Markdown. */
  documentation?: { value: string };
  insertText: string;
  /** `INSERT_AS_SNIPPET` when the insert text holds tab stops. */
  insertTextRules?: number;
  range: RangeLike;
  sortText?: string;
}

type SchemaList = readonly DbObject[] | null | undefined;

function isTable(o: DbObject): boolean {
  return o.objectType === 'table' || o.objectType === 'view';
}

function isRoutine(o: DbObject): boolean {
  return o.objectType === 'procedure' || o.objectType === 'function';
}

function columnsOf(o: DbObject | undefined): ColumnInfo[] {
  return o && Array.isArray(o.columns) ? o.columns : [];
}

/** The first object of the list whose name matches `lowerName`, optionally of a table kind only. */
function firstNamed(schema: readonly DbObject[], lowerName: string, tablesOnly: boolean): DbObject | undefined {
  return schema.find((o) => (!tablesOnly || isTable(o)) && typeof o.name === 'string' && o.name.toLowerCase() === lowerName);
}

/** The range of the word at the cursor, from its start to the cursor. */
function wordRange(model: TextModelLike, position: PositionLike, linePrefix: string): RangeLike {
  let startColumn: number;
  if (typeof model.getWordUntilPosition === 'function') {
    startColumn = model.getWordUntilPosition(position).startColumn;
  } else {
    const m = /\w*$/.exec(linePrefix);
    startColumn = position.column - (m ? m[0].length : 0);
  }
  return {
    startLineNumber: position.lineNumber,
    startColumn,
    endLineNumber: position.lineNumber,
    endColumn: position.column,
  };
}

// ---- 1. columns after a dot -------------------------------------------------

function dotCompletions(linePrefix: string, text: string, schema: readonly DbObject[], range: RangeLike): SqlCompletionItem[] {
  const m = /[\w`]*\.$/.exec(linePrefix);
  const word = (m ? m[0].slice(0, -1) : '').replace(/`/g, '').toLowerCase();
  const table = extractTableAliases(text).get(word) ?? word;
  const target = firstNamed(schema, table, true);
  return columnsOf(target).map((c) => ({
    label: c.name,
    kind: CompletionKind.Field,
    detail: c.dataType,
    insertText: c.name,
    range,
  }));
}

// ---- 2. join conditions after "JOIN table alias ON" --------------------------

/**
 * Whether the line prefix asks for join conditions. Without AS the first pattern
 * needs two runs of white space between the table and its alias, so
 * "JOIN orders o ON " (space after ON, no AS) is not taken, while "JOIN orders o ON"
 * is, by its " ON" ending; the general list serves the former.
 */
function wantsJoinConditions(linePrefix: string): boolean {
  const upper = linePrefix.toUpperCase();
  return /JOIN\s+[\w`]+\s+(?:AS)?\s+[\w`]+\s+ON\s*$/.test(upper) || upper.endsWith(' ON');
}

const JOIN_TAIL = /(?:LEFT\s+|RIGHT\s+|INNER\s+|FULL\s+|CROSS\s+)?JOIN\s+`?(\w+)`?\s*(?:AS\s+)?(?:`?(\w+)`?)?\s+ON\s*$/i;

function joinConditions(linePrefix: string, text: string, schema: readonly DbObject[], range: RangeLike): SqlCompletionItem[] {
  const m = JOIN_TAIL.exec(linePrefix);
  if (!m) return [];
  const joined = m[1].toLowerCase();
  const shown = m[2] ?? m[1];
  const shownLower = shown.toLowerCase();
  const joinedColumns = columnsOf(firstNamed(schema, joined, false));
  if (joinedColumns.length === 0) return [];

  const aliases = extractTableAliases(text);
  // The range is the word at the cursor: right after "ON" that word is the ON
  // itself, which an insertion replaces, so the insert text writes it again.
  const typedOn = linePrefix.slice(range.startColumn - 1);
  const items: SqlCompletionItem[] = [];
  for (const other of extractReferencedTables(text)) {
    if (other === joined) continue;
    const otherColumns = columnsOf(firstNamed(schema, other, false));
    if (otherColumns.length === 0) continue;
    let qualifier = other;
    for (const [alias, table] of aliases) {
      if (table === other) {
        qualifier = alias;
        break;
      }
    }
    for (const jc of joinedColumns) {
      const x = jc.name.toLowerCase();
      for (const oc of otherColumns) {
        const y = oc.name.toLowerCase();
        const fits =
          (x === y && x !== 'id') ||
          (x === other + '_id' && y === 'id') ||
          (y === joined + '_id' && x === 'id') ||
          (qualifier !== other && x === qualifier + '_id' && y === 'id') ||
          (shown !== joined && y === shownLower + '_id' && x === 'id');
        if (!fits) continue;
        const condition = `${shown}.${jc.name} = ${qualifier}.${oc.name}`;
        items.push({
          label: 'ON ' + condition,
          kind: CompletionKind.Snippet,
          detail: 'Smart JOIN condition',
          insertText: typedOn ? `${typedOn} ${condition}` : condition,
          range,
          sortText: '0_join_' + condition,
        });
      }
    }
  }
  return items;
}

// ---- 3. the general list ----------------------------------------------------

function snippetDocumentation(dialect: string, category: string, code: string, example: string): string {
  return [
    `Dialect: ${dialect}`,
    `Category: ${category}`,
    '',
    'Cú pháp:',
    '```sql',
    displayTemplate(code),
    '```',
    '',
    'Ví dụ:',
    '```sql',
    example,
    '```',
  ].join('\n');
}

function generalCompletions(text: string, schema: readonly DbObject[], dialect: string, range: RangeLike): SqlCompletionItem[] {
  const items: SqlCompletionItem[] = [];
  for (const k of sqlKeywords) {
    items.push({ label: k, kind: CompletionKind.Keyword, insertText: k, range, sortText: '1_' + k });
  }
  for (const f of sqlFunctions) {
    items.push({
      label: f,
      kind: CompletionKind.Function,
      detail: 'function',
      insertText: f + '($0)',
      insertTextRules: INSERT_AS_SNIPPET,
      range,
      sortText: '2_' + f,
    });
  }
  for (const t of sqlDataTypes) {
    items.push({ label: t, kind: CompletionKind.TypeParameter, detail: 'data type', insertText: t, range, sortText: '3_' + t });
  }
  for (const o of schema) {
    if (!isTable(o) || typeof o.name !== 'string') continue;
    items.push({
      label: o.name,
      kind: o.objectType === 'view' ? CompletionKind.Interface : CompletionKind.Struct,
      detail: o.objectType,
      insertText: o.name,
      range,
      sortText: '4_' + o.name,
    });
  }
  for (const o of schema) {
    if (!isRoutine(o) || typeof o.name !== 'string') continue;
    // An overload is listed under its signature name; a call names the routine alone.
    const insertText = engineOf(dialect).routineSignatures ? routineBareName(o.name) : o.name;
    items.push({ label: o.name, kind: CompletionKind.Module, detail: o.objectType, insertText, range, sortText: '5_' + o.name });
  }

  // Columns of the tables in use: a column that two of them share is offered
  // once, with the table that came first.
  const inUse = [...extractReferencedTables(text), ...extractTableAliases(text).values()];
  const offered = new Set<string>();
  for (const name of inUse) {
    const table = firstNamed(schema, name, true);
    if (!table) continue;
    for (const c of columnsOf(table)) {
      if (typeof c.name !== 'string' || offered.has(c.name)) continue;
      offered.add(c.name);
      items.push({
        label: c.name,
        kind: CompletionKind.Field,
        detail: `${table.name} · ${c.dataType}`,
        insertText: c.name,
        range,
        sortText: '0_' + c.name,
      });
    }
  }

  for (const entry of sqlHelpEntriesFor(dialect)) {
    const template = sqlHelpTemplate(entry, dialect);
    if (!template) continue;
    items.push({
      label: 'snippet: ' + entry.name,
      kind: CompletionKind.Snippet,
      detail: '[SQL Help] ' + entry.description,
      documentation: { value: snippetDocumentation(dialect, entry.category, template.code, template.example) },
      insertText: template.code,
      insertTextRules: INSERT_AS_SNIPPET,
      range,
      sortText: '9_' + entry.name,
    });
  }
  return items;
}

/**
 * The suggestions for the cursor `position` in `model`, and whether the editor
 * must ask again as the user types on (`incomplete`). Only the general list is
 * incomplete: one more keystroke can turn it into join conditions ("... o O"
 * becomes "... o ON"), whereas the columns after a dot and the join conditions
 * are filtered by the editor as the word grows.
 */
export function sqlCompletionList(
  model: TextModelLike,
  position: PositionLike,
  schema: SchemaList,
  dialect: string | null | undefined = DEFAULT_SQL_DIALECT,
): { suggestions: SqlCompletionItem[]; incomplete: boolean } {
  const list = Array.isArray(schema) ? schema : [];
  const linePrefix = model.getLineContent(position.lineNumber).substring(0, Math.max(0, position.column - 1));
  const text = model.getValue();
  const range = wordRange(model, position, linePrefix);

  if (linePrefix.endsWith('.')) return { suggestions: dotCompletions(linePrefix, text, list, range), incomplete: false };

  if (wantsJoinConditions(linePrefix)) {
    const conditions = joinConditions(linePrefix, text, list, range);
    if (conditions.length > 0) return { suggestions: conditions, incomplete: false };
  }
  return { suggestions: generalCompletions(text, list, dialect || DEFAULT_SQL_DIALECT, range), incomplete: true };
}

/**
 * The suggestions for the cursor `position` in `model`: the columns after a
 * dot, else join conditions after "JOIN ... ON" when the schema suggests any,
 * else the general list. Pure: reads only the model, the schema list and the
 * dialect ("postgreSQL" when none is given).
 */
export function provideSqlCompletions(
  model: TextModelLike,
  position: PositionLike,
  schema: SchemaList,
  dialect: string | null | undefined = DEFAULT_SQL_DIALECT,
): SqlCompletionItem[] {
  return sqlCompletionList(model, position, schema, dialect).suggestions;
}

// ---- registration -------------------------------------------------------------

export interface Disposable {
  dispose(): void;
}

/** The provider object handed to the editor. */
export interface SqlCompletionProvider<M extends TextModelLike> {
  triggerCharacters: string[];
  provideCompletionItems(model: M, position: PositionLike): { suggestions: SqlCompletionItem[]; incomplete?: boolean };
}

/** The part of the editor namespace that registration needs (`monaco` itself fits). */
export interface CompletionHost<M extends TextModelLike> {
  languages: {
    registerCompletionItemProvider(languageId: string, provider: SqlCompletionProvider<M>): Disposable;
  };
}

export type SchemaGetter = () => readonly DbObject[] | null | undefined;
export type DialectGetter = () => string | null | undefined;

/**
 * Registers this editor's completion provider for the language "sql" on the
 * editor namespace `host` (pass `monaco`), triggered by ".", " " and "(". The
 * getters are called anew on every request; the dialect defaults to
 * "postgreSQL". A model that `ownsModel` rejects gets an empty list, so that
 * several open editors, each with its own provider, do not answer twice.
 * Dispose the handle when the editor registers a new provider or unmounts.
 */
export function registerSqlCompletionProvider<M extends TextModelLike>(
  host: CompletionHost<M>,
  getSchema: SchemaGetter,
  getDialect: DialectGetter = () => DEFAULT_SQL_DIALECT,
  ownsModel?: (model: M) => boolean,
): Disposable {
  return host.languages.registerCompletionItemProvider('sql', {
    triggerCharacters: [...SQL_COMPLETION_TRIGGERS],
    provideCompletionItems(model: M, position: PositionLike) {
      if (ownsModel && !ownsModel(model)) return { suggestions: [] };
      return sqlCompletionList(model, position, getSchema(), getDialect() || DEFAULT_SQL_DIALECT);
    },
  });
}
