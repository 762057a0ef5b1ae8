// The typed face of the back end's commands. Every command of the system is
// listed once in `CommandMap` with the record its arguments form and the
// record it answers; one function per command calls it through the bridge.
// Stores and views call these functions, never a command name in a string, so
// a misspelled command or an argument of the wrong shape fails the type check
// instead of failing at run time with "Command … not found" or an argument
// error of the dispatcher.
//
// Optional arguments (`Opt`) may be left out or sent as null: the back end
// reads both as "no value". Commands that work on a live connection also take
// `sessionKey` (the editor tab whose server session runs the statement) and
// `execId` (the id `cancel_query` knows the run by).

import { invoke } from './bridge';
import type {
  AiSqlResult,
  AppSettings,
  CellValue,
  ConnectionConfig,
  ConnectResult,
  DbObject,
  ExportConfig,
  FilePreview,
  ImportConfig,
  MultiSheetImportConfig,
  QueryHistoryEntry,
  QueryResult,
  RoutineDefinition,
  RowChangeResult,
  ScriptInfo,
  SessionState,
  SnapshotInfo,
  SnapshotSummary,
  TableDefinition,
  TableIndexes,
  ViewDefinition,
} from './types';

/** An optional argument: absent and null both mean "no value". */
type Opt<T> = T | null | undefined;

/** A command that takes no arguments. */
type NoArgs = Record<string, never>;

/** The connection a database command works on, and for whom. */
export interface DbTarget {
  id: string;
  sessionKey?: Opt<string>;
  execId?: Opt<string>;
}

/** A database command's target with an optional catalog and schema. */
interface InSchema extends DbTarget {
  catalog?: Opt<string>;
  schema?: Opt<string>;
}

/**
 * The settings change of `update_app_settings`: either the whole record, which
 * replaces what is stored, or `changes`, the keys one window changed, which the
 * back end merges into the stored record under the file's lock (a key sent as
 * null clears that setting; keys left out keep their stored values).
 */
export type SettingsUpdate = { settings: AppSettings; changes?: never } | { changes: AppSettings; settings?: never };

/** Every command of the back end: its arguments and its answer. */
export interface CommandMap {
  // Start-up, state and settings
  open_settings: { args: NoArgs; answer: null };
  get_app_settings: { args: NoArgs; answer: AppSettings };
  update_app_settings: { args: SettingsUpdate; answer: null };

  // Connections
  connect: { args: { config: ConnectionConfig }; answer: ConnectResult };
  test_connection: { args: { config: ConnectionConfig }; answer: ConnectResult };
  // `execId` is read like every database command's, and has no use here.
  disconnect: { args: DbTarget; answer: null };
  get_connections: { args: NoArgs; answer: ConnectionConfig[] };
  save_connection: { args: { config: ConnectionConfig }; answer: null };
  delete_connection: { args: { id: string }; answer: null };

  // Database commands and schema cache
  execute_query: {
    args: DbTarget & { query: string; tableName?: Opt<string>; database?: Opt<string>; schema?: Opt<string> };
    answer: QueryResult;
  };
  cancel_query: { args: { execId: string }; answer: boolean };
  get_objects: { args: DbTarget; answer: DbObject[] };
  get_table_list: { args: InSchema; answer: QueryResult };
  get_routine_list: { args: InSchema; answer: QueryResult };
  get_table_definition: { args: InSchema & { tableName: string }; answer: TableDefinition };
  get_table_indexes: { args: InSchema & { tableName: string }; answer: TableIndexes };
  insert_row: { args: InSchema & { tableName: string; data: Record<string, CellValue> }; answer: RowChangeResult };
  update_row: {
    args: InSchema & { tableName: string; pks: Record<string, CellValue>; column: string; value: CellValue };
    answer: RowChangeResult;
  };
  create_table: { args: DbTarget & { definition: TableDefinition }; answer: null };
  alter_table: { args: DbTarget & { oldDefinition: TableDefinition; newDefinition: TableDefinition }; answer: null };
  generate_table_sql: { args: DbTarget & { oldDefinition?: Opt<TableDefinition>; newDefinition: TableDefinition }; answer: string };
  get_routine_definition: { args: InSchema & { name: string; routineType: string }; answer: RoutineDefinition };
  save_routine: { args: DbTarget & { definition: RoutineDefinition }; answer: null };
  get_view_definition: { args: InSchema & { name: string }; answer: ViewDefinition };
  save_view: { args: DbTarget & { definition: ViewDefinition }; answer: null };
  get_schema_cache: { args: { id: string }; answer: string | null };
  refresh_schema_cache: { args: DbTarget; answer: null };
  clear_schema_cache: { args: { id: string }; answer: null };
  clear_all_schema_cache: { args: NoArgs; answer: null };

