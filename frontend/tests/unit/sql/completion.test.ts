import { describe, expect, it } from 'vitest';
import {
  CompletionKind,
  INSERT_AS_SNIPPET,
  provideSqlCompletions,
  registerSqlCompletionProvider,
  type SqlCompletionItem,
  type SqlCompletionProvider,
  type TextModelLike,
} from '@/sql/completion';
import { sqlDataTypes, sqlFunctions, sqlKeywords } from '@/sql/keywords';
import { SqlHelpCatalog } from '@/sql/helpCatalog';
import type { DbObject } from '@/types';
import { modelAt, table } from './fixtures';

const users = table('users', ['id', 'name', 'email']);
const orders = table('orders', ['id', 'user_id', 'total']);

function complete(text: string, schema: DbObject[] | null, dialect?: string): SqlCompletionItem[] {
  const { model, position } = modelAt(text);
  return provideSqlCompletions(model, position, schema, dialect);
}

const labels = (items: SqlCompletionItem[]) => items.map((i) => i.label);

/** The general list: recognised by its keywords. */
const isGeneralList = (items: SqlCompletionItem[]) => items.some((i) => i.kind === CompletionKind.Keyword && i.label === 'SELECT');

describe('word lists', () => {
  it('hold the listed number of distinct upper-case entries', () => {
    for (const [list, n] of [
      [sqlKeywords, 115],
      [sqlFunctions, 152],
      [sqlDataTypes, 43],
    ] as const) {
      expect(list).toHaveLength(n);
      expect(new Set(list).size).toBe(n);
      for (const w of list) expect(w).toBe(w.toUpperCase());
    }
  });
});

describe('dot completion', () => {
  it('offers exactly the columns of the aliased table, in column order', () => {
    const items = complete('SELECT u.| FROM users u', [orders, users]);
    expect(items).toEqual(
      ['id', 'name', 'email'].map((c) => ({
        label: c,
        kind: CompletionKind.Field,
        detail: c === 'id' ? 'int' : 'varchar',
        insertText: c,
        range: { startLineNumber: 1, startColumn: 10, endLineNumber: 1, endColumn: 10 },
      })),
    );
    expect(items.every((i) => i.sortText === undefined)).toBe(true);
  });

  it.each<[string, string, string[]]>([
    ['a table name stands for itself', 'SELECT orders.|', ['id', 'user_id', 'total']],
    ['backticks and case are ignored', 'SELECT `Orders`.|', ['id', 'user_id', 'total']],
    ['an alias on another line', 'SELECT\n  o.|\nFROM orders o', ['id', 'user_id', 'total']],
    ['a word that is neither table nor alias', 'SELECT x.| FROM users u', []],
    ['a dot with no word before it', 'SELECT .|', []],
    ['a routine is not a table', 'SELECT calc.|', []],
  ])('%s', (_label, text, expected) => {
    expect(
      labels(complete(text, [users, orders, { name: 'calc', objectType: 'function', columns: [{ name: 'x', dataType: 'int' }] }])),
    ).toEqual(expected);
  });

  it('takes the first table of a name in list order', () => {
    expect(labels(complete('SELECT t.|', [table('t', ['a']), table('T', ['b'])]))).toEqual(['a']);
  });
});

