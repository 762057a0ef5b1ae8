// The query store's listings, scripts, raw statements, history and messages, the statement
// templates of a table, and the quoting of names.
import { afterEach, describe, expect, it } from 'vitest';
import { messageLine } from '@/stores/query';
import { endQueryTest, result, setup, shell, toasts } from './queryFixtures';

afterEach(endQueryTest);

describe('quoting', () => {
  it.each([
    ['mySQL', 'order', 'shop', null, '`shop`.`order`'],
    ['mySQL', 'a`b', null, null, '`a``b`'],
    ['sqlServer', 'orders', 'shop', 'dbo', '[shop].[dbo].[orders]'],
    ['sqlServer', 'a]b', null, null, '[a]]b]'],
    ['postgreSQL', 'orders', 'shop', 'public', '"shop"."public"."orders"'],
    ['sqlite', 'a"b', null, '', '"a""b"'],
  ] as const)('%s %s', (dbType, name, catalog, schema, expected) => {
    const { query } = setup(dbType);
    expect(query.getQualifiedName('c', name, catalog, schema)).toBe(expected);
  });

  it('an empty name quotes to the empty text', () => {
    const { query } = setup();
    expect(query.quoteIdentifier('c', '')).toBe('');
  });
});

describe('generateTableQuery', () => {
  const columns = [
    { name: 'id', dataType: 'int', isNullable: false, isPrimaryKey: true, isAutoIncrement: true },
    { name: 'name', dataType: 'text', isNullable: true, isPrimaryKey: false, isAutoIncrement: false },
  ];

  it.each([
    ['SELECT', true, 'SELECT * FROM `shop`.`users` \nWHERE `id` = ?;'],
    ['INSERT', true, 'INSERT INTO `shop`.`users` (`id`, `name`) \nVALUES (?, ?);'],
    ['UPDATE', true, 'UPDATE `shop`.`users` \nSET \nWHERE `id` = ?;'],
    ['DELETE', true, 'DELETE FROM `shop`.`users` \nWHERE `id` = ?;'],
    ['UPDATE', false, 'UPDATE `shop`.`users` \nSET \nWHERE id = ?;'],
  ] as const)('%s (primary key: %s)', async (kind, withPk, text) => {
    const { query, tabs } = setup();
    shell.handlers.get_table_definition = () => ({
      name: 'users',
      columns: columns.map((c) => ({ ...c, isPrimaryKey: withPk && c.isPrimaryKey })),
    });
    await query.generateTableQuery('c', 'users', kind, 'shop', null);
    expect(shell.callsOf('get_table_definition')).toEqual([{ id: 'c', tableName: 'users', catalog: 'shop', schema: null }]);
    expect(tabs.tabs[0]).toMatchObject({
      title: `${kind}: users`,
      type: 'sql_query',
      connectionId: 'c',
      database: 'shop',
      content: text,
      isDirty: false,
    });
    expect(tabs.tabs[0].id).toMatch(/^query-c-\d+$/);
  });

  it("asked from a tab, the table is read on that tab's session", async () => {
    const { query } = setup();
    shell.handlers.get_table_definition = () => ({ name: 'tmp', columns });
    await query.generateTableQuery('c', 'tmp', 'SELECT', 'shop', null, 'td');
    expect(shell.callsOf('get_table_definition')).toEqual([{ id: 'c', tableName: 'tmp', catalog: 'shop', schema: null, sessionKey: 'td' }]);
  });

  it('on MongoDB the read template is the collection name and an empty filter; the others are refused', async () => {
    const { query, tabs } = setup('mongoDB');
    await query.generateTableQuery('c', 'people', 'SELECT', 'shop');
    expect(tabs.tabs.map((t) => [t.title, t.content, t.database])).toEqual([['SELECT: people', 'people {}', 'shop']]);
    for (const kind of ['INSERT', 'UPDATE', 'DELETE'] as const) await query.generateTableQuery('c', 'people', kind, 'shop');
    expect(tabs.tabs.length).toBe(1);
    expect(shell.callsOf('get_table_definition')).toEqual([]);
    expect(toasts().map(([, type]) => type)).toEqual(['error', 'error', 'error']);
    expect(toasts()[0][0]).toBe('INSERT templates are not supported for MongoDB: edit documents in the grid');
  });

  it('a failure shows a toast and opens no tab', async () => {
    const { query, tabs } = setup();
    shell.handlers.get_table_definition = () => {
      throw 'Table not found';
    };
    await query.generateTableQuery('c', 'users', 'SELECT');
    expect(tabs.tabs).toEqual([]);
    expect(toasts()).toEqual([['Failed to generate query: Table not found', 'error']]);
  });
});

