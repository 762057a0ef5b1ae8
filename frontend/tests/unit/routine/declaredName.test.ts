import { describe, expect, it } from 'vitest';
import { declaredObject } from '@/components/routine/declaredName';

describe('declaredObject', () => {
  it.each([
    ['CREATE PROCEDURE p() BEGIN END', { kind: 'PROCEDURE', name: 'p' }],
    ['create function f(x INT) RETURNS INT RETURN x', { kind: 'FUNCTION', name: 'f' }],
    // the text SHOW CREATE PROCEDURE gives back
    ['CREATE DEFINER=`root`@`localhost` PROCEDURE `add``one`(IN a INT)\nBEGIN SELECT a + 1; END', { kind: 'PROCEDURE', name: 'add`one' }],
    ["CREATE DEFINER='app'@'%' FUNCTION shop.total() RETURNS INT RETURN 1", { kind: 'FUNCTION', name: 'total', database: 'shop' }],
    ['CREATE DEFINER=CURRENT_USER() PROCEDURE p2() SELECT 1', { kind: 'PROCEDURE', name: 'p2' }],
    ['CREATE OR REPLACE AGGREGATE FUNCTION IF NOT EXISTS agg() RETURNS INT BEGIN RETURN 1; END', { kind: 'FUNCTION', name: 'agg' }],
    ['CREATE ALGORITHM=UNDEFINED DEFINER=`u`@`h` SQL SECURITY DEFINER VIEW `big orders` AS select 1', { kind: 'VIEW', name: 'big orders' }],
    ['-- header\n/* note */ # more\n  CREATE TEMP VIEW IF NOT EXISTS "v""x" AS SELECT 1', { kind: 'VIEW', name: 'v"x' }],
    ['CREATE VIEW [main].[v] AS SELECT 1', { kind: 'VIEW', name: 'v', database: 'main' }],
    ['CREATE VIEW "données" AS SELECT 1', { kind: 'VIEW', name: 'données' }],
  ])('%s', (text, expected) => {
    expect(declaredObject(text)).toEqual(expected);
  });

  it.each([
    [''],
    ['SELECT 1'],
    ['ALTER VIEW v AS SELECT 1'],
    ['CREATE TABLE t (id INT)'],
    ['CREATE PROCEDURE'],
    ['CREATE PROCEDURE ``() BEGIN END'],
    ['/* CREATE VIEW hidden AS SELECT 1 */ SELECT 2'],
  ])('no declared object in %j', (text) => {
    expect(declaredObject(text)).toBeNull();
  });
});
