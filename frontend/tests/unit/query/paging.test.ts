// The query store's table pages: offsets, the row count, a page asked for while the tab runs,
// and the tab's own session for everything that reads or changes its rows.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flush } from '../fakeShell';
import { deferred, endQueryTest, executed, history, result, setup, shell, tableTab } from './queryFixtures';

afterEach(endQueryTest);

describe('the next page asked for at once', () => {
  it('runs although the run before it is still writing its history entry (a server whose pages need an order)', async () => {
    const { query, tabs } = setup('postgreSQL');
    tabs.addTab(tableTab({ pagination: { page: 1, pageSize: 1000, total: 1500 } }));
    shell.handlers.get_table_definition = () => ({ name: 'orders', columns: [{ name: 'id', dataType: 'int4', isPrimaryKey: true }] });
    shell.handlers.execute_query = () => result([{ id: 1 }]);
    const historyWritten = deferred();
    shell.handlers.add_query_history = () => historyWritten.promise;
    const first = query.executeQueryInTab('td');
    await vi.waitFor(() => expect(shell.callsOf('add_query_history')).toHaveLength(1), { timeout: 60000 });
    // Page 1 is on show; its run still waits for its history entry.
    expect(query.queryResults.td.loading).toBe(false);
    const order = deferred();
    shell.handlers.get_table_definition = () => order.promise;
    const next = query.changePage('td', 2);
    await vi.waitFor(() => expect(shell.callsOf('get_table_definition')).toHaveLength(2), { timeout: 60000 });
    // The first run ends while the second reads the page order.
    historyWritten.resolve(null);
    await first;
    order.resolve({ name: 'orders', columns: [{ name: 'id', dataType: 'int4', isPrimaryKey: true }] });
    await next;
    await vi.waitFor(() => expect(executed().filter((q) => / OFFSET 1000/.test(String(q)))).toHaveLength(1), { timeout: 60000 });
    expect(query.queryResults.td.loading).toBe(false);
  });
});

