// The one table of what the front end knows about each database kind, and the
// rule that nothing else tells kinds apart by name.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';
import { ENGINES, engineOf, UNKNOWN_ENGINE } from '@/engines';
import { DB_TYPES } from '@/types';

const SRC = join(__dirname, '../../src');

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(ts|vue)$/.test(name) ? [path] : [];
  });
}

describe('the engine table', () => {
  it('has one entry per kind, each under its own name and with its own label', () => {
    expect(Object.keys(ENGINES)).toEqual([...DB_TYPES]);
    for (const t of DB_TYPES) expect(ENGINES[t].type).toBe(t);
    expect(new Set(DB_TYPES.map((t) => ENGINES[t].label)).size).toBe(DB_TYPES.length);
  });

  it.each([
    ['no kind', null],
    ['a kind of a later build', 'duckDB'],
  ])('answers the unknown kind for %s', (_what, kind) => {
    expect(engineOf(kind)).toBe(UNKNOWN_ENGINE);
  });

  // Components, stores and helpers ask the table (or a connection's reported
  // abilities); a kind's name in quotes anywhere else is the old way back in.
  it('is the only place outside the wire type and the help catalogue that names a kind', () => {
    const allowed = new Set(['engines.ts', 'types/connection.ts', 'sql/helpCatalog.ts']);
    const named = /(['"])(mySQL|postgreSQL|sqlServer|sqlite|mongoDB)\1/;
    const offenders = sourceFiles(SRC)
      .map((path) => relative(SRC, path).replace(/\\/g, '/'))
      .filter((rel) => !allowed.has(rel))
      .filter((rel) =>
        readFileSync(join(SRC, rel), 'utf8')
          .split('\n')
          // Comments may name a kind; markup attributes such as data-kind name a component's own kind.
          .some((line) => !/^\s*(\/\/|\*|\/\*)/.test(line) && !/data-kind=/.test(line) && named.test(line)),
      );
    expect(offenders).toEqual([]);
  });
});
