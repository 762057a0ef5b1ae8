// The type-matrix harness: real commands through build/tarnwick-invoke (the
// application's own dispatcher and drivers, no window), the cells shown by the
// grid's own display functions, and the same values read by each engine's own
// command-line client, so that a cell can be held against what the database
// holds. Edits go through the grid's own commit path and are read back by the
// native client.
//
// Every engine's file (<engine>.matrix.test.ts) uses it the same way:
//   const inv = await Invoker.start();
//   const id = await inv.connect(server!);   (serverFromEnv('POSTGRES', ...))
//   const result = await inv.query(id, 'SELECT ...');
//   gridTexts(result)            -> the texts the grid shows, row by row
//   await gridEdit(inv, { id, result, row: 0, column: 'v', typed: '...' })
// and compares with `compareCells`, which fails on every difference that its
// table of allowed (formatting only) differences does not name.

import { spawn, spawnSync, type ChildProcessWithoutNullStreams } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { parseAnswer, toWire } from '@/bridge';
import { cellText, columnsOf, committedValue, isUnchanged, startingText } from '@/components/grid/cells';
import { withLongWrappers } from '@/stores/query/rowEdits';
import { engineOf } from '@/engines';
import type { ConnectionConfig, DbType, QueryResult, RowChangeResult } from '@/types';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '..', '..', '..');
export const invokePath = process.env.TARNWICK_INVOKE || path.join(repo, 'build', 'tarnwick-invoke');
/** Why the whole matrix is skipped, or null. */
export const missingInvoke = fs.existsSync(invokePath) ? null : `${invokePath} does not exist (build it with scripts/build.sh --no-tests)`;

/** A test server's settings, from the TARNWICK_TEST_* variables ./test.sh exports. */
export interface EngineSettings {
  dbType: DbType;
  host: string;
  port: number;
  user: string;
  password: string;
  database: string;
  /** MariaDB's unix socket, PostgreSQL's socket folder (for the native clients). */
  socket?: string;
}

const env = process.env;

/**
 * The test server whose start script (scripts/test-servers/) exported
 * TARNWICK_TEST_<prefix>_PORT and its neighbours, or null when it is not up;
 * each engine's file names its own. `defaults` stand for the variables not set.
 */
export function serverFromEnv(prefix: string, dbType: DbType, defaults: { user: string; database: string }): EngineSettings | null {
  const get = (what: string) => env[`TARNWICK_TEST_${prefix}_${what}`];
  const port = get('PORT');
  if (!port) return null;
  return {
    dbType,
    host: get('HOST') || '127.0.0.1',
    port: Number(port),
    user: get('USER') || defaults.user,
    password: get('PASSWORD') || '',
    database: get('DATABASE') || defaults.database,
    socket: get('SOCKET') || get('SOCKET_DIR') || undefined,
  };
}

/** A SQLite "server": a fresh, empty database file in a folder of its own. */
export function sqliteEngine(name: string): EngineSettings {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-matrix-'));
  const file = path.join(dir, `${name}.db`);
  // The driver opens existing files only; an empty file is an empty database.
  fs.writeFileSync(file, '');
  return { dbType: 'sqlite', host: file, port: 0, user: '', password: '', database: '' };
}

/**
 * One tarnwick-invoke process in line mode, with settings and data folders of
 * its own, answering commands in order.
 */
export class Invoker {
  private nextId = 1;
  private waiting = new Map<number, { resolve: (text: string) => void; reject: (e: Error) => void }>();
  private listeners = new Set<(name: string, payload: unknown) => void>();
  private stderr = '';
  private connections = 0;

  private constructor(
    private readonly child: ChildProcessWithoutNullStreams,
    readonly work: string,
  ) {
    child.stderr.on('data', (d) => (this.stderr += String(d)));
    const lines = readline.createInterface({ input: child.stdout });
    lines.on('line', (line) => this.answer(line));
    child.once('exit', (code) => {
      for (const w of this.waiting.values()) w.reject(new Error(`tarnwick-invoke exited with ${code}\n${this.stderr}`));
      this.waiting.clear();
    });
  }

  static async start(): Promise<Invoker> {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-matrix-'));
    const childEnv = {
      ...process.env,
      HOME: path.join(work, 'home'),
      XDG_CONFIG_HOME: path.join(work, 'config'),
      XDG_DATA_HOME: path.join(work, 'data'),
      TARNWICK_SECRET_BACKEND: 'file',
    };
    fs.mkdirSync(childEnv.HOME, { recursive: true });
    const child = spawn(invokePath, [], { cwd: work, env: childEnv, stdio: ['pipe', 'pipe', 'pipe'] });
    return new Invoker(child, work);
  }

