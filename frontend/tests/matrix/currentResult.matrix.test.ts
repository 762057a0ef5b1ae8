// "Export results" of the result the grid shows, on each engine whose server is
// up: a table of awkward values (one per column) is read as the editor reads it,
// through the page's own bridge (the answer parsed as the page parses it), and
// stashed by the page's own "Export results"; the export writes SQL, CSV and
// xlsx from that stash, and every cell is held against the source as the
// engine's own client reads it. The SQL is restored into the emptied table by
// that client in its default modes; the CSV and the workbook (read back by the
// import's own reader) are compared cell by cell, a number by its value and
// sign, a text and bytes by their bytes, an instant by its microsecond.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { executeQueryFirstRowsFirst, getFilePreview, performExport } from '@/commands';
import { exportShownResult } from '@/stores/io/exportResult';
import type { ShellTransport } from '@/bridge';
import type { ExportConfig, QueryResult } from '@/types';
import { invokePath, mariadbRows, missingInvoke, psqlRows, runNative, serverFromEnv, sqliteEngine, type EngineSettings } from './harness';

const mariadb = serverFromEnv('MYSQL', 'mySQL', { user: 'tarnwick', database: 'tarnwick_test' });
const postgres = serverFromEnv('POSTGRES', 'postgreSQL', { user: 'postgres', database: 'tarnwick_test' });

/**
 * tarnwick-invoke as the page's shell: the page's own functions call it through
 * window.__TARNWICK__ and get the answers' texts as the window does. It opens no
 * windows: `open_export` is answered as the shell answers it and remembered.
 */
class PageShell {
  private next = 1;
  private readonly waiting = new Map<number, { resolve: (text: string) => void; reject: (e: unknown) => void }>();
  readonly opened: Record<string, unknown>[] = [];

  private constructor(
    private readonly child: ChildProcessWithoutNullStreams,
    readonly work: string,
  ) {
    readline.createInterface({ input: child.stdout }).on('line', (line) => this.answer(line));
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += String(d)));
    child.once('exit', (code) => {
      for (const w of this.waiting.values()) w.reject(`tarnwick-invoke exited with ${code}\n${stderr}`);
    });
  }

  static start(): PageShell {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-current-'));
    const env = {
      ...process.env,
      HOME: path.join(work, 'home'),
      XDG_CONFIG_HOME: path.join(work, 'config'),
      TARNWICK_SECRET_BACKEND: 'file',
    };
    fs.mkdirSync(env.HOME, { recursive: true });
    return new PageShell(spawn(invokePath, [], { cwd: work, env, stdio: ['pipe', 'pipe', 'pipe'] }), work);
  }

  private answer(line: string) {
    const m = /^\{"id":(\d+),"(ok|error)":/.exec(line);
    const w = m && this.waiting.get(Number(m[1]));
    if (!m || !w) return;
    this.waiting.delete(Number(m[1]));
    const rest = line.slice(m[0].length, -1);
    if (m[2] === 'ok') w.resolve(rest);
    else w.reject(JSON.parse(rest));
  }

  /** Runs a command from the window `window`; resolves with the answer's text as the shell hands it to the page. */
  call(cmd: string, args: Record<string, unknown>, window = 'main'): Promise<string> {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.child.stdin.write(`${JSON.stringify({ id, cmd, args, window })}\n`);
    });
  }

  /** Makes this process the page's shell; `window` is the label of the window a command comes from. */
  install(window: (cmd: string) => string) {
    const transport: ShellTransport = {
      invoke: async (cmd, args) => {
        if (cmd !== 'open_export') return this.call(cmd, args, window(cmd));
        this.opened.push(args);
        return 'null';
      },
      listen: async () => () => {},
      emit: () => {},
      label: 'main',
    };
    globalThis.window.__TARNWICK__ = transport;
  }

  async stop() {
    this.child.stdin.end();
    await new Promise((r) => (this.child.exitCode !== null ? r(null) : this.child.once('exit', r)));
    fs.rmSync(this.work, { recursive: true, force: true });
  }
}