  // Import and export
  open_import: { args: { connectionId: string; catalog?: Opt<string>; schema?: Opt<string>; tableName?: Opt<string> }; answer: null };
  open_export: {
    args: {
      connectionId: string;
      sourceType: string;
      sourceName?: Opt<string>;
      catalog?: Opt<string>;
      schema?: Opt<string>;
      query?: Opt<string>;
      isCurrent?: Opt<boolean>;
      /** The id `set_export_data` answered, carried in the window's address. */
      stashId?: Opt<string>;
    };
    answer: null;
  };
  open_export_multi: { args: { connectionId: string; sourceTables: string[]; catalog?: Opt<string>; schema?: Opt<string> }; answer: null };
  get_file_preview: { args: { path: string; sheetName?: Opt<string>; delimiter?: Opt<string> }; answer: FilePreview };
  // The two imports answer the run id that their progress events carry.
  perform_import: { args: { config: ImportConfig }; answer: string };
  perform_multi_import: { args: { config: MultiSheetImportConfig }; answer: string };
  perform_export: { args: { config: ExportConfig; stashId?: Opt<string> }; answer: null };
  // The stash answers the id of the result it keeps; the export names it.
  // `rowsText`, the rows as the JSON text they came in, takes the place of
  // `data.rows`, which a parse has made doubles and bigints of.
  set_export_data: { args: { data: QueryResult; rowsText?: Opt<string> }; answer: string };
  get_stashed_export_info: { args: { stashId?: Opt<string> }; answer: string[] | null };

  // History, sessions, snapshots and scripts
  add_query_history: { args: { entry: QueryHistoryEntry }; answer: null };
  get_query_history: { args: NoArgs; answer: QueryHistoryEntry[] };
  get_query_history_for_tab: { args: { tabId: string }; answer: QueryHistoryEntry[] };
  clear_query_history: { args: NoArgs; answer: null };
  save_session: { args: { state: SessionState }; answer: null };
  load_session: { args: NoArgs; answer: SessionState | null };
  save_snapshot: {
    args: {
      tabId: string;
      connectionId: string;
      database?: Opt<string>;
      schema?: Opt<string>;
      content: string;
      limit?: Opt<number>;
      limitDays?: Opt<number>;
    };
    answer: null;
  };
  get_snapshots: { args: { tabId: string; connectionId: string; database?: Opt<string>; schema?: Opt<string> }; answer: SnapshotInfo[] };
  read_snapshot: { args: { path: string }; answer: string };
  get_all_snapshots_summary: { args: NoArgs; answer: SnapshotSummary[] };
  save_script: {
    args: {
      connectionId: string;
      name: string;
      content: string;
      database?: Opt<string>;
      schema?: Opt<string>;
      path?: Opt<string>;
      overwrite?: Opt<boolean>;
    };
    answer: ScriptInfo;
  };
  read_script: { args: { connectionId: string; name: string }; answer: string };
  list_scripts: { args: { connectionId: string; database?: Opt<string>; schema?: Opt<string> }; answer: ScriptInfo[] };
  open_history: { args: NoArgs; answer: null };

  // AI SQL assistant
  generate_ai_sql: {
    args: {
      connectionId: string;
      humanInput: string;
      modelName?: Opt<string>;
      database?: Opt<string>;
      schema?: Opt<string>;
      /** The id `cancel_ai_generation` knows the run by; its events carry it. */
      generationId?: Opt<string>;
      /** The tab that asked; its events carry it. */
      tabId?: Opt<string>;
    };
    answer: AiSqlResult;
  };
  /** Cancels the generation `generationId`, or every running one without it. */
  cancel_ai_generation: { args: { generationId?: Opt<string> }; answer: null };
  list_local_models: { args: NoArgs; answer: string[] };
  open_models_directory: { args: NoArgs; answer: null };
  test_ollama_connection: { args: { url: string }; answer: string[] };
}

/** The name of a command of the back end. */
export type CommandName = keyof CommandMap;
/** The arguments record of command `C`. */
export type ArgsOf<C extends CommandName> = CommandMap[C]['args'];
/** The answer of command `C`. */
export type AnswerOf<C extends CommandName> = CommandMap[C]['answer'];

/** The argument list of command `C`: none for a command without arguments. */
type ArgList<C extends CommandName> = ArgsOf<C> extends NoArgs ? [] : [args: ArgsOf<C>];