describe('lists, scripts, raw statements, history, messages', () => {
  it.each([
    ['table list', 'table_list', 'get_table_list', 'loadTableList'],
    ['routine list', 'routine_list', 'get_routine_list', 'loadRoutineList'],
  ] as const)(
    '%s: catalog falls back to the metadata and the connection; a failure is the entry error',
    async (_n, type, command, action) => {
      const { query, tabs } = setup();
      shell.handlers[command] = () => result([{ name: 'users' }]);
      tabs.addTab({ id: 'l', title: 'L', type, connectionId: 'c', metadata: { schema: 'main' } });
      await query[action]('l');
      expect(shell.callsOf(command)).toEqual([{ id: 'c', catalog: 'shop', schema: 'main', sessionKey: 'l' }]);
      expect(query.queryResults.l).toMatchObject({ loading: false, error: null, messages: [] });
      expect(query.queryResults.l.results[0].rows).toEqual([{ name: 'users' }]);

      shell.handlers[command] = () => {
        throw 'Not connected';
      };
      await query[action]('l');
      expect(query.queryResults.l).toMatchObject({ loading: false, results: [], error: 'Not connected' });
    },
  );

  it('loadScripts answers the list and rethrows a failure', async () => {
    const { query } = setup();
    shell.handlers.list_scripts = () => [{ name: 'a.sql', path: '/p/a.sql', createdAt: 'x', modifiedAt: 'y' }];
    await expect(query.loadScripts('c', 'shop', null)).resolves.toHaveLength(1);
    expect(shell.callsOf('list_scripts')).toEqual([{ connectionId: 'c', database: 'shop', schema: null }]);
    shell.handlers.list_scripts = () => {
      throw 'disk';
    };
    await expect(query.loadScripts('c', null, null)).rejects.toBe('disk');
  });

  it('executeRawQuery: success toast when asked; a failure toasts the text and rethrows', async () => {
    const { query } = setup();
    shell.handlers.execute_query = () => result();
    await query.executeRawQuery('c', 'TRUNCATE t', 'Table "t" truncated', 'shop');
    // Outside a tab it names no session; done for a tab it runs on that tab's.
    await query.executeRawQuery('c', 'DROP TABLE t', undefined, null, null, 'tl');
    expect(shell.callsOf('execute_query')).toEqual([
      { id: 'c', query: 'TRUNCATE t', tableName: null, database: 'shop', schema: null },
      { id: 'c', query: 'DROP TABLE t', tableName: null, database: null, schema: null, sessionKey: 'tl' },
    ]);
    shell.handlers.execute_query = () => {
      throw 'locked';
    };
    await expect(query.executeRawQuery('c', 'DROP TABLE t')).rejects.toBe('locked');
    expect(toasts()).toEqual([
      ['Table "t" truncated', 'success'],
      ['locked', 'error'],
    ]);
  });

  it('history calls never fail outward', async () => {
    const { query } = setup();
    shell.handlers.get_query_history = () => [{ id: 'a' }];
    expect(await query.getQueryHistory()).toEqual([{ id: 'a' }]);
    delete shell.handlers.get_query_history;
    delete shell.handlers.add_query_history;
    expect(await query.getQueryHistory()).toEqual([]);
    expect(await query.clearQueryHistory()).toBe(false);
    await expect(
      query.addQueryHistory({
        id: 'x',
        query: 'q',
        timestamp: 't',
        connectionId: 'c',
        database: null,
        schema: null,
        durationMs: 0,
        status: 'success',
        affectedRows: 0,
      }),
    ).resolves.toBeUndefined();
  });

  it('a message line carries the local time', () => {
    expect(messageLine('done', new Date(2026, 0, 2, 3, 4, 5))).toBe('[03:04:05] done');
    const { query } = setup();
    query.addTabMessage('x', 'hello');
    expect(query.queryResults.x).toMatchObject({ loading: false, results: [], error: null });
    expect(query.queryResults.x.messages[0]).toMatch(/^\[\d\d:\d\d:\d\d\] hello$/);
  });
});