/** How a cell is compared: by value and sign, by its bytes, by its instant, or by its text. */
type Compare = 'number' | 'text' | 'bytes' | 'instant' | 'exact';

/** One awkward value: its case name, the column's type, the value as SQL, and how it is compared. */
interface Case {
  name: string;
  type: string;
  value: string;
  compare: Compare;
}

/** What an engine brings: its cases, how its own client runs SQL, and how it reads a cell for each comparison. */
interface Engine {
  settings: () => EngineSettings;
  cases: Case[];
  /** The key column's type. */
  key: string;
  quote: (name: string) => string;
  /** Runs a script with the engine's own client (in its default modes); answers the rows' cells as texts. */
  run: (e: EngineSettings, sql: string) => string[][];
  /** Runs a script file with the engine's own client, stopping at the first error. */
  restore: (e: EngineSettings, file: string) => void;
  /** The SQL that reads column `col` as the engine holds it (the dump's comparison). */
  nativeWhole: (col: string) => string;
  /** The SQL that reads column `col` for the comparison `compare` with a file's cell. */
  native: (col: string, compare: Compare) => string;
}

const hexOfText = (text: string) => Buffer.from(text, 'utf8').toString('hex').toUpperCase();

const sqliteFile = sqliteEngine('current_result');
const ENGINES: Record<string, Engine | undefined> = {
  sqlite: {
    settings: () => sqliteFile,
    key: 'INTEGER',
    quote: (n) => `"${n}"`,
    cases: [
      { name: '-0', type: '', value: '-0.0', compare: 'number' },
      { name: '2^53+1', type: 'INTEGER', value: '9007199254740993', compare: 'number' },
      { name: 'int64 min', type: '', value: '-9223372036854775808', compare: 'number' },
      { name: 'int64 max', type: 'INTEGER', value: '9223372036854775807', compare: 'number' },
      { name: '1e15 REAL without a type', type: '', value: '1.0e15', compare: 'number' },
      { name: 'REAL 17 digits', type: 'REAL', value: '0.1 + 0.2', compare: 'number' },
      { name: 'text holding NUL', type: 'TEXT', value: "'a' || char(0) || 'b'", compare: 'text' },
      { name: 'bytes', type: 'BLOB', value: "X'00ff27'", compare: 'bytes' },
      { name: 'an integer in a BLOB column', type: 'BLOB', value: '42', compare: 'number' },
      { name: 'a text that reads as bytes', type: 'BLOB', value: "'0x00ff'", compare: 'text' },
      // SQLite keeps a decimal's every digit only as a text.
      { name: 'decimal of many digits', type: 'TEXT', value: "'12345678901234567890.0123456789'", compare: 'text' },
      { name: 'timestamp with zone and fraction', type: 'DATETIME', value: "'2025-01-02T03:04:05.678901+05:30'", compare: 'text' },
    ],
    run: (e, sql) =>
      runNative('sqlite3', ['-bail', '-separator', '\u001f', e.host], sql)
        .split('\n')
        .filter((l) => l !== '')
        .map((l) => l.split('\u001f')),
    restore: (e, file) => void runNative('sqlite3', ['-bail', e.host], fs.readFileSync(file, 'utf8')),
    // A real's own bits (the shell's ieee754_to_blob), which show the sign of a zero.
    nativeWhole: (c) =>
      `typeof(${c}) || ':' || quote(${c}) || ':' || hex(${c}) || ':' || iif(typeof(${c}) = 'real', hex(ieee754_to_blob(${c})), '')`,
    native: (c, compare) =>
      compare === 'number' ? `iif(typeof(${c}) = 'real', 'ieee:' || hex(ieee754_to_blob(${c})), CAST(${c} AS TEXT))` : `hex(${c})`,
  },
  mariadb: mariadb
    ? {
        settings: () => mariadb,
        key: 'INT',
        quote: (n) => `\`${n}\``,
        cases: [
          { name: '-0', type: 'DOUBLE', value: '-0e0', compare: 'number' },
          { name: '2^53+1', type: 'BIGINT', value: '9007199254740993', compare: 'number' },
          { name: 'int64 min', type: 'BIGINT', value: '-9223372036854775808', compare: 'number' },
          { name: 'uint64 max', type: 'BIGINT UNSIGNED', value: '18446744073709551615', compare: 'number' },
          { name: 'double 17 digits', type: 'DOUBLE', value: '0.1e0 + 0.2e0', compare: 'number' },
          { name: 'text holding NUL', type: 'VARCHAR(10)', value: "'a\\0b'", compare: 'text' },
          { name: 'bytes', type: 'VARBINARY(8)', value: "X'00ff275c'", compare: 'bytes' },
          {
            name: 'decimal of many digits',
            type: 'DECIMAL(65,30)',
            value: '12345678901234567890.123456789012345678901234567890',
            compare: 'exact',
          },
          { name: 'timestamp with fraction', type: 'TIMESTAMP(6) NULL', value: "'2025-01-02 03:04:05.678901'", compare: 'instant' },
          { name: 'datetime with fraction', type: 'DATETIME(6)', value: "'2025-01-02 03:04:05.000001'", compare: 'exact' },
        ],
        run: (e, sql) => mariadbRows(e, sql),
        restore: (e, file) => void mariadbRows(e, fs.readFileSync(file, 'utf8')),
        nativeWhole: (c) => `CONCAT_WS(':', HEX(${c}), CAST(${c} AS CHAR))`,
        native: (c, compare) =>
          compare === 'instant'
            ? `UNIX_TIMESTAMP(${c})`
            : compare === 'text' || compare === 'bytes'
              ? `HEX(${c})`
              : compare === 'number'
                ? `IF(${c} = 0 AND CAST(${c} AS CHAR) LIKE '-%', '-0', CAST(${c} AS CHAR))`
                : `CAST(${c} AS CHAR)`,
      }
    : undefined,
  postgres: postgres
    ? {
        settings: () => postgres,
        key: 'int',
        quote: (n) => `"${n}"`,
        cases: [
          { name: '-0', type: 'float8', value: "'-0'", compare: 'number' },
          { name: '2^53+1', type: 'int8', value: '9007199254740993', compare: 'number' },
          { name: 'int64 min', type: 'int8', value: '-9223372036854775808', compare: 'number' },
          { name: 'int64 max', type: 'int8', value: '9223372036854775807', compare: 'number' },
          { name: 'float8 17 digits', type: 'float8', value: '0.1::float8 + 0.2::float8', compare: 'number' },
          { name: 'float8 1e15', type: 'float8', value: '1e15', compare: 'number' },
          { name: 'text holding a quote and a line break', type: 'text', value: "E'a''\\nb'", compare: 'text' },
          { name: 'bytes', type: 'bytea', value: "'\\x00ff275c'", compare: 'bytes' },
          {
            name: 'decimal of many digits',
            type: 'numeric',
            value: '12345678901234567890.123456789012345678901234567890',
            compare: 'exact',
          },
          {
            name: 'timestamptz with zone and fraction',
            type: 'timestamptz',
            value: "'2025-01-02 03:04:05.678901+05:30'",
            compare: 'instant',
          },
          { name: 'timestamp with fraction', type: 'timestamp(6)', value: "'2025-01-02 03:04:05.000001'", compare: 'exact' },
        ],
        run: (e, sql) => psqlRows(e, sql),
        restore: (e, file) => void psqlRows(e, '', ['-f', file]),
        nativeWhole: (c) => `${c}::text`,
        native: (c, compare) =>
          compare === 'instant'
            ? `extract(epoch from ${c})::text`
            : compare === 'text'
              ? `encode(convert_to(${c}, 'UTF8'), 'hex')`
              : compare === 'bytes'
                ? `encode(${c}, 'hex')`
                : `${c}::text`,
      }
    : undefined,
};

