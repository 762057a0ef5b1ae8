import { describe, expect, it } from 'vitest';
import type { ConnectionConfig, DbObject, DbType } from '@/types';
import { buildObjectTree, groupConnections } from '@/utils/connectionTree';
import type { useUiStore } from '@/stores/ui';
import { confirmName, escapeHtml, html, joinMarkup, namedMessage, type Markup } from '@/utils/html';
import { newConnectionId, shortRandomId } from '@/utils/ids';
import { qualifiedNameFor, quoteIdentifierFor } from '@/utils/sql';
import { connectionHue, connectionTint } from '@/utils/tint';

describe('identifier quoting', () => {
  it.each([
    ['mySQL', 'a`b', '`a``b`'],
    ['sqlServer', 'a]b', '[a]]b]'],
    ['postgreSQL', 'a"b', '"a""b"'],
    ['sqlite', 'x', '"x"'],
    ['oracle', 'o"', '"o"""'],
    [undefined, 'u', '"u"'],
    ['mySQL', '', ''],
  ])('%s quotes %s as %s', (type, name, quoted) => {
    expect(quoteIdentifierFor(type as DbType | undefined, name)).toBe(quoted);
  });

  it.each([
    ['mySQL', 'users', 'shop', null, '`shop`.`users`'],
    ['postgreSQL', 'users', 'db', 'public', '"db"."public"."users"'],
    ['sqlServer', 't]; DROP TABLE x; --', null, 'dbo', '[dbo].[t]]; DROP TABLE x; --]'],
    ['sqlite', 'plain', '', '', '"plain"'],
  ])('%s qualifies %s', (type, name, catalog, schema, expected) => {
    expect(qualifiedNameFor(type as DbType, name, catalog, schema)).toBe(expected);
  });
});

describe('markup escaping', () => {
  it('escapes every markup character', () => {
    expect(escapeHtml(`<img src=x onerror="alert('1')">&`)).toBe('&lt;img src=x onerror=&quot;alert(&#39;1&#39;)&quot;&gt;&amp;');
    expect(confirmName('<b>')).toBe('<strong class="confirm-name">&lt;b&gt;</strong>');
  });

  it('builds messages whose inserted parts are escaped and whose fixed parts stay markup', () => {
    const name = '<img src=x onerror=alert(1)>';
    expect(namedMessage('Drop ', name, '? <sure>')).toBe(
      'Drop "<strong class="confirm-name">&lt;img src=x onerror=alert(1)&gt;</strong>"? &lt;sure&gt;',
    );
    expect(html`<b>${escapeHtml(name)}</b> ${2} tables`).toBe('<b>&lt;img src=x onerror=alert(1)&gt;</b> 2 tables');
    expect(joinMarkup([escapeHtml('a&b'), confirmName('<c>')], ' & ')).toBe(
      'a&amp;b &amp; <strong class="confirm-name">&lt;c&gt;</strong>',
    );
  });

  // Never run: the marked lines must fail vue-tsc, which checks this file.
  function rawTextIsNoMarkup(ui: ReturnType<typeof useUiStore>, name: string) {
    // @ts-expect-error a raw name cannot be shown as a confirmation
    ui.showConfirm('Drop', `Drop ${name}?`, 'danger', null);
    // @ts-expect-error nor be inserted into a markup template unescaped
    void html`Drop ${name}?`;
    // @ts-expect-error a plain string does not pass for markup
    const m: Markup = 'text';
    void m;
  }
  void rawTextIsNoMarkup;
});

describe('ids', () => {
  it('new connection ids are UUIDs and do not repeat', () => {
    const ids = Array.from({ length: 2000 }, newConnectionId);
    expect(new Set(ids).size).toBe(ids.length);
    ids.forEach((id) => expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/));
  });
  it('short ids are 1 to 7 base-36 characters without a dash', () => {
    for (let i = 0; i < 200; i++) expect(shortRandomId()).toMatch(/^[0-9a-z]{1,7}$/);
  });
});

describe('group tint', () => {
  it.each([
    ['a', 97],
    ['abc', 234],
  ])('%s has hue %d', (id, hue) => expect(connectionHue(id)).toBe(hue));
  it('an empty id is transparent', () => {
    expect(connectionTint('')).toBe('transparent');
    expect(connectionTint('a')).toBe('hsla(97, 70%, 50%, 0.15)');
  });
});

