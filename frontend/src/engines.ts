// What the front end knows about each database kind, in one table: its label,
// the connection dialog's defaults, how its SQL quotes names, splits a script
// into statements and reads a page of rows, and which formatter lays it out.
// What a connection can do is not a fact of its kind: its driver reports it
// when it connects (`capabilitiesOf` of the connection store).
//
// Components and stores ask this table (`engineOf`) and a live connection's
// reported abilities; none of them compares a kind's name. A new kind is one
// entry here. The back end states the same facts of each kind in its driver
// folder; the engines test compares the two (tests/unit/engineFacts.json).

import type { SqlLanguage } from 'sql-formatter';
import type { DbType } from '@/types';

/** How a dialect writes a name that must be quoted. */
export type QuoteStyle = 'backtick' | 'bracket' | 'double';

/** What a dialect treats as quoting, comments and blocks when a script is split into statements. */
export interface StatementRules {
  backslashEscapes: boolean;
  doubleQuotedStrings: boolean;
  backticks: boolean;
  brackets: boolean;
  hashComments: boolean;
  dashNeedsBlank: boolean;
  dollarQuotes: boolean;
  escapeStrings: boolean;
  nestedComments: boolean;
  codeComments: boolean;
  delimiterCommand: boolean;
  /** CREATE … kinds whose body is a BEGIN … END block holding ";" of its own. */
  blockKinds: ReadonlySet<string>;
}

/** How a dialect reads one page of a table's rows. */
export interface PagingRules {
  syntax: 'limitOffset' | 'offsetFetch';
  /** Pages are read in the table's key order (the server keeps no order of its own). */
  ordered: boolean;
  /** Column types the server cannot compare, so they cannot be in an ORDER BY. */
  unorderable: readonly string[];
}

/** The table list component that names a kind's listing columns. */
export type TableListKind = 'mysql' | 'postgres' | 'sqlite' | 'sqlServer' | 'generic';

export interface Engine {
  type: DbType;
  /** The kind's name as the user reads it. */
  label: string;
  /** The style class of the kind's badge and colour bar. */
  badge: string;
  /** What a new connection of the kind starts with in the dialog. */
  defaults: { host: string; port: number; user: string };
  /** The dialog's label and placeholder of the database field. */
  databaseLabel: string;
  databasePlaceholder: string;
  /** The dialog offers the encryption choice (saved as `sslMode`). */
  encryptionChoice: boolean;
  /** The connection is a file (`host` is its path), which is its one database. */
  file: boolean;
  /** Collections of documents rather than tables of rows: edits carry 64-bit integers as wrappers. */
  documents: boolean;
  /** Dates and times are plain texts (the text is the value): an edit stores a date text as typed. */
  datesAsTyped: boolean;
  quote: QuoteStyle;
  statements: StatementRules;
  paging: PagingRules;
  /** How a table is emptied at once. */
  truncate: 'truncate' | 'delete';
  tableList: TableListKind;
  /**
   * Routines that share a name (overloads) come named with their argument
   * types, f(integer); the name a text declares or a call writes is the bare
   * one before them.
   */
  routineSignatures: boolean;
  /** The formatter's language; `serverVersion` tells MariaDB from MySQL. */
  formatter: (serverVersion?: string | null) => SqlLanguage;
}

const LOOPBACK = '127.0.0.1';

const NO_KINDS: ReadonlySet<string> = new Set();

/** The rules of a kind that adds nothing to plain SQL quoting. */
export const PLAIN_STATEMENTS: StatementRules = {
  backslashEscapes: false,
  doubleQuotedStrings: false,
  backticks: true,
  brackets: false,
  hashComments: false,
  dashNeedsBlank: false,
  dollarQuotes: false,
  escapeStrings: false,
  nestedComments: false,
  codeComments: false,
  delimiterCommand: false,
  blockKinds: NO_KINDS,
};

