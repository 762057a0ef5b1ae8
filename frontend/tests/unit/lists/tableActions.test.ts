// The pure parts of the table lists' actions: statements built from quoted names,
// confirmation markup with escaped names, and cell formatting.

import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it } from 'vitest';
import ConfirmDialog from '@/components/ConfirmDialog.vue';
import {
  formatCount,
  formatValue,
  selectionConfirm,
  singleConfirm,
  tableStatement,
  type TableOperation,
} from '@/composables/useTableActions';
import { useConnectionsStore } from '@/stores/connections';
import { useQueryStore } from '@/stores/query';
import type { DbType } from '@/types';

beforeEach(() => {
  setActivePinia(createPinia());
  useConnectionsStore().connections = (['mySQL', 'postgreSQL', 'sqlite', 'sqlServer', 'mongoDB'] as DbType[]).map((t) => ({
    id: t,
    name: t,
    dbType: t,
    host: 'h',
    port: 0,
    user: '',
  }));
});

describe('statements of the destructive actions', () => {
  // [dbType, table, catalog, schema, operation, statement]
  const cases: [DbType, string, string | null, string | null, TableOperation, string][] = [
    ['mySQL', 'orders', 'shop', null, 'empty', 'DELETE FROM `shop`.`orders`'],
    ['mySQL', 'orders', 'shop', null, 'truncate', 'TRUNCATE TABLE `shop`.`orders`'],
    ['mySQL', 'orders', 'shop', null, 'drop', 'DROP TABLE `shop`.`orders`'],
    // A backtick in the name is doubled: the name cannot close the identifier.
    ['mySQL', 'a`; DROP DATABASE shop; -- ', 'shop', null, 'drop', 'DROP TABLE `shop`.`a``; DROP DATABASE shop; -- `'],
    ['mySQL', 'x', 'we`ird', null, 'empty', 'DELETE FROM `we``ird`.`x`'],
    ['postgreSQL', 'say "hi"', 'db', 'public', 'drop', 'DROP TABLE "db"."public"."say ""hi"""'],
    ['sqlServer', 'a]b', 'db', 'dbo', 'truncate', 'TRUNCATE TABLE [db].[dbo].[a]]b]'],
    ['sqlite', 'my"t', null, null, 'drop', 'DROP TABLE "my""t"'],
    ['sqlite', 'logs', null, 'main', 'empty', 'DELETE FROM "main"."logs"'],
    // SQLite has no TRUNCATE: an unconditional DELETE empties the table.
    ['sqlite', 'logs', null, null, 'truncate', 'DELETE FROM "logs"'],
    ['mongoDB', 'users', 'app', null, 'drop', 'DROP TABLE "app"."users"'],
  ];
  it.each(cases)('%s %s (%s.%s) %s', (dbType, table, catalog, schema, op, expected) => {
    const q = useQueryStore().getQualifiedName(dbType, table, catalog, schema);
    expect(tableStatement(op, q, dbType)).toBe(expected);
  });
});

describe('confirmation messages', () => {
  const evil = '<img src=x onerror=alert(1)>&"\'';
  const escaped = '&lt;img src=x onerror=alert(1)&gt;&amp;&quot;&#39;';

  it.each([
    ['empty', 'Empty Table', 'warning', `Are you sure you want to EMPTY table "${escaped}"? This will delete ALL rows.`],
    ['truncate', 'Truncate Table', 'warning', `Are you sure you want to TRUNCATE table "${escaped}"?`],
    [
      'drop',
      'Drop Table',
      'danger',
      `Are you sure you want to DROP table <strong class="confirm-name">${escaped}</strong>? THIS CANNOT BE UNDONE.`,
    ],
  ] as const)('menu %s', (op, title, type, message) => {
    expect(singleConfirm(op, evil)).toEqual({ title, type, message });
  });

  it.each([
    ['empty', ['a<b'], 'Empty Tables', 'Delete ALL rows from "a&lt;b"?'],
    ['empty', ['a', 'b'], 'Empty Tables', 'Delete ALL rows from 2 tables?'],
    ['truncate', ['t&u'], 'Truncate Tables', 'Truncate "t&amp;u"?'],
    ['truncate', ['a', 'b', 'c'], 'Truncate Tables', 'Truncate 3 tables?'],
    ['drop', ['<x>'], 'Drop Tables', 'Drop <strong class="confirm-name">&lt;x&gt;</strong>? THIS CANNOT BE UNDONE.'],
    [
      'drop',
      ['a', '<b>', 'c'],
      'Drop Tables',
      'Drop <strong class="confirm-name">3 tables</strong><br><span class="confirm-name-list">a, &lt;b&gt;, c</span>? THIS CANNOT BE UNDONE.',
    ],
  ] as const)('toolbar %s of %j', (op, names, title, message) => {
    const c = selectionConfirm(op, [...names]);
    expect(c.title).toBe(title);
    expect(c.message).toBe(message);
    expect(c.type).toBe(op === 'drop' ? 'danger' : 'warning');
  });

  it('a name holding markup is shown as text by the dialog', () => {
    const w = mount(ConfirmDialog, {
      props: { show: true, title: 'Drop Tables', message: selectionConfirm('drop', [evil, 'b']).message, type: 'danger' },
    });
    const body = document.body.querySelector('.confirm-body')!;
    expect(body.querySelector('img')).toBeNull();
    expect(body.querySelector('.confirm-name')!.textContent).toBe('2 tables');
    expect(body.querySelector('.confirm-name-list')!.textContent).toBe(`${evil}, b`);
    w.unmount();
  });
});

describe('formatValue', () => {
  it.each([
    ['Data Length', null, ''],
    ['Data Length', undefined, ''],
    ['Data Length', 0, '0 B'],
    ['Data Length', 1024, '1024 B'],
    ['Data Length', 1536, '1.50 KB'],
    ['Data Length', 1048576, '1024.00 KB'],
    ['Data Length', 1048577, '1.00 MB'],
    ['Data Length', '16384', '16.00 KB'],
    ['Data Length', 5000000000n, '4768.37 MB'],
    ['Data Length', 'n/a', 'n/a'],
    ['Comment', 'hello', 'hello'],
    ['Rows', 12, '12'],
  ] as const)('%s %s -> %s', (col, value, text) => {
    expect(formatValue(col, value)).toBe(text);
  });

  it('shows time stamps of created/modified/updated columns in the locale form', () => {
    const iso = '2024-03-05T10:20:30+00:00';
    const local = new Date(iso).toLocaleString();
    expect(formatValue('Modified At', iso)).toBe(local);
    expect(formatValue('CREATED', iso)).toBe(local);
    expect(formatValue('last_updated', iso)).toBe(local);
    expect(formatValue('Modified At', 'never')).toBe('never');
    expect(formatValue('Comment', iso)).toBe(iso);
  });

  it('groups row counts and leaves null empty', () => {
    expect(formatCount(null)).toBe('');
    expect(formatCount(1234567)).toBe((1234567).toLocaleString());
    expect(formatCount(9007199254740993n)).toBe(9007199254740993n.toLocaleString());
  });
});
