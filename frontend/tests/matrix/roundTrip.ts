// The type matrix's round trips: a table's rows written to a file by the
// export window and read back, the SQL dump replayed into an empty copy of
// the table by the engine's own client, and the CSV read into an empty copy
// by the import window, each held cell for cell against what the source
// table holds as the engine's own client reads it.
//
// The windows are the real ones: their stores (stores/io/exportWizard.ts,
// importWizard.ts) run as the page runs them, their commands going through a
// shell transport over tarnwick-invoke (`inWindow`), events included. What
// they cannot do here, the dialogs, is done as a user would: the path the
// save or open dialog would answer is given to the store.
//
// The steps, each usable on its own:
//   const file = await exportFile(inv, { connectionId, sourceType: 'table', sourceName: 't' }, 'csv');
//     (a current result: the `stashId` that set_export_data answered for it, with
//     sourceType 'current' and isCurrent true, as stores/io/exportResult.ts opens it)
//   fileTable(file)               -> the header and the cells' texts of a CSV or xlsx file
//   file.text                     -> an SQL dump's text, for the replay of each engine (`replay`)
//   await importFile(inv, { connectionId, tableName: 't_copy' }, file.path)
// and one run of them for a table of an engine's file, `roundTripDifferences`,
// which answers every cell that differs in a way the trip's allowed
// differences do not explain.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { watch } from 'vue';
import { createPinia, setActivePinia } from 'pinia';
import type { ShellTransport } from '@/bridge';
import type { ArgsOf } from '@/commands';
import { useExportStore, type ExportFormat } from '@/stores/io/exportWizard';
import { useImportStore, type RunOutcome } from '@/stores/io/importWizard';
import { WindowQuery } from '@/utils/windowQuery';
import {
  mariadbRows,
  runNative,
  unexplainedDifferences,
  type AllowedDifference,
  type ComparedCell,
  type EngineSettings,
  type Invoker,
} from './harness';

export type { ExportFormat };

/** Where an export reads its rows: the arguments the main window opens the export window with. */
export type ExportSource = ArgsOf<'open_export'>;
/** Where an import writes its rows: the arguments the main window opens the import window with. */
export type ImportTarget = ArgsOf<'open_import'>;

// --- The windows ---------------------------------------------------------------

/** A shell transport over `inv` for the window `label`: its commands, its events. */
export function shellOver(inv: Invoker, label: string): ShellTransport {
  return {
    label,
    invoke: (cmd, args) => inv.callText(cmd, args, label),
    listen: (event, cb) =>
      Promise.resolve(
        inv.onEvent((name, payload) => {
          if (name === event) cb({ event: name, payload, windowLabel: null });
        }),
      ),
    // What a window tells the others (an import's end) has no listener here.
    emit: () => undefined,
  };
}

/** Runs `fn` as the page of the window `label`: its own stores, its commands through `inv`. */
export async function inWindow<T>(inv: Invoker, label: string, fn: () => Promise<T>): Promise<T> {
  const before = window.__TARNWICK__;
  window.__TARNWICK__ = shellOver(inv, label);
  setActivePinia(createPinia());
  try {
    return await fn();
  } finally {
    window.__TARNWICK__ = before;
  }
}

/** The query part of an address as open_export and open_import write it: the parameters given, in their order. */
function address(params: [string, string | boolean | null | undefined][]): string {
  const parts = params
    .filter(([, v]) => v !== undefined && v !== null && v !== false)
    .map(([k, v]) => `${k}=${v === true ? 'true' : encodeURIComponent(v as string)}`);
  return `?${parts.join('&')}`;
}

/** A file an export wrote: its path and format, and for an SQL dump its text. */
export interface ExportedFile {
  path: string;
  format: ExportFormat;
  /** The file's text (an SQL dump's statements, a CSV file's records); empty for a workbook. */
  text: string;
}

let files = 0;

/**
 * Blocking until written. Exports `source` in `format` as the export window
 * does (its columns as the window lists them, all of them ticked) to a new
 * file in the runner's folder, and answers that file. Throws the window's
 * error text when the export fails.
 */
