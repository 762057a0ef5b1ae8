// Formatting of SQL texts per database kind, and the formatting provider's
// choice of dialect from the active tab. The code editor itself is replaced by a
// fake that records the provider registration.
import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const registered: { language: string; provider: { provideDocumentFormattingEdits: (model: unknown) => unknown } }[] = [];
vi.mock('@/editor/monaco', () => ({
  monaco: {
    languages: {
      registerDocumentFormattingEditProvider: (language: string, provider: never) => {
        registered.push({ language, provider });
        return { dispose() {} };
      },
    },
  },
  editorTheme: (t: string) => (t === 'light' ? 'vs' : 'vs-dark'),
}));

import { formatSql, getFormatterLanguage, registerSqlFormatter, resetSqlFormatterRegistration, tryFormatSql } from '@/editor/format';
import { useConnectionsStore } from '@/stores/connections';
import { useTabsStore } from '@/stores/tabs';
import { useUiStore } from '@/stores/ui';
import type { ConnectionConfig, DbType } from '@/types';

beforeEach(() => {
  setActivePinia(createPinia());
  registered.length = 0;
  resetSqlFormatterRegistration();
});

describe('getFormatterLanguage', () => {
  it.each([
    ['mySQL', undefined, 'mysql'],
    ['mySQL', '8.0.36', 'mysql'],
    ['mySQL', '5.7.44', 'mysql'],
    ['mySQL', '10.11.6', 'mariadb'],
    ['mySQL', '11.4.2-MariaDB', 'mariadb'],
    ['postgreSQL', null, 'postgresql'],
    ['sqlServer', null, 'transactsql'],
    ['sqlite', null, 'sqlite'],
    ['oracle', null, 'plsql'],
    ['mongoDB', null, 'sql'],
    ['', null, 'sql'],
    [undefined, null, 'sql'],
  ])('%s (server %s) formats as %s', (dbType, version, expected) => {
    expect(getFormatterLanguage(dbType, version)).toBe(expected);
  });
});

describe('formatSql', () => {
  it('indents by two spaces and upper-cases keywords', () => {
    expect(formatSql('select a, b from t where a = 1', 'sqlite')).toBe('SELECT\n  a,\n  b\nFROM\n  t\nWHERE\n  a = 1');
  });

  it.each([
    ['mySQL', 'select `a` from `t`', 'SELECT\n  `a`\nFROM\n  `t`'],
    ['sqlServer', 'select [a] from [t]', 'SELECT\n  [a]\nFROM\n  [t]'],
    ['postgreSQL', 'select a::int from t', 'SELECT\n  a::int\nFROM\n  t'],
  ])('keeps the quoting of %s', (dbType, input, expected) => {
    expect(formatSql(input, dbType)).toBe(expected);
  });

  it('a MongoDB tab formats with the generic dialect', () => {
    expect(formatSql('select 1', 'mongoDB')).toBe('SELECT\n  1');
  });

  it('gives back a text the formatter rejects unchanged, with the reason', () => {
    const broken = "select 'unterminated from t";
    expect(formatSql(broken, 'mySQL')).toBe(broken);
    const outcome = tryFormatSql(broken, 'mySQL');
    expect(outcome.ok).toBe(false);
    expect(outcome.ok ? '' : outcome.error).not.toBe('');
  });
});

describe('registerSqlFormatter', () => {
  const conn = (id: string, dbType: DbType, serverVersion?: string): ConnectionConfig => ({
    id,
    name: id,
    dbType,
    host: '',
    port: 0,
    user: '',
    serverVersion,
  });
  const model = (text: string) => ({ getValue: () => text, getFullModelRange: () => ({ whole: true }) });

  function provide(text: string) {
    return registered[0].provider.provideDocumentFormattingEdits(model(text)) as { range: unknown; text: string }[];
  }

  it('registers one provider for "sql", however often it is called', () => {
    registerSqlFormatter();
    registerSqlFormatter();
    expect(registered.map((r) => r.language)).toEqual(['sql']);
  });

  it('formats with the dialect of the active tab’s connection', () => {
    registerSqlFormatter();
    useConnectionsStore().connections = [conn('m', 'mySQL'), conn('s', 'sqlServer')];
    const tabs = useTabsStore();
    tabs.addTab({ id: 'a', title: 'a', type: 'sql_query', connectionId: 'm' });
    expect(provide('select `x` from t')).toEqual([{ range: { whole: true }, text: 'SELECT\n  `x`\nFROM\n  t' }]);
    tabs.addTab({ id: 'b', title: 'b', type: 'sql_query', connectionId: 's' });
    expect(provide('select [x] from t')[0].text).toBe('SELECT\n  [x]\nFROM\n  t');
  });

  it('uses PostgreSQL for a tab without connection and gives no edits without an active tab', () => {
    registerSqlFormatter();
    expect(provide('select 1')).toEqual([]);
    useTabsStore().addTab({ id: 'a', title: 'a', type: 'sql_query', connectionId: '' });
    expect(provide('select a::int')[0].text).toBe('SELECT\n  a::int');
  });

  it('a text the formatter rejects gives no edits and a toast saying why', () => {
    registerSqlFormatter();
    useTabsStore().addTab({ id: 'a', title: 'a', type: 'sql_query', connectionId: '' });
    expect(provide("select 'open")).toEqual([]);
    const toasts = useUiStore().toasts;
    expect(toasts).toHaveLength(1);
    expect(toasts[0].message).toMatch(/^Could not format the SQL: /);
    expect(toasts[0].type).toBe('warning');
  });

  it('an already formatted text gives no edit, so the undo history stays clean', () => {
    registerSqlFormatter();
    useTabsStore().addTab({ id: 'a', title: 'a', type: 'sql_query', connectionId: '' });
    expect(provide('SELECT\n  1')).toEqual([]);
  });
});
