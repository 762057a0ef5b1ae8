import { describe, expect, it } from 'vitest';
import { extractReferencedTables, extractTableAliases } from '@/sql/analysis';

describe('extractTableAliases', () => {
  it.each<[string, string, Record<string, string>]>([
    ['FROM and alias', 'SELECT * FROM users u', { u: 'users' }],
    ['AS and mixed case', 'select * From Users AS U where U.id = 1', { u: 'users' }],
    ['backticks', 'SELECT * FROM `Users` `x`', { x: 'users' }],
    ['alias before a comma', 'SELECT * FROM users u, orders o', { u: 'users' }],
    ['alias at the end of the text', 'SELECT * FROM users u JOIN orders o', { u: 'users', o: 'orders' }],
    ['JOIN taken for the alias of users swallows o', 'SELECT * FROM users JOIN orders o', {}],
    ['clause words are no aliases', 'SELECT * FROM users WHERE id = 1 ORDER BY id', {}],
    ['alias followed by ON', 'FROM a x JOIN b y ON x.id = y.a_id', { x: 'a', y: 'b' }],
    ['NATURAL JOIN with any white space', 'FROM a x NATURAL \n JOIN b y', { x: 'a', y: 'b' }],
    ['STRAIGHT_JOIN', 'FROM a x STRAIGHT_JOIN b y', { x: 'a', y: 'b' }],
    ['schema-qualified names give no alias', 'SELECT * FROM public.users u', {}],
    ['a later alias of the same name wins', 'SELECT * FROM a t WHERE 1; SELECT * FROM b t', { t: 'b' }],
    ['a keyword at the tail of a longer word does not count', 'SELECT valid_from FROM users u', { u: 'users' }],
    ['no table keyword', 'UPDATE users u SET name = 1', {}],
  ])('%s', (_label, text, expected) => {
    expect(Object.fromEntries(extractTableAliases(text))).toEqual(expected);
  });
});

describe('extractReferencedTables', () => {
  it.each<[string, string, string[]]>([
    [
      'FROM and JOINs in order',
      'SELECT * FROM users u JOIN orders o ON o.user_id = u.id LEFT JOIN items i ON 1',
      ['users', 'orders', 'items'],
    ],
    ['each name once, lower-cased', 'SELECT * FROM Users; DELETE FROM users; SELECT * FROM `USERS`', ['users']],
    ['UPDATE and INTO', 'INSERT INTO logs SELECT * FROM events; UPDATE stats SET n = 1', ['logs', 'events', 'stats']],
    ['NATURAL JOIN and STRAIGHT_JOIN', 'SELECT 1 FROM a NATURAL JOIN b STRAIGHT_JOIN c', ['a', 'b', 'c']],
    ['a qualified name gives its schema part', 'SELECT * FROM public.users', ['public']],
    ['a keyword at the tail of a longer word does not count', 'SELECT created_from, last_update FROM t', ['t']],
    ['nothing referenced', 'SELECT 1 + 1', []],
  ])('%s', (_label, text, expected) => {
    expect(extractReferencedTables(text)).toEqual(expected);
  });
});