export async function exportFile(inv: Invoker, source: ExportSource, format: ExportFormat): Promise<ExportedFile> {
  const ext = { csv: 'csv', excel: 'xlsx', sql: 'sql' }[format];
  const file = path.join(inv.work, `export-${++files}.${ext}`);
  await inWindow(inv, 'export', async () => {
    const store = useExportStore();
    await store.open(
      new WindowQuery(
        address([
          ['connectionId', source.connectionId],
          ['sourceType', source.sourceType],
          ['sourceName', source.sourceName],
          ['catalog', source.catalog],
          ['schema', source.schema],
          ['query', source.query],
          ['stashId', source.stashId],
          ['isCurrent', source.isCurrent],
        ]),
      ),
    );
    if (store.columnsError) throw new Error(`the export window lists no columns: ${store.columnsError}`);
    store.chooseFormat(format);
    store.outputPath = file; // what the save dialog answers
    await store.next();
    await store.next();
    await store.start();
    if (!store.done) throw new Error(`the export failed: ${store.error}`);
  });
  return { path: file, format, text: format === 'excel' ? '' : fs.readFileSync(file, 'utf8') };
}

/** How an import run ended, as the import window shows it. */
export interface ImportOutcome {
  outcome: RunOutcome;
  successCount: number;
  errorCount: number;
  logs: string[];
}

/**
 * Blocking until the run ends. Imports the file at `file` into `target` as
 * the import window does: the file chosen, its preview mapped onto the
 * target's columns (by name) but for the file's columns `ignored` (set to
 * no column, as the user would), the run started and followed to its end.
 */
export async function importFile(
  inv: Invoker,
  target: ImportTarget,
  file: string,
  ignored: readonly string[] = [],
): Promise<ImportOutcome> {
  return inWindow(inv, 'import', async () => {
    const store = useImportStore();
    await store.open(
      new WindowQuery(
        address([
          ['connectionId', target.connectionId],
          ['catalog', target.catalog],
          ['schema', target.schema],
          ['tableName', target.tableName],
        ]),
      ),
    );
    await store.chooseFile(file); // what the open dialog answers
    if (store.previewError) throw new Error(`the import window cannot preview ${file}: ${store.previewError}`);
    await store.next(); // to the mapping, made from the target's columns
    for (const column of ignored) store.columnMappings[column] = '';
    await store.next();
    await new Promise<void>((resolve) => {
      const stop = watch(
        () => store.outcome,
        (o) => {
          if (o === 'running') return;
          queueMicrotask(() => stop());
          resolve();
        },
        { immediate: true, flush: 'sync' },
      );
    });
    const { successCount, errorCount, logs } = store.progress;
    return { outcome: store.outcome, successCount, errorCount, logs: [...logs] };
  });
}

// --- Reading files back ----------------------------------------------------------

/** The records of a CSV text (RFC 4180: quoted fields may hold commas, quotes doubled, line breaks). */
export function parseCsv(text: string): string[][] {
  const records: string[][] = [];
  let record: string[] = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c !== '"') field += c;
      else if (text[i + 1] === '"') field += text[++i];
      else quoted = false;
    } else if (c === '"') {
      quoted = true;
    } else if (c === ',') {
      record.push(field);
      field = '';
    } else if (c === '\n' || c === '\r') {
      if (c === '\r' && text[i + 1] === '\n') i++;
      record.push(field);
      records.push(record);
      record = [];
      field = '';
    } else {
      field += c;
    }
  }
  if (field !== '' || record.length > 0) records.push([...record, field]);
  return records;
}

// openpyxl (Debian's, for /usr/bin/python3) reads each cell of the first
// sheet of each file named as its kind and its text. A number's text is
// the one in the file (openpyxl reads "-0" as the integer 0). One process
// reads them all: its start costs a second.
const XLSX_READER = `
import json, re, sys, zipfile, openpyxl
def sheet(path):
    raw = zipfile.ZipFile(path).read('xl/worksheets/sheet1.xml').decode()
    numbers = dict(re.findall(r'<c r="([A-Z]+[0-9]+)"(?: s="[0-9]+")?><v>([^<]*)</v></c>', raw))
    def cell(c):
        v = c.value
        if v is None: return None
        if isinstance(v, bool): return ['b', 'true' if v else 'false']
        if isinstance(v, (int, float)): return ['n', numbers.get(c.coordinate, repr(v))]
        if isinstance(v, str): return ['s', v]
        return [c.data_type, v.isoformat() if hasattr(v, 'isoformat') else str(v)]
    return [[cell(c) for c in row] for row in openpyxl.load_workbook(path).worksheets[0].iter_rows()]
print(json.dumps([sheet(p) for p in sys.argv[1:]]))
`;

/**
 * The text of a workbook's string as the format means it: "_xHHHH_" is the
 * character HHHH ("_x005F_" the "_" of an escape that is text). openpyxl
 * does not undo these escapes in inline strings, which our writer writes.
 */
