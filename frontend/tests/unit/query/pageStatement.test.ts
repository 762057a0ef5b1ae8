import { describe, expect, it } from 'vitest';
import type { DbType, TableColumn } from '@/types';
import { pageOrderOf, pageStatement, pagesNeedOrder } from '@/utils/pageStatement';

function col(name: string, dataType: string, isPrimaryKey = false): TableColumn {
  return { name, dataType, isNullable: !isPrimaryKey, isPrimaryKey, isAutoIncrement: false };
}

describe('page statements', () => {
  it.each([
    ['mySQL', '`shop`.`t`', [], 'SELECT * FROM `shop`.`t` LIMIT 50 OFFSET 100'],
    ['sqlite', '"t"', [], 'SELECT * FROM "t" LIMIT 50 OFFSET 100'],
    ['mongoDB', '"t"', [], 'SELECT * FROM "t" LIMIT 50 OFFSET 100'],
    ['postgreSQL', '"public"."t"', ['id'], 'SELECT * FROM "public"."t" ORDER BY "id" LIMIT 50 OFFSET 100'],
    ['postgreSQL', '"t"', ['a', 'we"ird'], 'SELECT * FROM "t" ORDER BY "a", "we""ird" LIMIT 50 OFFSET 100'],
    ['postgreSQL', '"t"', [], 'SELECT * FROM "t" LIMIT 50 OFFSET 100'],
    [
      'sqlServer',
      '[d].[dbo].[t]',
      ['id', 'x]y'],
      'SELECT * FROM [d].[dbo].[t] ORDER BY [id], [x]]y] OFFSET 100 ROWS FETCH NEXT 50 ROWS ONLY',
    ],
    ['sqlServer', '[t]', [], 'SELECT * FROM [t] ORDER BY (SELECT NULL) OFFSET 100 ROWS FETCH NEXT 50 ROWS ONLY'],
  ] as [DbType, string, string[], string][])('%s, %s ordered by %j', (dbType, target, order, text) => {
    expect(pageStatement(dbType, target, order, 50, 100)).toBe(text);
  });

  it.each([
    ['postgreSQL', true],
    ['sqlServer', true],
    ['mySQL', false],
    ['sqlite', false],
    ['mongoDB', false],
  ] as [DbType, boolean][])('%s pages in key order: %s', (dbType, ordered) => {
    expect(pagesNeedOrder(dbType)).toBe(ordered);
  });
});

describe('the order of pages', () => {
  const keyed = [col('name', 'text'), col('b', 'integer', true), col('a', 'integer', true)];
  const keyless = [
    col('id', 'integer'),
    col('doc', 'json'),
    col('docs', 'JSON[]'),
    col('where', 'point'),
    col('label', 'character varying(20)'),
    col('memo', 'text'),
    col('raw', 'image'),
    col('shape', 'geometry'),
  ];

  it.each([
    ['postgreSQL', keyed, ['b', 'a']],
    ['sqlServer', keyed, ['b', 'a']],
    // Without a key every comparable column orders the rows.
    ['postgreSQL', keyless, ['id', 'label', 'memo', 'raw', 'shape']],
    ['sqlServer', keyless, ['id', 'doc', 'docs', 'where', 'label']],
    ['postgreSQL', [col('doc', 'jsonb'), col('x', 'xml')], ['doc']],
    ['postgreSQL', [], []],
    ['mySQL', keyed, []],
    ['sqlite', keyless, []],
  ] as [DbType, TableColumn[], string[]][])('%s: %j', (dbType, columns, order) => {
    expect(pageOrderOf(dbType, columns)).toEqual(order);
  });
});