/** Every command name, in the order of `CommandMap`; checked against it below. */
export const COMMAND_NAMES = [
  'open_settings',
  'get_app_settings',
  'update_app_settings',
  'connect',
  'test_connection',
  'disconnect',
  'get_connections',
  'save_connection',
  'delete_connection',
  'execute_query',
  'cancel_query',
  'get_objects',
  'get_table_list',
  'get_routine_list',
  'get_table_definition',
  'get_table_indexes',
  'insert_row',
  'update_row',
  'create_table',
  'alter_table',
  'generate_table_sql',
  'get_routine_definition',
  'save_routine',
  'get_view_definition',
  'save_view',
  'get_schema_cache',
  'refresh_schema_cache',
  'clear_schema_cache',
  'clear_all_schema_cache',
  'open_import',
  'open_export',
  'open_export_multi',
  'get_file_preview',
  'perform_import',
  'perform_multi_import',
  'perform_export',
  'set_export_data',
  'get_stashed_export_info',
  'add_query_history',
  'get_query_history',
  'get_query_history_for_tab',
  'clear_query_history',
  'save_session',
  'load_session',
  'save_snapshot',
  'get_snapshots',
  'read_snapshot',
  'get_all_snapshots_summary',
  'save_script',
  'read_script',
  'list_scripts',
  'open_history',
  'generate_ai_sql',
  'cancel_ai_generation',
  'list_local_models',
  'open_models_directory',
  'test_ollama_connection',
] as const satisfies readonly CommandName[];

// A name added to CommandMap but not to the list above fails here.
type Missing = Exclude<CommandName, (typeof COMMAND_NAMES)[number]>;
const everyCommandListed: [Missing] extends [never] ? true : Missing = true;
void everyCommandListed;

/**
 * Invokes command `cmd` with its arguments; resolves with its answer and
 * rejects with the back end's error text. Non-blocking.
 */
export function call<C extends CommandName>(cmd: C, ...args: ArgList<C>): Promise<AnswerOf<C>> {
  return invoke<AnswerOf<C>>(cmd, (args[0] ?? {}) as Record<string, unknown>);
}

/**
 * `execute_query` whose answer resolves with its first rows while the rest
 * is parsed afterwards (see the bridge's `firstRowsFirst`).
 */
export function executeQueryFirstRowsFirst(args: ArgsOf<'execute_query'>): Promise<AnswerOf<'execute_query'>> {
  return invoke<AnswerOf<'execute_query'>>('execute_query', args as unknown as Record<string, unknown>, { firstRowsFirst: true });
}

/** The function that invokes one command; see `call`. */
function command<C extends CommandName>(cmd: C): (...args: ArgList<C>) => Promise<AnswerOf<C>> {
  return (...args) => call(cmd, ...args);
}

export const openSettings = command('open_settings');
export const getAppSettings = command('get_app_settings');
export const updateAppSettings = command('update_app_settings');

export const connect = command('connect');
export const testConnection = command('test_connection');
export const disconnect = command('disconnect');
export const getConnections = command('get_connections');
export const saveConnection = command('save_connection');
export const deleteConnection = command('delete_connection');

export const executeQuery = command('execute_query');
export const cancelQuery = command('cancel_query');
export const getObjects = command('get_objects');
export const getTableList = command('get_table_list');
export const getRoutineList = command('get_routine_list');
export const getTableDefinition = command('get_table_definition');
export const getTableIndexes = command('get_table_indexes');
export const insertRow = command('insert_row');
export const updateRow = command('update_row');
export const createTable = command('create_table');
export const alterTable = command('alter_table');
export const generateTableSql = command('generate_table_sql');
export const getRoutineDefinition = command('get_routine_definition');
export const saveRoutine = command('save_routine');
export const getViewDefinition = command('get_view_definition');
export const saveView = command('save_view');
export const getSchemaCache = command('get_schema_cache');
export const refreshSchemaCache = command('refresh_schema_cache');
export const clearSchemaCache = command('clear_schema_cache');
export const clearAllSchemaCache = command('clear_all_schema_cache');

export const openImport = command('open_import');
export const openExport = command('open_export');
export const openExportMulti = command('open_export_multi');
export const getFilePreview = command('get_file_preview');
export const performImport = command('perform_import');
export const performMultiImport = command('perform_multi_import');
export const performExport = command('perform_export');
export const setExportData = command('set_export_data');
export const getStashedExportInfo = command('get_stashed_export_info');

export const addQueryHistory = command('add_query_history');
export const getQueryHistory = command('get_query_history');
export const getQueryHistoryForTab = command('get_query_history_for_tab');
export const clearQueryHistory = command('clear_query_history');
export const saveSession = command('save_session');
export const loadSession = command('load_session');
export const saveSnapshot = command('save_snapshot');
export const getSnapshots = command('get_snapshots');
export const readSnapshot = command('read_snapshot');
export const getAllSnapshotsSummary = command('get_all_snapshots_summary');
export const saveScript = command('save_script');
export const readScript = command('read_script');
export const listScripts = command('list_scripts');
export const openHistory = command('open_history');

export const generateAiSql = command('generate_ai_sql');
export const cancelAiGeneration = command('cancel_ai_generation');
export const listLocalModels = command('list_local_models');
export const openModelsDirectory = command('open_models_directory');
export const testOllamaConnection = command('test_ollama_connection');
