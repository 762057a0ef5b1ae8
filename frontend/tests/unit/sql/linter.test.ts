import { describe, expect, it, vi } from 'vitest';
import {
  applySqlLint,
  lintSqlAgainstSchema,
  MARKER_SEVERITY_WARNING,
  SQL_LINTER_OWNER,
  tokenizeSql,
  type SqlLintMarker,
} from '@/sql/linter';
import type { DbObject } from '@/types';
import { table } from './fixtures';

const users = table('users', ['id', 'name']);
const schema: DbObject[] = [users, table('orders', ['id', 'user_id', 'total']), table('active_users', ['id'], 'view')];

const model = (text: string) => ({ getValue: () => text });
const messages = (text: string, list: DbObject[] | null = schema) => lintSqlAgainstSchema(model(text), list).map((m) => m.message);

const unknownColumn = (w: string) => `Cột '${w}' không tìm thấy trong bất kỳ bảng nào đang được tham chiếu.`;
const notInTable = (c: string, t: string) => `Cột '${c}' không tồn tại trong bảng '${t}'.`;
const unknownTable = (w: string) => `Bảng hoặc View '${w}' không tồn tại trong database schema hiện tại.`;

describe('tokenizeSql', () => {
  it.each<[string, string, [string, string, number, number, number][]]>([
    [
      'words, dots and others with 1-based columns',
      'SELECT u.id,1',
      [
        ['SELECT', 'word', 1, 1, 7],
        ['u', 'word', 1, 8, 9],
        ['.', 'dot', 1, 9, 10],
        ['id', 'word', 1, 10, 12],
        [',', 'other', 1, 12, 13],
        ['1', 'word', 1, 13, 14],
      ],
    ],
    [
      'strings of each quote kind lose their quotes',
      `'a b' "c" \`d e\``,
      [
        ['a b', 'string', 1, 1, 6],
        ['c', 'string', 1, 7, 10],
        ['d e', 'string', 1, 11, 16],
      ],
    ],
    [
      'a backslash takes the next character',
      String.raw`'it\'s' x`,
      [
        ["it's", 'string', 1, 1, 8],
        ['x', 'word', 1, 9, 10],
      ],
    ],
    [
      'an unclosed string runs to the end of its line',
      "'abc\nx",
      [
        ['abc', 'string', 1, 1, 5],
        ['x', 'word', 2, 1, 2],
      ],
    ],
    ['a backslash at the end of the line stays', "'ab\\", [['ab\\', 'string', 1, 1, 5]]],
    [
      'a line comment ends the line',
      'a -- b c\nd',
      [
        ['a', 'word', 1, 1, 2],
        ['d', 'word', 2, 1, 2],
      ],
    ],
    [
      'a block comment spans lines',
      'a /* b\nc */ d /**/e',
      [
        ['a', 'word', 1, 1, 2],
        ['d', 'word', 2, 6, 7],
        ['e', 'word', 2, 12, 13],
      ],
    ],
    [
      'comment marks inside strings are text',
      "'--x' '/*'",
      [
        ['--x', 'string', 1, 1, 6],
        ['/*', 'string', 1, 7, 11],
      ],
    ],
    [
      'non-ASCII letters are other tokens',
      'tên',
      [
        ['t', 'word', 1, 1, 2],
        ['ê', 'other', 1, 2, 3],
        ['n', 'word', 1, 3, 4],
      ],
    ],
    [
      'CRLF line ends are white space',
      'a\r\nb',
      [
        ['a', 'word', 1, 1, 2],
        ['b', 'word', 2, 1, 2],
      ],
    ],
  ])('%s', (_label, text, expected) => {
    expect(tokenizeSql(text).map((t) => [t.text, t.type, t.line, t.startColumn, t.endColumn])).toEqual(expected);
  });
});