describe('smart JOIN conditions', () => {
  const customer = table('customer', ['id', 'name']);
  const custOrders = table('orders', ['id', 'customer_id']);

  it('proposes the foreign key condition for the joined table', () => {
    const items = complete('SELECT * FROM customer c JOIN orders o ON|', [customer, custOrders]);
    expect(items).toEqual([
      {
        label: 'ON o.customer_id = c.id',
        kind: CompletionKind.Snippet,
        detail: 'Smart JOIN condition',
        // The insertion replaces the typed ON (the word at the cursor), so it writes it again.
        insertText: 'ON o.customer_id = c.id',
        range: { startLineNumber: 1, startColumn: 40, endLineNumber: 1, endColumn: 42 },
        sortText: '0_join_o.customer_id = c.id',
      },
    ]);
  });

  it('keeps the ON as typed when the insertion replaces it', () => {
    const items = complete('from customer c join orders o on|', [customer, custOrders]);
    expect(items.map((i) => i.insertText)).toEqual(['on o.customer_id = c.id']);
  });

  it('after "ON " (AS, space) the condition is inserted at the cursor', () => {
    const items = complete('FROM customer c JOIN orders AS o ON |', [customer, custOrders]);
    expect(items.map((i) => [i.label, i.insertText, i.range.startColumn === i.range.endColumn])).toEqual([
      ['ON o.customer_id = c.id', 'o.customer_id = c.id', true],
    ]);
  });

  it.each<[string, string, DbObject[], string[]]>([
    ['other table named <joined>_id', 'SELECT * FROM orders o JOIN customer c ON', [customer, custOrders], ['ON c.id = o.customer_id']],
    [
      'same column name other than id',
      'FROM a x JOIN b y ON',
      [table('a', ['id', 'tenant_id']), table('b', ['id', 'tenant_id'])],
      ['ON y.tenant_id = x.tenant_id'],
    ],
    [
      'joined column named <alias of other>_id',
      'FROM customer cust JOIN orders o ON',
      [customer, table('orders', ['id', 'cust_id'])],
      ['ON o.cust_id = cust.id'],
    ],
    [
      'other column named <alias of joined>_id',
      'FROM orders o JOIN customer cu ON',
      [table('orders', ['id', 'cu_id']), customer],
      ['ON cu.id = o.cu_id'],
    ],
    ['no aliases: the names as typed', 'FROM customer JOIN Orders ON', [customer, custOrders], ['ON Orders.customer_id = customer.id']],
    [
      'LEFT JOIN with AS and a space after ON',
      'FROM customer c LEFT JOIN orders AS o ON ',
      [customer, custOrders],
      ['ON o.customer_id = c.id'],
    ],
    ['backticks around the joined table', 'FROM customer c JOIN `orders` o ON', [customer, custOrders], ['ON o.customer_id = c.id']],
    [
      'one proposal per fitting pair, over every other table',
      'FROM customer c JOIN x ON c.id = x.customer_id JOIN orders o ON',
      [customer, table('x', ['customer_id']), custOrders],
      ['ON o.customer_id = c.id', 'ON o.customer_id = x.customer_id'],
    ],
  ])('%s', (_label, text, schema, expected) => {
    expect(labels(complete(text + '|', schema))).toEqual(expected);
  });

  it.each<[string, string, DbObject[]]>([
    ['user_id is not users followed by _id', 'SELECT * FROM users u JOIN orders o ON', [users, orders]],
    ['a space after ON without AS', 'SELECT * FROM customer c JOIN orders o ON ', [customer, custOrders]],
    ['the joined table is unknown', 'SELECT * FROM customer c JOIN nothing n ON', [customer]],
    ['no other table in the text', 'SELECT * JOIN orders o ON', [customer, custOrders]],
    ['no schema list', 'SELECT * FROM customer c JOIN orders o ON', []],
  ])('falls back to the general list when %s', (_label, text, schema) => {
    expect(isGeneralList(complete(text + '|', schema))).toBe(true);
  });
});