const c = (name: string, extra: Partial<ConnectionConfig> = {}): ConnectionConfig => ({
  id: name,
  name,
  dbType: 'mySQL',
  host: 'h',
  port: 1,
  user: 'u',
  ...extra,
});

describe('grouping connections', () => {
  const list = [
    c('p1', { environment: 'prod' }),
    c('d1', { environment: 'dev' }),
    c('x1', { environment: 'custom' }),
    c('n1'),
    c('P2', { environment: 'Prod' }),
  ];
  it('environment mode puts the known keys first, then others by label, ungrouped last', () => {
    expect(groupConnections(list, '', 'environment').map((g) => g.label)).toEqual(['Dev', 'Prod', 'Custom', 'Prod', 'Ungrouped']);
  });
  it('a filter matches names case-insensitively; an unknown stored mode groups by kind', () => {
    expect(groupConnections(list, 'P', 'flat')[0].connections.map((x) => x.name)).toEqual(['p1', 'P2']);
    const byKind = groupConnections([c('a', { dbType: 'sqlite' }), c('b')], '', 'bogus');
    expect(byKind.map((g) => g.label)).toEqual(['MySQL', 'SQLite']);
  });
});

describe('object tree', () => {
  const objs: DbObject[] = [
    { name: 'users', objectType: 'table' },
    { name: 'orders', objectType: 'table' },
    { name: 'v_sales', objectType: 'view' },
    { name: 'nameless', objectType: '' },
  ];
  it('puts objects without catalog under Default with categories directly below', () => {
    const [root] = buildObjectTree(objs);
    expect(root).toMatchObject({ name: 'Default', type: 'catalog', catalog: null });
    expect(root.children.map((n) => n.name)).toEqual(['Tables', 'Views']);
    expect(root.children[0].children.map((n) => n.name)).toEqual(['orders', 'users']);
  });
  it('orders schemas before categories and filters by quick find, dropping empty categories', () => {
    const tree = buildObjectTree(
      [
        { name: 'f', objectType: 'function', catalog: 'db' },
        { name: 'zeta', objectType: 'table', catalog: 'db', schema: 's2' },
        { name: 'alpha', objectType: 'table', catalog: 'db', schema: 's1' },
        { name: 'p', objectType: 'procedure', catalog: 'db' },
      ],
      '',
    );
    expect(tree[0].children.map((n) => n.name)).toEqual(['s1', 's2', 'Procedures', 'Functions']);
    const found = buildObjectTree(objs, 'USE');
    expect(found[0].children.map((n) => n.name)).toEqual(['Tables']);
    expect(found[0].children[0].children.map((n) => n.name)).toEqual(['users']);
  });
  it('gives each overload of a routine a node of its own', () => {
    const tree = buildObjectTree([
      { name: 'f(integer)', objectType: 'function', catalog: 'db', schema: 'public' },
      { name: 'f(text)', objectType: 'function', catalog: 'db', schema: 'public' },
    ]);
    const leaves = tree[0].children[0].children[0].children;
    expect(leaves.map((n) => n.name)).toEqual(['f(integer)', 'f(text)']);
    expect(new Set(leaves.map((n) => n.id)).size).toBe(2);
  });
  it('shows a database without objects as an empty catalog node', () => {
    const tree = buildObjectTree([
      { name: 'fresh', objectType: 'database', catalog: 'fresh' },
      { name: 't', objectType: 'table', catalog: 'shop' },
    ]);
    expect(tree.map((n) => [n.name, n.type, n.children.length])).toEqual([
      ['fresh', 'catalog', 0],
      ['shop', 'catalog', 1],
    ]);
  });
  it('shows a schema without objects as an empty schema node beside the others', () => {
    const tree = buildObjectTree([
      { name: 'empty_s', objectType: 'schema', catalog: 'db', schema: 'empty_s' },
      { name: 't', objectType: 'table', catalog: 'db', schema: 'public' },
    ]);
    expect(tree[0].children.map((n) => [n.name, n.type, n.children.length])).toEqual([
      ['empty_s', 'schema', 0],
      ['public', 'schema', 1],
    ]);
  });
});