const TABLE = 'current_result_matrix';

/** Microseconds since the epoch of "2025-01-02 03:04:05.678901+05:30" (an offset or Z, else UTC), or of "1735767245.678901". */
function epochMicros(text: string): string {
  const m = /^(-?\d{4,})-(\d\d)-(\d\d)[ T](\d\d):(\d\d):(\d\d)(?:\.(\d{1,6}))?(Z|[+-]\d\d(?::?\d\d)?)?$/.exec(text.trim());
  if (!m) {
    const [whole, fraction = ''] = text.trim().split('.');
    return String(BigInt(whole) * 1000000n + BigInt((fraction + '000000').slice(0, 6)) * (whole.startsWith('-') ? -1n : 1n));
  }
  const seconds = BigInt(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]), Number(m[6])) / 1000);
  let offset = 0n;
  if (m[8] && m[8] !== 'Z') {
    const sign = m[8][0] === '-' ? -1n : 1n;
    const digits = m[8].slice(1).replace(':', '');
    offset = sign * (BigInt(digits.slice(0, 2)) * 3600n + BigInt(digits.slice(2, 4) || '0') * 60n);
  }
  return String((seconds - offset) * 1000000n + BigInt((m[7] ?? '').padEnd(6, '0')));
}

/** A number's value and sign as one text (every digit of an integer); "ieee:…" is a double's bits in hex. */
function numberValue(text: string): string {
  const t = text.trim();
  // No integer is -0: those digits are a float's negative zero.
  if (/^-?\d+$/.test(t) && !/^-0+$/.test(t)) return BigInt(t).toString();
  if (t.startsWith('ieee:')) {
    const n = Buffer.from(t.slice(5), 'hex').readDoubleBE(0);
    return Object.is(n, -0) ? '-0' : String(n);
  }
  const n = Number(t === 'Inf' ? 'Infinity' : t === '-Inf' ? '-Infinity' : t);
  return Object.is(n, -0) ? '-0' : String(n);
}