describe('general list', () => {
  const schema: DbObject[] = [
    users,
    orders,
    table('active_users', ['id', 'name'], 'view'),
    { name: 'refresh_stats', objectType: 'procedure', columns: null },
    { name: 'calc_total', objectType: 'function' },
    { name: 'events', objectType: 'collection' },
  ];

  it('builds keywords, functions, types, tables, routines, columns in use, then snippets', () => {
    const items = complete('SELECT | FROM users u JOIN orders o ON o.user_id = u.id', schema, 'mySQL');
    const groups = items.map((i) => i.sortText?.split('_')[0]);
    const order = groups.filter((g, i) => g !== groups[i - 1]);
    expect(order).toEqual(['1', '2', '3', '4', '5', '0', '9']);

    const byLabel = (l: string) => items.filter((i) => i.label === l);
    expect(byLabel('GROUP BY')).toEqual([
      expect.objectContaining({ kind: CompletionKind.Keyword, insertText: 'GROUP BY', sortText: '1_GROUP BY' }),
    ]);
    expect(byLabel('COUNT')[0]).toMatchObject({
      kind: CompletionKind.Function,
      detail: 'function',
      insertText: 'COUNT($0)',
      insertTextRules: INSERT_AS_SNIPPET,
      sortText: '2_COUNT',
    });
    expect(byLabel('VARCHAR')[0]).toMatchObject({
      kind: CompletionKind.TypeParameter,
      detail: 'data type',
      insertText: 'VARCHAR',
      sortText: '3_VARCHAR',
    });
    expect(byLabel('users')[0]).toMatchObject({ kind: CompletionKind.Struct, detail: 'table', sortText: '4_users' });
    expect(byLabel('active_users')[0]).toMatchObject({ kind: CompletionKind.Interface, detail: 'view', sortText: '4_active_users' });
    expect(byLabel('refresh_stats')[0]).toMatchObject({ kind: CompletionKind.Module, detail: 'procedure', sortText: '5_refresh_stats' });
    expect(byLabel('calc_total')[0]).toMatchObject({ kind: CompletionKind.Module, detail: 'function' });
    expect(byLabel('events')).toEqual([]);
  });

  it('inserts an overloaded routine by its bare name where routines are listed with their argument types', () => {
    const overloads: DbObject[] = [
      { name: 'f(integer)', objectType: 'function' },
      { name: '"My Func"(text)', objectType: 'function' },
      { name: 'g(x)', objectType: 'procedure' },
    ];
    const inserted = (dialect: string) =>
      complete('SELECT |', overloads, dialect)
        .filter((i) => i.sortText?.startsWith('5_'))
        .map((i) => [i.label, i.insertText]);
    expect(inserted('postgreSQL')).toEqual([
      ['f(integer)', 'f'],
      ['"My Func"(text)', 'My Func'],
      ['g(x)', 'g'],
    ]);
    // A kind without overloads keeps a name as it is, parentheses and all.
    expect(inserted('mySQL')).toEqual([
      ['f(integer)', 'f(integer)'],
      ['"My Func"(text)', '"My Func"(text)'],
      ['g(x)', 'g(x)'],
    ]);
  });

  it('offers a column shared by two tables in use once, with the first table', () => {
    const items = complete('SELECT | FROM users u JOIN orders o ON o.user_id = u.id', schema);
    const columns = items.filter((i) => i.kind === CompletionKind.Field);
    expect(columns.map((c) => [c.label, c.detail, c.sortText])).toEqual([
      ['id', 'users · int', '0_id'],
      ['name', 'users · varchar', '0_name'],
      ['email', 'users · varchar', '0_email'],
      ['user_id', 'orders · varchar', '0_user_id'],
      ['total', 'orders · varchar', '0_total'],
    ]);
  });

  it('offers the snippets of the dialect with their documentation', () => {
    const items = complete('SELECT |', [], 'mySQL').filter((i) => i.kind === CompletionKind.Snippet);
    expect(items).toHaveLength(SqlHelpCatalog.length);
    expect(items.map((i) => i.label)).toEqual(SqlHelpCatalog.map((e) => 'snippet: ' + e.name));
    const coalesce = items.find((i) => i.label === 'snippet: Coalesce (Handle Null)')!;
    const entry = SqlHelpCatalog.find((e) => e.id === 'cond_coalesce')!;
    expect(coalesce).toMatchObject({
      detail: '[SQL Help] ' + entry.description,
      insertText: 'IFNULL(${1:column}, ${2:default_value})',
      insertTextRules: INSERT_AS_SNIPPET,
      sortText: '9_Coalesce (Handle Null)',
    });
    expect(coalesce.documentation!.value).toBe(
      [
        'Dialect: mySQL',
        'Category: conditionals',
        '',
        'Cú pháp:',
        '```sql',
        'IFNULL(${1:column}, ${2:default_value})',
        '```',
        '',
        'Ví dụ:',
        '```sql',
        entry.dialects.mySQL!.example,
        '```',
      ].join('\n'),
    );
  });

  it.each<[string | null | undefined, string]>([
    [undefined, 'CAST(${1:column} AS DATE)'],
    [null, 'CAST(${1:column} AS DATE)'],
    ['sqlite', 'DATE(${1:column})'],
    ['oracle', 'TRUNC(${1:column})'],
  ])('dialect %s gives its own templates', (dialect, castDate) => {
    const items = complete('|', [], dialect as string | undefined);
    expect(items.find((i) => i.label === 'snippet: Timestamp to Date')?.insertText).toBe(castDate);
  });

  it('a dialect without templates gets no snippets', () => {
    expect(complete('|', [], 'redis').filter((i) => i.kind === CompletionKind.Snippet)).toEqual([]);
  });

  it('without a schema list still offers keywords, functions, types and snippets', () => {
    for (const schemaList of [null, []]) {
      const items = complete('SELECT * FROM users WHERE |', schemaList as DbObject[] | null);
      expect(items).toHaveLength(115 + 152 + 43 + SqlHelpCatalog.length);
    }
  });

  it('replaces the word typed so far', () => {
    const items = complete('SELECT na|', [users]);
    expect(items[0].range).toEqual({ startLineNumber: 1, startColumn: 8, endLineNumber: 1, endColumn: 10 });
  });

  it('finds the word itself when the model cannot', () => {
    const { model, position } = modelAt('SELECT na|');
    const bare: TextModelLike = { getValue: model.getValue, getLineContent: model.getLineContent };
    expect(provideSqlCompletions(bare, position, [])[0].range.startColumn).toBe(8);
  });
});

