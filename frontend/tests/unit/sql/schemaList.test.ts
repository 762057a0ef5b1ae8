import { afterEach, describe, expect, it, vi } from 'vitest';
import { fetchSchemaList, loadSchemaList, parseSchemaList } from '@/sql/schemaList';
import type { DbObject } from '@/types';
import { installFakeShell, removeFakeShell } from '../fakeShell';

const cached: DbObject[] = [
  {
    name: 'users',
    objectType: 'table',
    schema: null,
    catalog: 'shop',
    description: 'people',
    parent: null,
    columns: [{ name: 'id', dataType: 'int' }],
  },
  { name: 'calc', objectType: 'function', schema: null, catalog: 'shop', description: null, parent: null, columns: null },
];

afterEach(removeFakeShell);

describe('parseSchemaList', () => {
  it.each<[string, unknown, DbObject[] | null]>([
    ['null keeps the current list', null, null],
    ['JSON null too', 'null', null],
    ['the cached JSON text', JSON.stringify(cached), cached],
    ['an already parsed list', cached, cached],
    ['an empty list', '[]', []],
    [
      'damaged entries are dropped or completed',
      JSON.stringify([
        { objectType: 'table' },
        7,
        { name: 'v', columns: [{ name: 'a' }, { dataType: 'int' }, null] },
        { name: 'w', columns: 'x' },
      ]),
      [
        { name: 'v', objectType: '', columns: [{ name: 'a', dataType: '' }] },
        { name: 'w', objectType: '', columns: null },
      ],
    ],
  ])('%s', (_label, answer, expected) => {
    expect(parseSchemaList(answer)).toEqual(expected);
  });

  it.each([
    ['not JSON', '[{"name":', /^The schema cache is not valid JSON: /],
    ['not a list', '{"name":"users"}', /^The schema cache does not hold a list of objects$/],
  ])('rejects a cache that is %s', (_label, text, message) => {
    expect(() => parseSchemaList(text)).toThrow(message);
  });
});

describe('loading the schema list', () => {
  it('asks get_schema_cache for the connection and parses its text', async () => {
    const shell = installFakeShell({ get_schema_cache: () => JSON.stringify(cached) });
    expect(await fetchSchemaList('c1')).toEqual(cached);
    expect(shell.callsOf('get_schema_cache')).toEqual([{ id: 'c1' }]);
  });

  it('without a connection asks nothing', async () => {
    const shell = installFakeShell({ get_schema_cache: () => '[]' });
    const current = [cached[0]];
    expect(await fetchSchemaList('')).toBeNull();
    expect(await loadSchemaList(undefined, current)).toBe(current);
    expect(shell.calls).toEqual([]);
  });

  it('nothing fresh cached leaves the list as it was', async () => {
    installFakeShell({ get_schema_cache: () => null });
    const current = [cached[1]];
    expect(await loadSchemaList('c1', current)).toBe(current);
    expect(await loadSchemaList('c1')).toEqual([]);
  });

  it.each<[string, () => unknown, string]>([
    ['the command fails', () => Promise.reject('SchemaCacheManager not initialized'), 'SchemaCacheManager not initialized'],
    ['the cache text is damaged', () => '[{', 'The schema cache is not valid JSON'],
  ])('when %s the list stays and the failure is logged', async (_label, handler, text) => {
    installFakeShell({ get_schema_cache: handler });
    await expect(fetchSchemaList('c1')).rejects.toContain(text);
    const errors = vi.spyOn(console, 'error');
    const current = [cached[0]];
    expect(await loadSchemaList('c1', current)).toBe(current);
    expect(errors).toHaveBeenCalledWith('Failed to load schema cache:', expect.stringContaining(text));
  });
});