/** A file's cell and the native reading of it, as texts that are equal when the values are. */
function comparable(compare: Compare, ours: string, native: string): [string, string] {
  switch (compare) {
    case 'number':
      return [numberValue(ours), numberValue(native)];
    case 'text':
      return [hexOfText(ours), native.toUpperCase()];
    case 'bytes':
      return [ours.replace(/^0x/, '').toUpperCase(), native.toUpperCase()];
    case 'instant':
      return [epochMicros(ours), epochMicros(native)];
    default:
      return [ours, native];
  }
}

/** The fields of a CSV text's records (RFC 4180: quoted fields, doubled quotes, line breaks inside quotes). */
function csvRecords(text: string): string[][] {
  const out: string[][] = [];
  let record: string[] = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') field += text[++i];
      else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') {
      record.push(field);
      field = '';
    } else if (c === '\n') {
      record.push(field);
      out.push(record);
      record = [];
      field = '';
    } else field += c;
  }
  return out;
}

for (const [name, engine] of Object.entries(ENGINES)) {
  describe.skipIf(!!missingInvoke || !engine)(`Export results of a ${name} result`, () => {
    const e = engine!;
    const cols = e.cases.map((_, i) => `c${i}`);
    let shell: PageShell;
    let dir: string;
    let id: string;
    let result: QueryResult;
    let stashId: string;

    /** The row as the engine's own client reads it, column `c<i>` by `exprOf(column, i)`. */
    const native = (exprOf: (col: string, i: number) => string) =>
      e.run(e.settings(), `SELECT ${cols.map((c, i) => exprOf(e.quote(c), i)).join(', ')} FROM ${e.quote(TABLE)};`)[0];

    beforeAll(async () => {
      const s = e.settings();
      dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-current-files-'));
      const columns = e.cases.map((c, i) => `, ${e.quote(cols[i])} ${c.type}`).join('');
      e.run(s, `DROP TABLE IF EXISTS ${e.quote(TABLE)}; CREATE TABLE ${e.quote(TABLE)} (${e.quote('id')} ${e.key} PRIMARY KEY${columns});`);
      const values = e.cases.map((c) => c.value).join(', ');
      e.run(s, `INSERT INTO ${e.quote(TABLE)} VALUES (1, ${values});`);
      shell = PageShell.start();
      shell.install((cmd) => (cmd === 'perform_export' ? 'export' : cmd === 'get_file_preview' ? 'import' : 'main'));
      id = `current-${name}`;
      const config = {
        id,
        name: id,
        dbType: s.dbType,
        host: s.host,
        port: s.port,
        user: s.user,
        password: s.password,
        database: s.database || null,
      };
      await shell.call('connect', { config });
      // As the editor runs a tab's statement, and as "Export results" stashes it.
      const statement = `SELECT * FROM ${e.quote(TABLE)}`;
      result = await executeQueryFirstRowsFirst({
        id,
        query: statement,
        tableName: null,
        database: null,
        schema: null,
        execId: `${id}-1`,
        sessionKey: 'tab-1',
      });
      await exportShownResult({ connectionId: id, content: statement }, { ...result, query: statement });
      stashId = String(shell.opened.at(-1)?.stashId ?? '');
    });

    afterAll(async () => {
      await shell?.stop();
      if (dir) fs.rmSync(dir, { recursive: true, force: true });
    });

    /** Exports the stashed result to `format` as the export window does; answers the file. */
    async function exportTo(format: 'csv' | 'sql' | 'excel'): Promise<string> {
      const outputPath = path.join(dir, `current.${format === 'excel' ? 'xlsx' : format}`);
      const config: ExportConfig = {
        connectionId: id,
        sourceType: 'current',
        sourceName: result.tableName ?? null,
        catalog: null,
        schema: null,
        query: null,
        outputFormat: format,
        outputPath,
        columns: null,
        sourceTables: null,
        data: null,
      };
      await performExport({ config, stashId });
      return outputPath;
    }

    /** Each case whose file cell differs from the source, as "case: file ≠ native". */
    function differences(cells: string[]): string[] {
      const out: string[] = [];
      const source = native((col, i) => e.native(col, e.cases[i].compare));
      e.cases.forEach((c, i) => {
        const [ours, theirs] = comparable(c.compare, cells[i + 1] ?? '', source[i] ?? '');
        if (ours !== theirs) out.push(`${c.name}: file ${JSON.stringify(cells[i + 1])} ≠ native ${JSON.stringify(theirs)}`);
      });
      return out;
    }

    test('the page stashed the answer and the export window would write it', () => {
      expect(stashId).toMatch(/^stash-/);
      expect(result.columns).toEqual(['id', ...cols]);
    });

    test('the SQL restores every value with the engine’s own client', async () => {
      const file = await exportTo('sql');
      const before = native((col) => e.nativeWhole(col));
      e.run(e.settings(), `DELETE FROM ${e.quote(TABLE)};`);
      e.restore(e.settings(), file);
      const after = native((col) => e.nativeWhole(col));
      const lost = e.cases.flatMap((c, i) => (after?.[i] === before[i] ? [] : [`${c.name}: ${before[i]} → ${after?.[i]}`]));
      expect(lost, fs.readFileSync(file, 'utf8')).toEqual([]);
    });

    test('the CSV holds every value', async () => {
      const records = csvRecords(fs.readFileSync(await exportTo('csv'), 'utf8'));
      expect(records[0]).toEqual(['id', ...cols]);
      expect(differences(records[1])).toEqual([]);
    });

    test('the workbook holds every value', async () => {
      const preview = await getFilePreview({ path: await exportTo('excel'), sheetName: null, delimiter: null });
      expect(preview.columns).toEqual(['id', ...cols]);
      expect(differences(preview.rows[0])).toEqual([]);
    });
  });
}