describe('registerSqlCompletionProvider', () => {
  function fakeHost() {
    const registered: { languageId: string; provider: SqlCompletionProvider<TextModelLike>; disposed: boolean }[] = [];
    const host = {
      languages: {
        registerCompletionItemProvider(languageId: string, provider: SqlCompletionProvider<TextModelLike>) {
          const entry = { languageId, provider, disposed: false };
          registered.push(entry);
          return { dispose: () => void (entry.disposed = true) };
        },
      },
    };
    return { host, registered };
  }

  it('registers for "sql" with its trigger characters and reads the getters on every request', () => {
    const { host, registered } = fakeHost();
    let schema: DbObject[] = [];
    let dialect = 'mySQL';
    const handle = registerSqlCompletionProvider(
      host,
      () => schema,
      () => dialect,
    );
    expect(registered).toHaveLength(1);
    expect(registered[0].languageId).toBe('sql');
    expect(registered[0].provider.triggerCharacters).toEqual(['.', ' ', '(']);

    const { model, position } = modelAt('SELECT users.|');
    expect(registered[0].provider.provideCompletionItems(model, position).suggestions).toEqual([]);
    schema = [users];
    expect(labels(registered[0].provider.provideCompletionItems(model, position).suggestions)).toEqual(['id', 'name', 'email']);

    const general = modelAt('|');
    const snippet = () =>
      registered[0].provider
        .provideCompletionItems(general.model, general.position)
        .suggestions.find((i) => i.label === 'snippet: Timestamp to Date');
    expect(snippet()?.insertText).toBe('DATE(${1:column})');
    dialect = 'oracle';
    expect(snippet()?.insertText).toBe('TRUNC(${1:column})');

    handle.dispose();
    expect(registered[0].disposed).toBe(true);
  });

  it('lets the editor ask again while the general list is shown', () => {
    const { host, registered } = fakeHost();
    registerSqlCompletionProvider(host, () => [table('customer', ['id']), table('orders', ['customer_id'])]);
    const ask = (text: string) => {
      const { model, position } = modelAt(text);
      const answer = registered[0].provider.provideCompletionItems(model, position);
      return [answer.incomplete, answer.suggestions.length];
    };
    expect(ask('FROM customer c JOIN orders o O|')).toEqual([true, 115 + 152 + 43 + 2 + 2 + SqlHelpCatalog.length]);
    expect(ask('FROM customer c JOIN orders o ON|')).toEqual([false, 1]);
    expect(ask('FROM customer c WHERE c.|')).toEqual([false, 1]);
  });

  it('answers nothing for a model of another editor', () => {
    const { host, registered } = fakeHost();
    const mine = modelAt('SELECT |');
    const other = modelAt('SELECT |');
    registerSqlCompletionProvider(
      host,
      () => [users],
      undefined,
      (m) => m === mine.model,
    );
    expect(registered[0].provider.provideCompletionItems(other.model, other.position).suggestions).toEqual([]);
    const own = registered[0].provider.provideCompletionItems(mine.model, mine.position).suggestions;
    expect(own.find((i) => i.label === 'snippet: Timestamp to Date')?.insertText).toBe('CAST(${1:column} AS DATE)');
  });
});
