// The harness itself, on SQLite (no server needed): a cell read through the
// real dispatcher and shown by the grid's rules, an edit through the grid's
// commit path read back by sqlite3, and the comparison that reports what no
// allowed difference explains.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import {
  Invoker,
  gridEdit,
  gridText,
  missingInvoke,
  sqliteEngine,
  sqliteJson,
  unexplainedDifferences,
  type AllowedDifference,
} from './harness';

describe.skipIf(!!missingInvoke)('type-matrix harness', () => {
  const engine = sqliteEngine('harness');
  let inv: Invoker;
  let id: string;

  beforeAll(async () => {
    inv = await Invoker.start();
    id = await inv.connect(engine);
    await inv.query(id, 'CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)');
    await inv.query(id, "INSERT INTO t VALUES (9007199254740993, 'héllo')");
  });
  afterAll(async () => {
    await inv?.stop();
  });

  test('a cell read through the dispatcher shows what sqlite3 reads', async () => {
    const result = await inv.query(id, 'SELECT k, v FROM t', { tableName: 't' });
    const native = sqliteJson(engine.host, 'SELECT k, v FROM t');
    expect(gridText(result, 0, 'k')).toBe('9007199254740993');
    expect(gridText(result, 0, 'v')).toBe(native[0].v);
    expect(String(native[0].k)).toBe('9007199254740993');
  });

  test('an edit through the grid stores the typed text, keyed by a 64-bit key', async () => {
    const result = await inv.query(id, 'SELECT k, v FROM t', { tableName: 't' });
    expect(result.primaryKeys).toEqual(['k']);
    const answer = await gridEdit(inv, { id, result, row: 0, column: 'v', typed: 'wörld ☃' });
    expect(answer?.affectedRows).toBe(1);
    expect(sqliteJson(engine.host, 'SELECT v FROM t')[0].v).toBe('wörld ☃');
    // The starting text committed again changes nothing and sends nothing.
    const again = await inv.query(id, 'SELECT k, v FROM t', { tableName: 't' });
    expect(await gridEdit(inv, { id, result: again, row: 0, column: 'v', typed: 'wörld ☃' })).toBeNull();
  });

  test('only differences that an allowed one explains pass', () => {
    const allowed: AllowedDifference[] = [
      { cases: ['real'], why: 'the same double in other digits', same: (a, b) => Number(a) === Number(b) },
    ];
    expect(
      unexplainedDifferences(
        [
          { name: 'real', ours: '0.1', native: '0.10000000000000000555' },
          { name: 'text', ours: 'a', native: 'a' },
          { name: 'date', ours: '2024-01-02 03:04:05', native: '2024-01-02 03:04:05.5' },
        ],
        allowed,
      ),
    ).toEqual(['date: grid "2024-01-02 03:04:05" ≠ native "2024-01-02 03:04:05.5"']);
  });
});