describe('lintSqlAgainstSchema', () => {
  it.each<[string, string, string[]]>([
    ['an unknown column of the referenced tables', 'SELECT nme FROM users', [unknownColumn('nme')]],
    ['an unknown qualified column', 'SELECT u.nme FROM users u', [notInTable('nme', 'users')]],
    ['an unknown table', 'SELECT * FROM userz', [unknownTable('userz')]],
    ['a table as typed, case kept', 'SELECT * FROM Userz', [unknownTable('Userz')]],
    [
      'tables after JOIN, UPDATE and INTO',
      'SELECT 1 FROM users JOIN ordrs ON 1; UPDATE logs SET id = 1; INSERT INTO evts VALUES (1)',
      [unknownTable('ordrs'), unknownTable('logs'), unknownTable('evts')],
    ],
    ['known tables and views in any case', 'SELECT u.ID, Name FROM USERS u JOIN active_users a ON a.id = u.id', []],
    ['the table stored name in the message', 'SELECT x.bad FROM Users x', [notInTable('bad', 'users')]],
    ['a column of any referenced table is fine', 'SELECT total, name FROM users u JOIN orders o ON o.user_id = u.id', []],
    ['words in strings, quoted names and comments', `SELECT 'nme', "nme", \`nme\` FROM users -- nme\n/* nme\n userz */`, []],
    ['numbers', 'SELECT id FROM users LIMIT 10 OFFSET 0x1F; SELECT 1e5, 0b101, 0o17, Infinity, 1.5 FROM users', []],
    ['nothing referenced: no column is checked', 'SELECT nme', []],
    ['referenced tables unknown or without columns: no column is checked', 'SELECT nme FROM ghosts', [unknownTable('ghosts')]],
    ['a qualifier that is not a known table', 'SELECT z.nme FROM users', []],
    [
      'all table warnings come before column warnings',
      'SELECT nme FROM users JOIN userz ON 1',
      [unknownTable('userz'), unknownColumn('nme')],
    ],
    [
      'second-pass warnings in token order',
      'SELECT b, users.c, a FROM users',
      [unknownColumn('b'), notInTable('c', 'users'), unknownColumn('a')],
    ],
    ['aliases and referenced names are not columns', 'SELECT u.id FROM users u WHERE users.id = 1', []],
  ])('%s', (_label, text, expected) => {
    expect(messages(text)).toEqual(expected);
  });

  it.each<[string, string, string[]]>([
    ['a schema-qualified table checks its table part', 'SELECT * FROM public.users; SELECT * FROM shop.userz', [unknownTable('userz')]],
    ['FROM inside EXTRACT and SUBSTRING', 'SELECT EXTRACT(YEAR FROM name), SUBSTRING(name FROM 2) FROM users', []],
    ['IS DISTINCT FROM', 'SELECT id FROM users WHERE name IS DISTINCT FROM id', []],
    ['a function call is not a column', 'SELECT LOWER(name), ROUND(id, 2) FROM users', []],
    ['a name after AS is new', 'SELECT COUNT(*) AS n, CAST(id AS DECIMAL) FROM users', []],
  ])('stays quiet on correct SQL: %s', (_label, text, expected) => {
    expect(messages(text)).toEqual(expected);
  });

  it('takes the columns after ON DUPLICATE KEY UPDATE for no table', () => {
    const found = messages('INSERT INTO users (id, name) VALUES (1, 2) ON DUPLICATE KEY UPDATE name = 3');
    expect(found.filter((m) => m.startsWith('Bảng'))).toEqual([]);
  });

  it.each<[string, DbObject[] | null | undefined]>([
    ['missing', null],
    ['undefined', undefined],
    ['empty', []],
  ])('reports nothing when the schema list is %s', (_label, list) => {
    expect(lintSqlAgainstSchema(model('SELECT nme FROM userz'), list)).toEqual([]);
  });

  it('a later object of the same name replaces an earlier one', () => {
    const list = [table('t', ['a']), table('T', ['b'])];
    expect(messages('SELECT a FROM t', list)).toEqual([unknownColumn('a')]);
    expect(messages('SELECT b FROM t', list)).toEqual([]);
  });

  it('routines are not tables', () => {
    expect(messages('SELECT * FROM calc', [users, { name: 'calc', objectType: 'function', columns: [] }])).toEqual([unknownTable('calc')]);
  });

  it.each<[string, string, number, number, number]>([
    ['one character', 'SELECT x FROM users', 1, 8, 9],
    ['a longer word', 'SELECT nme FROM users', 1, 8, 11],
    ['on a later line', 'SELECT id,\n    nme\nFROM users', 2, 5, 8],
  ])('a marker on %s covers the word', (_label, text, line, start, end) => {
    const [m] = lintSqlAgainstSchema(model(text), schema);
    expect(m).toEqual<SqlLintMarker>({
      severity: MARKER_SEVERITY_WARNING,
      message: expect.any(String),
      startLineNumber: line,
      startColumn: start,
      endLineNumber: line,
      endColumn: end,
      source: 'SQL Schema Linter',
    });
  });

  it('accepts the text itself', () => {
    expect(lintSqlAgainstSchema('SELECT * FROM userz', schema)).toHaveLength(1);
  });
});

describe('applySqlLint', () => {
  it('replaces the markers of the owner "sql-linter"', () => {
    const setModelMarkers = vi.fn();
    const m = model('SELECT * FROM userz');
    applySqlLint({ editor: { setModelMarkers } }, m, schema);
    expect(SQL_LINTER_OWNER).toBe('sql-linter');
    expect(setModelMarkers).toHaveBeenCalledWith(m, 'sql-linter', [expect.objectContaining({ message: unknownTable('userz') })]);
  });

  it('does nothing without a model and never throws', () => {
    const setModelMarkers = vi.fn(() => {
      throw new Error('disposed model');
    });
    expect(() => applySqlLint({ editor: { setModelMarkers } }, null, schema)).not.toThrow();
    expect(setModelMarkers).not.toHaveBeenCalled();
    expect(() => applySqlLint({ editor: { setModelMarkers } }, model('x'), schema)).not.toThrow();
  });
});