describe('table data paging', () => {
  it('page 3 of 1000 sends offset 2000 and, without a total, the count (read from TOTAL too)', async () => {
    const { query, tabs } = setup();
    shell.handlers.execute_query = (a) => (String(a.query).startsWith('SELECT COUNT') ? result([{ TOTAL: '2500' }]) : result([{ id: 1 }]));
    tabs.addTab(tableTab({ pagination: { page: 3, pageSize: 1000 } }));
    await query.executeQueryInTab('td');
    await flush();
    const calls = shell.callsOf('execute_query');
    expect(calls).toContainEqual({
      id: 'c',
      query: 'SELECT COUNT(*) as total FROM `shop`.`orders`',
      tableName: null,
      database: 'shop',
      schema: null,
      sessionKey: 'td',
    });
    expect(calls).toContainEqual({
      id: 'c',
      query: 'SELECT * FROM `shop`.`orders` LIMIT 1000 OFFSET 2000',
      tableName: 'orders',
      database: 'shop',
      schema: null,
      execId: expect.any(String),
      sessionKey: 'td',
    });
    expect(tabs.tabs[0].pagination).toEqual({ page: 3, pageSize: 1000, total: 2500 });
  });

  it('on a closed connection the count is sent after connecting', async () => {
    const { query, tabs } = setup('mySQL', false);
    shell.handlers.execute_query = (a) => (String(a.query).startsWith('SELECT COUNT') ? result([{ total: 7 }]) : result());
    tabs.addTab(tableTab());
    await query.executeQueryInTab('td');
    await flush();
    expect(shell.calls.map((c) => c.cmd).slice(0, 2)).toEqual(['connect', 'get_objects']);
    expect(tabs.tabs[0].pagination!.total).toBe(7);
  });

  it('fetchTotalRows creates the pagination, reads total, and only logs a failure', async () => {
    const { query, tabs } = setup();
    shell.handlers.execute_query = () => result([{ total: 42 }]);
    tabs.tabs.push(tableTab());
    await query.fetchTotalRows('td');
    expect(tabs.tabs[0].pagination).toEqual({ page: 1, pageSize: 1000, total: 42 });

    shell.handlers.execute_query = () => result([]);
    await query.fetchTotalRows('td');
    expect(tabs.tabs[0].pagination!.total).toBe(0);

    shell.handlers.execute_query = () => {
      throw 'gone';
    };
    await expect(query.fetchTotalRows('td')).resolves.toBeUndefined();
    expect(tabs.tabs[0].pagination!.total).toBe(0);
  });

  it.each([
    [2500, 3, 'OFFSET 2000'],
    [1000, 1, 'OFFSET 0'],
    [1001, 2, 'OFFSET 1000'],
  ])('goToLastPage with %i rows goes to page %i', async (total, page, offset) => {
    const { query, tabs } = setup();
    shell.handlers.execute_query = (a) => (String(a.query).startsWith('SELECT COUNT') ? result([{ total }]) : result());
    tabs.addTab(tableTab());
    await query.goToLastPage('td');
    expect(tabs.tabs[0].pagination!.page).toBe(page);
    expect(executed().at(-1)).toBe(`SELECT * FROM \`shop\`.\`orders\` LIMIT 1000 ${offset}`);
  });

  it('goToLastPage with 0 rows does nothing', async () => {
    const { query, tabs } = setup();
    shell.handlers.execute_query = () => result([{ total: 0 }]);
    tabs.addTab(tableTab());
    await query.goToLastPage('td');
    expect(executed()).toEqual(['SELECT COUNT(*) as total FROM `shop`.`orders`']);
  });

  it('a page asked for while the tab runs is run after that run', async () => {
    const { query, tabs } = setup();
    const first = deferred();
    shell.handlers.execute_query = (a) => (String(a.query).includes('OFFSET 0') ? first.promise : result());
    tabs.addTab(tableTab({ pagination: { page: 1, pageSize: 1000, total: 5000 } }));
    const run = query.executeQueryInTab('td');
    await flush();
    await query.changePage('td', 5);
    first.resolve(result());
    await run;
    expect(executed()).toEqual([
      'SELECT * FROM `shop`.`orders` LIMIT 1000 OFFSET 0',
      'SELECT * FROM `shop`.`orders` LIMIT 1000 OFFSET 4000',
    ]);
  });

  const keyed = [
    { name: 'note', dataType: 'text', isNullable: true, isPrimaryKey: false, isAutoIncrement: false },
    { name: 'region', dataType: 'int', isNullable: false, isPrimaryKey: true, isAutoIncrement: false },
    { name: 'id', dataType: 'int', isNullable: false, isPrimaryKey: true, isAutoIncrement: false },
  ];
  // The columns of the table's definition; null: it cannot be read, and the page
  // runs unordered.
  it.each([
    ['sqlite', keyed, 'SELECT * FROM "shop"."orders" LIMIT 1000 OFFSET 1000', 0],
    ['sqlServer', null, 'SELECT * FROM [shop].[orders] ORDER BY (SELECT NULL) OFFSET 1000 ROWS FETCH NEXT 1000 ROWS ONLY', 1],
    ['sqlServer', keyed, 'SELECT * FROM [shop].[orders] ORDER BY [region], [id] OFFSET 1000 ROWS FETCH NEXT 1000 ROWS ONLY', 1],
    ['postgreSQL', keyed, 'SELECT * FROM "shop"."orders" ORDER BY "region", "id" LIMIT 1000 OFFSET 1000', 1],
    ['postgreSQL', null, 'SELECT * FROM "shop"."orders" LIMIT 1000 OFFSET 1000', 1],
  ] as const)('the page statement on %s, table columns %j', async (dbType, columns, text, reads) => {
    const { query, tabs } = setup(dbType);
    shell.handlers.execute_query = () => result();
    shell.handlers.get_table_definition = () => {
      if (!columns) throw 'permission denied';
      return { name: 'orders', columns };
    };
    tabs.addTab(tableTab({ pagination: { page: 2, pageSize: 1000, total: 3000 } }));
    await query.executeQueryInTab('td');
    expect(shell.callsOf('get_table_definition')).toEqual(
      Array(reads).fill({ id: 'c', tableName: 'orders', catalog: 'shop', schema: null, sessionKey: 'td' }),
    );
    expect(executed()).toEqual([text]);
    expect(history().map((e) => e.query)).toEqual([text]);
    expect(query.queryResults.td.error).toBeNull();
  });

  it('goToFirstPage runs page 1', async () => {
    const { query, tabs } = setup();
    shell.handlers.execute_query = () => result();
    tabs.addTab(tableTab({ pagination: { page: 4, pageSize: 50, total: 400 } }));
    await query.goToFirstPage('td');
    expect(executed()).toEqual(['SELECT * FROM `shop`.`orders` LIMIT 50 OFFSET 0']);
  });
});

describe('tab sessions', () => {
  it('the page, its count, an edit, an insert and the run after it all go to the session of the tab that shows the rows', async () => {
    const { query, tabs } = setup();
    shell.handlers.execute_query = (a) =>
      String(a.query).startsWith('SELECT COUNT')
        ? result([{ total: 1 }])
        : result([{ id: 1 }], { primaryKeys: ['id'], tableName: 'orders' });
    shell.handlers.update_row = () => ({ affectedRows: 1, query: 'UPDATE' });
    shell.handlers.insert_row = () => ({ affectedRows: 1, query: 'INSERT' });
    tabs.addTab(tableTab());
    tabs.addTab({ ...tableTab(), id: 'other', metadata: { tableName: 'items' } });
    await query.executeQueryInTab('td');
    await flush();
    const shown = query.queryResults.td.results[0];
    await query.updateCellValue('td', { id: 1, a: 0 }, 'a', 1, shown);
    await query.insertRow('td', { a: 2 }, shown);
    await query.executeQueryInTab('other');
    await flush();
    const keys = shell.calls
      .filter((c) => ['execute_query', 'update_row', 'insert_row'].includes(c.cmd))
      .map((c) => [c.cmd, c.args.sessionKey]);
    expect(keys).toEqual([
      ['execute_query', 'td'],
      ['execute_query', 'td'],
      ['update_row', 'td'],
      ['insert_row', 'td'],
      ['execute_query', 'td'],
      ['execute_query', 'td'],
      ['execute_query', 'other'],
      ['execute_query', 'other'],
    ]);
  });
});