  // An answer line is {"id":N,"ok":ANSWER} or {"id":N,"error":TEXT}; an
  // event line {"event":NAME,"payload":PAYLOAD}.
  private answer(line: string) {
    if (line.startsWith('{"event":')) {
      const e = parseAnswer<{ event: string; payload: unknown }>(line);
      for (const l of this.listeners) l(e.event, e.payload);
      return;
    }
    const head = /^\{"id":(\d+),"(ok|error)":/.exec(line);
    if (!head) return;
    const w = this.waiting.get(Number(head[1]));
    if (!w) return;
    this.waiting.delete(Number(head[1]));
    const rest = line.slice(head[0].length, -1);
    if (head[2] === 'ok') w.resolve(rest);
    else w.reject(new Error(parseAnswer<string>(rest)));
  }

  /**
   * Runs one command and answers its answer's JSON text, as the shell hands
   * it to the page; rejects with its error text. `window` is the label of
   * the window the command comes from (some commands answer only some).
   */
  callText(cmd: string, args: Record<string, unknown> = {}, window?: string): Promise<string> {
    const id = this.nextId++;
    const line = JSON.stringify({ id, cmd, args: toWire(args), ...(window ? { window } : {}) });
    return new Promise<string>((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.child.stdin.write(`${line}\n`);
    });
  }

  /** Runs one command; rejects with its error text. Arguments go over the wire as the page sends them. */
  async call<T = unknown>(cmd: string, args: Record<string, unknown> = {}, window?: string): Promise<T> {
    return parseAnswer<T>(await this.callText(cmd, args, window));
  }

  /** Calls `listener` with every event the runner sends until the answered function is called. */
  onEvent(listener: (name: string, payload: unknown) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Opens a connection to `engine`; answers its connection id. */
  async connect(engine: EngineSettings, extra: Partial<ConnectionConfig> = {}): Promise<string> {
    const id = `matrix-${engine.dbType}-${++this.connections}`;
    const config: ConnectionConfig = {
      id,
      name: id,
      dbType: engine.dbType,
      host: engine.host,
      port: engine.port,
      user: engine.user,
      password: engine.password,
      database: engine.database || null,
      ...extra,
    };
    await this.call('connect', { config });
    return id;
  }

  /** Runs one statement as the editor does. */
  query(id: string, query: string, opts: { tableName?: string; database?: string; schema?: string } = {}) {
    return this.call<QueryResult>('execute_query', {
      id,
      query,
      tableName: opts.tableName ?? null,
      database: opts.database ?? null,
      schema: opts.schema ?? null,
    });
  }

  async stop() {
    this.child.stdin.end();
    await new Promise((resolve) => {
      if (this.child.exitCode !== null) resolve(null);
      else this.child.once('exit', resolve);
    });
    fs.rmSync(this.work, { recursive: true, force: true });
  }
}

/** Whether a result's cells follow the document rules rather than the SQL ones. */
function documentsOf(dbType?: DbType) {
  return engineOf(dbType).documents;
}

/** The texts the grid shows for every row of `result`, in column order. */
export function gridTexts(result: QueryResult, dbType?: DbType): string[][] {
  const cols = columnsOf(result, documentsOf(dbType));
  const rows = (result.rows ?? []) as Record<string, unknown>[];
  return rows.map((row) => cols.map((c) => cellText(row?.[c.name], c)));
}

/** The text the grid shows for one cell. */
export function gridText(result: QueryResult, row: number, column: string, dbType?: DbType): string {
  const cols = columnsOf(result, documentsOf(dbType));
  const col = cols.find((c) => c.name === column);
  if (!col) throw new Error(`the result has no column ${column}: ${result.columns.join(', ')}`);
  return cellText((result.rows as Record<string, unknown>[])[row]?.[column], col);
}

export interface GridEdit {
  id: string;
  /** The result the grid shows; it must name its table and key. */
  result: QueryResult;
  row: number;
  column: string;
  /** What the user types into the cell's editor (replacing its starting text). */
  typed: string;
  dbType?: DbType;
  catalog?: string | null;
  schema?: string | null;
}

/**
 * One cell edit as the grid makes it: the editor starts with the cell's text,
 * the typed text is committed by the column's rules (a document cell's by its
 * own kind, a date on an engine that keeps dates as texts as typed), an
 * unchanged commit sends nothing, and the value goes to
 * update_row with the row's key values. Answers
 * the update's answer, or null when the grid would send nothing.
 */
export async function gridEdit(inv: Invoker, e: GridEdit): Promise<RowChangeResult | null> {
  const documents = documentsOf(e.dbType);
  const rules = { documents, datesAsTyped: engineOf(e.dbType).datesAsTyped };
  const col = columnsOf(e.result, rules).find((c) => c.name === e.column);
  if (!col) throw new Error(`the result has no column ${e.column}`);
  const row = (e.result.rows as Record<string, unknown>[])[e.row];
  const start = startingText(row[e.column], col);
  // As in the grid, a text left as it started is never committed (nor
  // refused: a SQLite INTEGER column may hold a text).
  if (e.typed === start) return null;
  // The cell's own value goes along: a document cell commits by its own kind.
  const value = committedValue(e.typed, col, { value: row[e.column] });
  if (isUnchanged(e.typed, value, start)) return null;
  const pks: Record<string, unknown> = {};
  for (const k of e.result.primaryKeys) pks[k] = row[k];
  const wire = (v: unknown) => (documents ? withLongWrappers(v) : v);
  return inv.call<RowChangeResult>('update_row', {
    id: e.id,
    tableName: e.result.tableName,
    pks: wire(pks),
    column: e.column,
    value: wire(value ?? null),
    catalog: e.catalog ?? null,
    schema: e.schema ?? null,
  });
}

/** Runs a native client; answers its standard output, or throws with its error output. */
export function runNative(program: string, args: string[], input?: string, extraEnv: Record<string, string> = {}): string {
  const r = spawnSync(program, args, {
    input,
    encoding: 'utf8',
    env: { ...process.env, ...extraEnv },
    maxBuffer: 64 << 20,
  });
  if (r.error) throw r.error;
  if (r.status !== 0) throw new Error(`${program} ${args.join(' ')} failed (${r.status}):\n${r.stderr}${r.stdout}`);
  return r.stdout;
}

/** One compared cell: a case's name, what the grid shows and what the native client shows. */
export interface ComparedCell {
  name: string;
  ours: string;
  native: string;
}

/**
 * A difference allowed between the grid and the native client: formatting
 * only, nothing lost. `same` says whether the two texts name the same value.
 */
export interface AllowedDifference {
  /** The cases it applies to (their names), or a pattern of them. */
  cases: readonly string[] | RegExp;
  /** Why the two texts hold the same value. */
  why: string;
  same: (ours: string, native: string) => boolean;
}

/** A text cut to 200 characters for a message (a whole cell can be long, and a long failure message is slow to show). */
function clip(text: string): string {
  return text.length > 200 ? `${text.slice(0, 200)}… (${text.length} characters)` : text;
}

/**
 * The cells that differ in a way no allowed difference explains, each as
 * "name: grid ours ≠ native native" (`labels` name the two sides otherwise,
 * for a file or a copy held against the source). An empty list means the
 * grid shows every value whole.
 */
export function unexplainedDifferences(
  cells: readonly ComparedCell[],
  allowed: readonly AllowedDifference[],
  labels: readonly [string, string] = ['grid', 'native'],
): string[] {
  const out: string[] = [];
  for (const c of cells) {
    if (c.ours === c.native) continue;
    const applies = allowed.filter((a) => (a.cases instanceof RegExp ? a.cases.test(c.name) : a.cases.includes(c.name)));
    if (applies.some((a) => a.same(c.ours, c.native))) continue;
    out.push(`${c.name}: ${labels[0]} ${JSON.stringify(clip(c.ours))} ≠ ${labels[1]} ${JSON.stringify(clip(c.native))}`);
  }
  return out;
}

// --- Native clients ------------------------------------------------------------

/** sqlite3 over a database file: one JSON object per row (`-json`), [] for no rows. */
export function sqliteJson(file: string, sql: string): Record<string, unknown>[] {
  const out = runNative('sqlite3', ['-json', file], sql).trim();
  return out === '' ? [] : (parseAnswer(out) as Record<string, unknown>[]);
}

/** sqlite3 with `-quote`: each row's values as SQL literals, comma separated. */
export function sqliteQuote(file: string, sql: string): string[] {
  return runNative('sqlite3', ['-quote', file], sql)
    .split('\n')
    .filter((l) => l !== '');
}

/**
 * The mariadb client in batch mode (`-N -B --raw`): one line per row, cells
 * split at tabs. `--binary-as-hex` shows binary strings as 0x… .
 */
export function mariadbRows(e: EngineSettings, sql: string, extraArgs: string[] = []): string[][] {
  const args = ['--no-defaults', '-N', '-B', '--raw', '-u', e.user, '-D', e.database, ...extraArgs];
  if (e.socket) args.push(`--socket=${e.socket}`);
  else args.push('-h', e.host, '-P', String(e.port), '--protocol=TCP');
  const out = runNative('mariadb', args, sql, { MYSQL_PWD: e.password });
  return out
    .split('\n')
    .filter((l) => l !== '')
    .map((l) => l.split('\t'));
}

/** psql, unaligned and tuples only (`-A -t`) with a unit-separator field separator. */
export function psqlRows(e: EngineSettings, sql: string, extraArgs: string[] = []): string[][] {
  const sep = '\u001f';
  const args = ['-X', '-A', '-t', '-F', sep, '-v', 'ON_ERROR_STOP=1', '-h', e.host, '-p', String(e.port), '-U', e.user];
  args.push('-d', e.database, ...extraArgs);
  const out = runNative('psql', args, sql, { PGPASSWORD: e.password });
  return out
    .split('\n')
    .filter((l) => l !== '')
    .map((l) => l.split(sep));
}