export function unescapeXlsx(text: string): string {
  return text.replace(/_x([0-9A-Fa-f]{4})_/g, (_m, hex: string) => String.fromCharCode(parseInt(hex, 16)));
}

/** A file's cells as texts: its header and its rows, in file order. */
export interface FileTable {
  columns: string[];
  rows: string[][];
}

/** What a workbook's cell without a value (a NULL) reads as. */
export const NO_CELL = 'NULL';

function tableOf(records: string[][]): FileTable {
  const [columns = [], ...rows] = records;
  return { columns, rows: rows.map((r) => columns.map((_c, i) => r[i] ?? NO_CELL)) };
}

/**
 * The header and rows of each CSV file (each field's text) or xlsx file
 * (a string's text, a number's shortest digits, true or false, and
 * `NO_CELL` where no cell was written), in the order given.
 */
export function fileTables(files: readonly ExportedFile[]): FileTable[] {
  const books = files.filter((f) => f.format === 'excel').map((f) => f.path);
  const sheets =
    books.length === 0 ? [] : (JSON.parse(runNative('/usr/bin/python3', ['-c', XLSX_READER, ...books])) as ([string, string] | null)[][][]);
  let next = 0;
  return files.map((file) => {
    if (file.format === 'csv') return tableOf(parseCsv(file.text));
    if (file.format !== 'excel') throw new Error('an SQL dump has no cells to read: replay it');
    const sheet = sheets[next++];
    return tableOf(sheet.map((row) => row.map((c) => (c === null ? NO_CELL : c[0] === 's' ? unescapeXlsx(c[1]) : c[1]))));
  });
}

/** `fileTables` of one file. */
export function fileTable(file: ExportedFile): FileTable {
  return fileTables([file])[0];
}

// --- Replaying an SQL dump with the engine's own client, in its default modes ---

/** Replays `script` into the database file `file` with sqlite3, stopping at the first error. */
export function replaySqlite(file: string, script: string): void {
  runNative('sqlite3', ['-bail', file], script);
}

/** Replays `script` into `e`'s database with the mariadb client (it stops at the first error). */
export function replayMariadb(e: EngineSettings, script: string): void {
  mariadbRows(e, script);
}

/** Replays `script` into `e`'s database with psql, stopping at the first error. */
export function replayPostgres(e: EngineSettings, script: string): void {
  const args = ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-h', e.host, '-p', String(e.port), '-U', e.user, '-d', e.database];
  runNative('psql', args, script, { PGPASSWORD: e.password });
}

/**
 * Replays `script` into `database` of `e` with FreeTDS's tsql as one
 * batch (a text may hold line breaks); answers the server's messages tsql
 * printed for the statements that failed (it exits 0 whatever they answer).
 */
export function replayTsql(e: EngineSettings, database: string, script: string): string[] {
  const batches = `${script}\ngo\n`;
  // tsql takes the password on its command line only (the test server's
  // own, made fresh for each run).
  const args = ['-H', e.host, '-p', String(e.port), '-U', e.user, '-P', e.password, '-D', database, '-o', 'q'];
  const r = spawnSync('tsql', args, { input: batches, encoding: 'utf8', maxBuffer: 64 << 20 });
  if (r.error) throw r.error;
  const out = `${r.stdout}\n${r.stderr}`.split('\n');
  return out.flatMap((l, i) => (/^Msg \d+/.test(l) ? [`${l} ${out[i + 1] ?? ''}`] : []));
}

// --- One round trip of a table, held against the source ---------------------------

/** Which way the exported file is read back. */
export type Via = 'file' | 'replay' | 'import';

/** One round trip: a format, how its file is read back, and the differences of form it may show. */
export interface RoundTrip {
  format: ExportFormat;
  via: Via;
  allowed: readonly AllowedDifference[];
}

/** A table's cells as texts by name (a case's name, or a column's name and its row). */
export type Cells = Map<string, string>;

/** What an engine's file tells the round trips of one table. */
export interface RoundTripTable {
  /** The export window's source. */
  source: ExportSource;
  /** The import window's target: the empty copy. */
  copy: ImportTarget;
  /** The source's cells as the engine's own client reads them. */
  native(): Cells | Promise<Cells>;
  /** The copy's cells, read the same way. */
  copyNative(): Cells | Promise<Cells>;
  /** Empties the copy (blocking). */
  emptyCopy(): void | Promise<void>;
  /** Replays a dump into the empty copy with the engine's own client; throws its error. */
  replay?(script: string): void;
  /** The file's columns the import leaves out (none if absent). */
  importIgnores?: readonly string[];
  /** The cells of a file read back, named as `native` names them. */
  fileCells(table: FileTable): Cells;
}