const LIMIT_OFFSET: PagingRules = { syntax: 'limitOffset', ordered: false, unorderable: [] };

/**
 * A MySQL-kind server whose version has a major of 10 or more is MariaDB (MySQL
 * jumped from 5.7 to 8 and 9; MariaDB numbers 10, 11, 12), whose formatter also
 * knows MariaDB's own syntax such as RETURNING; without a version it is MySQL.
 */
function isMariaDbVersion(version: string | null | undefined): boolean {
  if (!version) return false;
  if (/mariadb/i.test(version)) return true;
  const major = Number.parseInt(version, 10);
  return Number.isFinite(major) && major >= 10;
}

/** Every kind, in declaration order (the order of `DB_TYPES`). */
export const ENGINES: Readonly<Record<DbType, Engine>> = {
  mySQL: {
    type: 'mySQL',
    label: 'MySQL',
    badge: 'mysql',
    defaults: { host: LOOPBACK, port: 3306, user: 'root' },
    databaseLabel: 'Database (Default)',
    databasePlaceholder: 'optional',
    encryptionChoice: false,
    file: false,
    documents: false,
    datesAsTyped: false,
    quote: 'backtick',
    statements: {
      ...PLAIN_STATEMENTS,
      backslashEscapes: true,
      doubleQuotedStrings: true,
      hashComments: true,
      dashNeedsBlank: true,
      codeComments: true,
      delimiterCommand: true,
      blockKinds: new Set(['TRIGGER', 'PROCEDURE', 'FUNCTION', 'EVENT']),
    },
    paging: LIMIT_OFFSET,
    truncate: 'truncate',
    tableList: 'mysql',
    routineSignatures: false,
    formatter: (version) => (isMariaDbVersion(version) ? 'mariadb' : 'mysql'),
  },
  postgreSQL: {
    type: 'postgreSQL',
    label: 'PostgreSQL',
    badge: 'postgres',
    defaults: { host: LOOPBACK, port: 5432, user: 'root' },
    databaseLabel: 'Database (Default)',
    databasePlaceholder: 'optional',
    encryptionChoice: false,
    file: false,
    documents: false,
    datesAsTyped: false,
    quote: 'double',
    statements: {
      ...PLAIN_STATEMENTS,
      backticks: false,
      dollarQuotes: true,
      escapeStrings: true,
      nestedComments: true,
      blockKinds: new Set(['FUNCTION', 'PROCEDURE']),
    },
    paging: {
      syntax: 'limitOffset',
      ordered: true,
      unorderable: ['json', 'xml', 'point', 'line', 'lseg', 'box', 'path', 'polygon', 'circle'],
    },
    truncate: 'truncate',
    tableList: 'postgres',
    routineSignatures: true,
    formatter: () => 'postgresql',
  },
  sqlServer: {
    type: 'sqlServer',
    label: 'SQL Server',
    badge: 'mssql',
    defaults: { host: LOOPBACK, port: 1433, user: 'sa' },
    databaseLabel: 'Database (Default)',
    databasePlaceholder: 'optional',
    encryptionChoice: true,
    file: false,
    documents: false,
    datesAsTyped: false,
    quote: 'bracket',
    statements: { ...PLAIN_STATEMENTS, backticks: false, brackets: true, nestedComments: true },
    paging: {
      syntax: 'offsetFetch',
      ordered: true,
      unorderable: ['text', 'ntext', 'image', 'xml', 'geography', 'geometry'],
    },
    truncate: 'truncate',
    tableList: 'sqlServer',
    routineSignatures: false,
    formatter: () => 'transactsql',
  },
  sqlite: {
    type: 'sqlite',
    label: 'SQLite',
    badge: 'sqlite',
    defaults: { host: '', port: 3306, user: '' },
    databaseLabel: 'Database (Default)',
    databasePlaceholder: 'optional',
    encryptionChoice: false,
    file: true,
    documents: false,
    datesAsTyped: true,
    quote: 'double',
    statements: { ...PLAIN_STATEMENTS, brackets: true, blockKinds: new Set(['TRIGGER']) },
    paging: LIMIT_OFFSET,
    // SQLite has no TRUNCATE statement; a DELETE without a condition is the
    // same there (SQLite empties the table by its truncate optimisation).
    truncate: 'delete',
    tableList: 'sqlite',
    routineSignatures: false,
    formatter: () => 'sqlite',
  },
  oracle: {
    type: 'oracle',
    label: 'Oracle',
    badge: 'oracle',
    defaults: { host: LOOPBACK, port: 1521, user: 'system' },
    databaseLabel: 'Service Name / SID',
    databasePlaceholder: 'XE',
    encryptionChoice: false,
    file: false,
    documents: false,
    datesAsTyped: false,
    quote: 'double',
    statements: PLAIN_STATEMENTS,
    paging: LIMIT_OFFSET,
    truncate: 'truncate',
    tableList: 'generic',
    routineSignatures: false,
    formatter: () => 'plsql',
  },
  mongoDB: {
    type: 'mongoDB',
    label: 'MongoDB',
    badge: 'mongodb',
    defaults: { host: LOOPBACK, port: 27017, user: 'root' },
    databaseLabel: 'Auth Database (Optional)',
    databasePlaceholder: 'optional',
    encryptionChoice: false,
    file: false,
    documents: true,
    datesAsTyped: false,
    quote: 'double',
    statements: PLAIN_STATEMENTS,
    paging: LIMIT_OFFSET,
    truncate: 'truncate',
    tableList: 'generic',
    routineSignatures: false,
    formatter: () => 'sql',
  },
};

