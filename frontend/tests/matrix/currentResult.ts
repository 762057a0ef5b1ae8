// "Export results" of a shown result, the steps every engine's file takes:
// tarnwick-invoke as the page's shell (`PageShell`), the result read as the
// editor reads it and stashed by the page's own "Export results"
// (`showAndStash`), the stash exported as the export window exports it
// (`exportStashed`), and a file's cell held against the engine's own
// reading of it (`comparable`: a number by its value and sign, a text and
// bytes by their bytes, an instant by its microsecond).
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { executeQueryFirstRowsFirst, performExport } from '@/commands';
import { exportShownResult } from '@/stores/io/exportResult';
import type { ShellTransport } from '@/bridge';
import type { ExportConfig, QueryResult } from '@/types';
import { invokePath, type EngineSettings } from './harness';

/**
 * tarnwick-invoke as the page's shell: the page's own functions call it through
 * window.__TARNWICK__ and get the answers' texts as the window does. It opens no
 * windows: `open_export` is answered as the shell answers it and remembered.
 */
export class PageShell {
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

/**
 * How a cell is compared: by value and sign, as a 32-bit float (its
 * shortest digits and a client's 9 name the same float), by its bytes, by
 * its instant, by its truth, or by its text.
 */
export type Compare = 'number' | 'float32' | 'text' | 'bytes' | 'instant' | 'boolean' | 'exact';

/** A truth value as 1 or 0, whether written true/false (our files) or 1/0 (a client's bit); any other text as itself. */
function truth(text: string): string {
  return { true: '1', false: '0' }[text] ?? text;
}

/** A text's UTF-8 bytes in upper-case hexadecimal. */
export const hexOfText = (text: string) => Buffer.from(text, 'utf8').toString('hex').toUpperCase();

/** The result the page shows and the stash "Export results" made of it. */
export interface Stashed {
  connectionId: string;
  result: QueryResult;
  stashId: string;
}

/**
 * Connects `shell` to `s` as the connection `connectionId` (with the
 * connection's further `options`), runs `statement` as the editor runs a
 * tab's statement, and stashes the answer as "Export results" does;
 * answers the result and its stash.
 */
export async function showAndStash(
  shell: PageShell,
  connectionId: string,
  s: EngineSettings,
  statement: string,
  options: Record<string, unknown> = {},
): Promise<Stashed> {
  const config = {
    id: connectionId,
    name: connectionId,
    dbType: s.dbType,
    host: s.host,
    port: s.port,
    user: s.user,
    password: s.password,
    database: s.database || null,
    ...options,
  };
  await shell.call('connect', { config });
  const result = await executeQueryFirstRowsFirst({
    id: connectionId,
    query: statement,
    tableName: null,
    database: null,
    schema: null,
    execId: `${connectionId}-1`,
    sessionKey: 'tab-1',
  });
  await exportShownResult({ connectionId, content: statement }, { ...result, query: statement });
  return { connectionId, result, stashId: String(shell.opened.at(-1)?.stashId ?? '') };
}

/** Exports the stashed result to `format` in `dir` as the export window does; answers the file's path. */
export async function exportStashed(shown: Stashed, dir: string, format: 'csv' | 'sql' | 'excel'): Promise<string> {
  const outputPath = path.join(dir, `current.${format === 'excel' ? 'xlsx' : format}`);
  const config: ExportConfig = {
    connectionId: shown.connectionId,
    sourceType: 'current',
    sourceName: shown.result.tableName ?? null,
    catalog: null,
    schema: null,
    query: null,
    outputFormat: format,
    outputPath,
    columns: null,
    sourceTables: null,
    data: null,
  };
  await performExport({ config, stashId: shown.stashId });
  return outputPath;
}

/** Microseconds since the epoch of "2025-01-02 03:04:05.678901+05:30" (an offset or Z, else UTC), or of "1735767245.678901". */
export function epochMicros(text: string): string {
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
export function numberValue(text: string): string {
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
export function comparable(compare: Compare, ours: string, native: string): [string, string] {
  switch (compare) {
    case 'number':
      return [numberValue(ours), numberValue(native)];
    case 'float32':
      return [numberValue(String(Math.fround(Number(ours)))), numberValue(String(Math.fround(Number(native))))];
    case 'text':
      return [hexOfText(ours), native.toUpperCase()];
    case 'bytes':
      return [ours.replace(/^0x/, '').toUpperCase(), native.toUpperCase()];
    case 'instant':
      return [epochMicros(ours), epochMicros(native)];
    case 'boolean':
      return [truth(ours), truth(native)];
    default:
      return [ours, native];
  }
}