/**
 * Runs `trip` on each of `tables` and answers every cell that differs from
 * the source in a way the trip's allowed differences do not explain, each
 * named "<trip>: <cell>: …", and every failure of a step (a replay, an
 * imported row), so one list tells all that did not come back.
 */
export async function roundTripDifferences(inv: Invoker, trip: RoundTrip, tables: readonly RoundTripTable[]): Promise<string[]> {
  const name = `${trip.format} ${trip.via}`;
  const files: ExportedFile[] = [];
  for (const table of tables) files.push(await exportFile(inv, table.source, trip.format));
  const read = trip.via === 'file' ? fileTables(files) : [];
  const out: string[] = [];
  for (const [k, table] of tables.entries()) {
    let ours: Cells;
    if (trip.via === 'file') {
      ours = table.fileCells(read[k]);
    } else {
      await table.emptyCopy();
      if (trip.via === 'replay') {
        if (!table.replay) throw new Error(`${name}: this engine has no replay`);
        try {
          table.replay(files[k].text);
        } catch (e) {
          out.push(`${name}: ${table.source.sourceName}: the dump does not replay: ${(e as Error).message.slice(0, 600)}`);
        }
      } else {
        const run = await importFile(inv, table.copy, files[k].path, table.importIgnores);
        if (run.outcome !== 'finished' || run.errorCount > 0) {
          const errors = run.logs.filter((l) => / Error|^Error|Fatal/.test(l));
          const shown = errors.slice(0, 3).join(' | ') + (errors.length > 3 ? ` | … ${errors.length - 3} more` : '');
          out.push(`${name}: ${table.source.sourceName}: the import ${run.outcome}, ${run.errorCount} rows failed: ${shown}`);
        }
      }
      ours = await table.copyNative();
    }
    const source = await table.native();
    const cells: ComparedCell[] = [...source].map(([cell, native]) => ({ name: cell, ours: ours.get(cell) ?? '(missing)', native }));
    for (const [cell, text] of ours) if (!source.has(cell)) cells.push({ name: cell, ours: text, native: '(missing)' });
    const label = trip.via === 'file' ? 'file' : 'copy';
    out.push(...unexplainedDifferences(cells, trip.allowed, [label, 'source']).map((d) => `${name}: ${d}`));
  }
  return out;
}

/** Differences of form that a file of a format shows for every engine. */
export const FILE_FORMS: Record<'csv' | 'excel', AllowedDifference[]> = {
  csv: [{ cases: /./, why: 'CSV has no NULL: it is an empty field', same: (ours, native) => ours === '' && native === 'NULL' }],
  excel: [
    {
      cases: /./,
      why: 'a number cell holds a double: an integer it holds exactly (-2^63) reads back in 16 significant digits',
      same: (ours, native) =>
        /^-?\d+$/.test(native) && /e/i.test(ours) && Number.isInteger(Number(ours)) && BigInt(Number(ours)) === BigInt(native),
    },
  ],
};

/**
 * A floating-point column's number cell: the writer keeps the double in 16
 * significant digits, which read back as the same double (5e-324 is
 * 4.940656458412465E-324). Only for `cases` that hold doubles, where any
 * text of the same double is the value.
 */
export function sameDouble(cases: RegExp): AllowedDifference {
  return {
    cases,
    why: 'a number cell keeps the double in 16 significant digits, which read back as the same double',
    same: (ours, native) => ours.trim() !== '' && Number.isFinite(Number(ours)) && Number(ours) === Number(native),
  };
}

/**
 * A CSV file writes NULL as an empty field, which the import gives a
 * column of texts as the empty text (a column of another type gets NULL):
 * for `cases`, a copy's `empty` where the source reads `nullText`, in the
 * engine's own texts of the two.
 */
export function nullAsEmptyText(cases: RegExp | readonly string[], empty: string, nullText = 'NULL'): AllowedDifference {
  return {
    cases,
    why: 'CSV writes NULL as an empty field, which a column of texts takes as the empty text',
    same: (ours, native) => native === nullText && ours === empty,
  };
}

/** Cells by name from a table of rows: each column's name, and after it ` (row k)` for rows past the first. */
export function cellsByRow(columns: readonly string[], rows: readonly (readonly string[])[]): Cells {
  const out: Cells = new Map();
  rows.forEach((row, r) => columns.forEach((c, i) => out.set(r === 0 ? c : `${c} (row ${r + 1})`, row[i])));
  return out;
}