/** The kind a new connection dialog starts with. */
export const DEFAULT_ENGINE: DbType = 'mySQL';

/** The kind whose SQL the editors speak when a tab has no connection. */
export const DEFAULT_DIALECT: DbType = 'postgreSQL';

/**
 * What the front end does for a kind it has no entry for (no connection, a kind
 * of a later build): plain SQL, double-quoted names, the generic table list,
 * and a splitter that also honours dollar quotes, whose tag rule cannot match
 * ordinary SQL outside a string.
 */
export const UNKNOWN_ENGINE: Engine = {
  type: DEFAULT_DIALECT,
  label: 'Database',
  badge: 'unknown',
  defaults: { host: LOOPBACK, port: 0, user: '' },
  databaseLabel: 'Database (Default)',
  databasePlaceholder: 'optional',
  encryptionChoice: false,
  file: false,
  documents: false,
  datesAsTyped: false,
  quote: 'double',
  statements: { ...PLAIN_STATEMENTS, dollarQuotes: true },
  paging: LIMIT_OFFSET,
  truncate: 'truncate',
  tableList: 'generic',
  routineSignatures: false,
  formatter: () => 'sql',
};

/** The entry of `type`; `UNKNOWN_ENGINE` for none or a kind this build does not list. */
export function engineOf(type: DbType | string | null | undefined): Engine {
  if (type && Object.prototype.hasOwnProperty.call(ENGINES, type)) return ENGINES[type as DbType];
  return UNKNOWN_ENGINE;
}

/** The kinds in the order the sidebar's "new connection" menu lists them. */
export const ADD_MENU_ORDER: readonly DbType[] = ['mySQL', 'postgreSQL', 'sqlite', 'sqlServer', 'oracle', 'mongoDB'];

/** The kinds in the order the SQL help panel offers their templates. */
export const HELP_ORDER: readonly DbType[] = ['postgreSQL', 'mySQL', 'sqlServer', 'sqlite', 'oracle', 'mongoDB'];

/** The entries of `order`, in that order. */
export function enginesInOrder(order: readonly DbType[]): Engine[] {
  return order.map((t) => ENGINES[t]);
}
