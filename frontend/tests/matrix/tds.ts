// FreeTDS's own reading of SQL Server cells for the type matrix: the native
// client tests/servers/tds/dbcells.c (db-lib's dbconvert text of each value,
// dates from dbanydatecrack's parts), built once per run.
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { parseAnswer } from '@/bridge';
import { repo, runNative, type EngineSettings } from './harness';

/** The program dbcells.c built into `dir`, or why it cannot be. */
export function buildNative(dir: string): string {
  const out = path.join(dir, 'dbcells');
  const source = path.join(repo, 'tests', 'servers', 'tds', 'dbcells.c');
  const r = spawnSync('cc', ['-O1', '-o', out, source, '-lsybdb'], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`cannot build dbcells: ${r.error ?? r.stderr}`);
  return out;
}

/** FreeTDS's reading of a statement's first result set in `database`: its type names and its rows' texts (null for NULL). */
export function nativeRows(
  program: string,
  e: EngineSettings,
  sql: string,
  database: string,
): { types: string[]; rows: (string | null)[][] } {
  const out = runNative(program, [`${e.host}:${e.port}`, e.user, database], sql, { TDSPASSWORD: e.password });
  const [types = [], ...rows] = out
    .split('\n')
    .filter((l) => l !== '')
    .map((l) => parseAnswer<(string | null)[]>(l));
  return { types: types as string[], rows };
}
