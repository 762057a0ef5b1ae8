// The one table of what the front end knows about each database kind, and the
// rule that nothing else tells kinds apart by name.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';
import { ENGINES, engineOf, UNKNOWN_ENGINE, type TableListKind } from '@/engines';
import { DB_TYPES, type DbType } from '@/types';
import { quoteIdentifierFor } from '@/utils/sql';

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

// What the back end's driver folders state of each kind, as the registry holds
// them (kept equal to the registry by the back end's EngineFacts test).
interface BackendFacts {
  label: string;
  promptName: string;
  defaultPort: number;
  driver: boolean;
  sql: boolean;
  quote: string | null;
  nameQuotes: string;
  tableList: string[];
}
const backend = JSON.parse(readFileSync(join(__dirname, 'engineFacts.json'), 'utf8')) as Record<DbType, BackendFacts>;

// The table list component of each kind, as TableList.vue maps them.
function tableListFiles(): Record<TableListKind, string> {
  const source = readFileSync(join(SRC, 'components/TableList.vue'), 'utf8');
  const files = new Map([...source.matchAll(/import (\w+) from '\.\/tablelists\/(\w+\.vue)'/g)].map((m) => [m[1], m[2]]));
  const lists = [...source.matchAll(/^\s+(\w+): (\w+),$/gm)].map((m) => [m[1], files.get(m[2])] as const);
  return Object.fromEntries(lists) as Record<TableListKind, string>;
}

describe("the engine table against the back end's facts", () => {
  it('knows the same kinds under the same labels', () => {
    expect(Object.keys(backend)).toEqual([...DB_TYPES]);
    for (const t of DB_TYPES) expect(ENGINES[t].label).toBe(backend[t].label);
  });

  it('starts a connection at the port the driver opens, and knows a kind without a port for a file', () => {
    for (const t of DB_TYPES) {
      if (backend[t].defaultPort === 0) expect(ENGINES[t].file).toBe(true);
      else expect([t, ENGINES[t].defaults.port]).toEqual([t, backend[t].defaultPort]);
    }
  });

  it('quotes a name in a quote the server reads as one, and quotes none for a kind without SQL', () => {
    for (const t of DB_TYPES) {
      expect([t, ENGINES[t].documents]).toEqual([t, backend[t].nameQuotes === '']);
      if (backend[t].nameQuotes !== '') expect(backend[t].nameQuotes).toContain(quoteIdentifierFor(t, 'n')[0]);
    }
  });

  it("lists a kind's tables by the columns its driver's listing answers", () => {
    const files = tableListFiles();
    expect(Object.keys(files).sort()).toEqual(['generic', 'mysql', 'postgres', 'sqlServer', 'sqlite']);
    for (const t of DB_TYPES) {
      const kind = ENGINES[t].tableList;
      if (kind === 'generic') continue;
      const source = readFileSync(join(SRC, 'components/tablelists', files[kind]), 'utf8');
      const read = new Set([...source.matchAll(/row(?:\.(\w+)|\['([^']+)'\])/g)].map((m) => m[1] ?? m[2]));
      expect(read.size).toBeGreaterThan(0);
      for (const column of read) expect([t, backend[t].tableList]).toEqual([t, expect.arrayContaining([column])]);
    }
  });
});
