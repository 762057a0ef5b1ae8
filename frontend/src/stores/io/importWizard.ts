// The state of the import window: the file and its preview, the table to
// fill (or one table per sheet of a workbook), the column mapping, and the
// run with its progress. The window's components read and change it only
// through this store; the work is done by the back end's import commands.
//
// Nothing the user chose is lost on a failure: a preview that fails keeps
// the previous preview and mapping, and a refused start (a column type the
// back end rejects, a file it cannot read) leaves the file, the target and
// the mapping as they were for another try.

import { defineStore } from 'pinia';
import { computed, reactive, ref } from 'vue';
import { closeWindow, emit, errorText, openDialog } from '@/bridge';
import { getFilePreview, getTableDefinition, getTableList, performImport, performMultiImport } from '@/commands';
import type { FilePreview, ImportConfig, ImportProgress, MultiSheetImportConfig, TableColumn } from '@/types';
import { mappingFor, percentOf, sharedTargets, sheetTablesFor, sourceKey, tableNamesOf } from '@/utils/importMapping';
import type { WindowQuery } from '@/utils/windowQuery';
import { followImportRun, IMPORT_FINISHED_EVENT, type ImportFinished, type RunFollower } from './importRun';

export const IMPORT_FILE_FILTER = { name: 'Data Files', extensions: ['csv', 'xlsx', 'xls', 'ods'] };

/** How a run ended: still going, all done, or failed (the run or its start). */
export type RunOutcome = 'none' | 'running' | 'finished' | 'failed';

function emptyProgress(): Omit<ImportProgress, 'isFinished' | 'runId' | 'failed'> {
  return { total: 0, current: 0, successCount: 0, errorCount: 0, message: '', logs: [] };
}

export const useImportStore = defineStore('import', () => {
  const step = ref(1);
  const connectionId = ref('');
  const catalog = ref<string | null>(null);
  const schema = ref<string | null>(null);
  const targetTable = ref('');
  const filePath = ref('');
  const preview = ref<FilePreview | null>(null);
  const previewLoading = ref(false);
  /** The last preview failure, shown under the file field; "" when the preview is good. */
  const previewError = ref('');
  const sheetName = ref('');
  const hasHeader = ref(true);
  const delimiter = ref(',');
  const columnMappings = ref<Record<string, string>>({});
  const columnTypes = ref<Record<string, string>>({});
  const targetColumns = ref<TableColumn[]>([]);
  const tableNames = ref<string[]>([]);
  const multiSheet = ref(false);
  const sheetTables = ref<Record<string, string>>({});
  const progress = reactive(emptyProgress());
  const outcome = ref<RunOutcome>('none');

  let follower: RunFollower | null = null;
  // Each start and reset takes a new number; an answer for an older one is dropped.
  let runTicket = 0;
  let previewTicket = 0;
  let definitionTicket = 0;

  const running = computed(() => outcome.value === 'running');
  const existingTarget = computed(() => tableNames.value.includes(targetTable.value));
  const percent = computed(() => percentOf(progress.current, progress.total));
  const sheets = computed(() => preview.value?.sheets ?? []);
  /** One row per file column: its key, its header and its first sample. */
  const sourceColumns = computed(() =>
    (preview.value?.columns ?? []).map((header, i) => ({
      key: sourceKey(header, i, hasHeader.value),
      index: i,
      header,
      sample: preview.value?.rows[0]?.[i] ?? '',
    })),
  );
  /**
   * An .xls workbook, whose reader gives formula, TRUE/FALSE and error cells
   * and fractions of a second not as they are (the window says so before the run).
   */
  const xlsFile = computed(() => /\.xls$/i.test(filePath.value));
  /** Target columns that more than one file column is mapped to: the mapping cannot be sent so. */
  const sharedTargetColumns = computed(() => sharedTargets(columnMappings.value));
  const canNext = computed(() => {
    if (step.value !== 1) return step.value === 2 && sharedTargetColumns.value.length === 0;
    if (!filePath.value) return false;
    if (multiSheet.value) return Object.values(sheetTables.value).every((t) => t.trim() !== '');
    return targetTable.value !== '';
  });

  function init(q: WindowQuery) {
    stopFollowing();
    step.value = 1;
    connectionId.value = q.text('connectionId') ?? '';
    catalog.value = q.optional('catalog');
    schema.value = q.optional('schema');
    targetTable.value = q.text('tableName') ?? '';
    filePath.value = '';
    preview.value = null;
    previewError.value = '';
    sheetName.value = '';
    hasHeader.value = true;
    delimiter.value = ',';
    columnMappings.value = {};
    columnTypes.value = {};
    targetColumns.value = [];
    tableNames.value = [];
    multiSheet.value = false;
    sheetTables.value = {};
    Object.assign(progress, emptyProgress());
    outcome.value = 'none';
  }

  /** Loads the table names, then the target's columns when a target was given. */
  async function open(q: WindowQuery) {
    init(q);
    await loadTableNames();
    if (targetTable.value) await loadTargetColumns();
  }

  async function loadTableNames() {
    if (!connectionId.value) return;
    try {
      const list = await getTableList({ id: connectionId.value, catalog: catalog.value, schema: schema.value });
      tableNames.value = tableNamesOf(list);
    } catch (err) {
      console.error('Failed to fetch tables:', err);
    }
  }

  async function loadTargetColumns() {
    const ticket = ++definitionTicket;
    if (!existingTarget.value || !targetTable.value || !connectionId.value) {
      targetColumns.value = [];
      return;
    }
    try {
      const def = await getTableDefinition({
        id: connectionId.value,
        tableName: targetTable.value,
        catalog: catalog.value,
        schema: schema.value,
      });
      if (ticket === definitionTicket) targetColumns.value = def.columns ?? [];
    } catch (err) {
      console.error('Failed to fetch table definition:', err);
      if (ticket === definitionTicket) targetColumns.value = [];
    }
  }

  function remap() {
    if (!preview.value) return;
    const m = mappingFor(preview.value, hasHeader.value, existingTarget.value ? targetColumns.value : null);
    columnMappings.value = m.mappings;
    columnTypes.value = m.types;
  }

  /**
   * Reads the preview again and maps its columns afresh. `newFile` lets a
   * workbook of several sheets turn multi-sheet mode on; later loads keep
   * the mode the user chose.
   */
  async function loadPreview(newFile = false) {
    if (!filePath.value) return;
    const ticket = ++previewTicket;
    previewLoading.value = true;
    try {
      const p = await getFilePreview({ path: filePath.value, sheetName: sheetName.value || null, delimiter: delimiter.value });
      if (ticket !== previewTicket) return;
      preview.value = p;
      previewError.value = '';
      remap();
      const names = p.sheets ?? [];
      if (names.length > 0) {
        if (!sheetName.value || !names.includes(sheetName.value)) sheetName.value = names[0];
        sheetTables.value = sheetTablesFor(names, sheetTables.value);
        if (newFile) multiSheet.value = names.length > 1;
        else if (names.length === 1) multiSheet.value = false;
      } else {
        multiSheet.value = false;
      }
    } catch (err) {
      console.error('Failed to load preview:', err);
      if (ticket === previewTicket) previewError.value = errorText(err);
    } finally {
      if (ticket === previewTicket) previewLoading.value = false;
    }
  }

  /** Takes a chosen file: a new file starts on its first sheet with a fresh map. */
  async function chooseFile(path: string) {
    filePath.value = path;
    preview.value = null;
    sheetName.value = '';
    sheetTables.value = {};
    columnMappings.value = {};
    columnTypes.value = {};
    await loadPreview(true);
  }

  /** The open-file dialog; a cancelled dialog changes nothing. */
  async function browse() {
    try {
      const chosen = await openDialog({ multiple: false, filters: [IMPORT_FILE_FILTER] });
      if (typeof chosen === 'string' && chosen) await chooseFile(chosen);
    } catch (err) {
      console.error('Failed to open the file dialog:', err);
      previewError.value = errorText(err);
    }
  }

  async function setSheet(name: string) {
    sheetName.value = name;
    await loadPreview();
  }

  async function setHasHeader(on: boolean) {
    hasHeader.value = on;
    await loadPreview();
  }

  async function setDelimiter(text: string) {
    delimiter.value = [...text][0] ?? '';
    await loadPreview();
  }

  /** A new target: its columns first, then the mapping follows it. */
  async function setTarget(name: string) {
    targetTable.value = name;
    await loadTargetColumns();
    if (name === targetTable.value) remap();
  }

  function importConfig(): ImportConfig {
    return {
      connectionId: connectionId.value,
      filePath: filePath.value,
      targetTable: targetTable.value,
      catalog: catalog.value,
      schema: schema.value,
      columnMappings: { ...columnMappings.value },
      columnTypes: { ...columnTypes.value },
      sheetName: sheetName.value || null,
      hasHeader: hasHeader.value,
      delimiter: delimiter.value,
    };
  }

  function multiConfig(): MultiSheetImportConfig {
    return {
      connectionId: connectionId.value,
      filePath: filePath.value,
      catalog: catalog.value,
      schema: schema.value,
      sheetMappings: Object.entries(sheetTables.value)
        .filter(([, t]) => t.trim() !== '')
        .map(([sheet, t]) => ({ sheetName: sheet, targetTable: t.trim() })),
      hasHeader: true,
    };
  }

  function stopFollowing() {
    runTicket++;
    follower?.stop();
    follower = null;
  }

  function apply(p: ImportProgress) {
    progress.current = p.current;
    progress.total = p.total;
    progress.successCount = p.successCount;
    progress.errorCount = p.errorCount;
    progress.message = p.message;
    progress.logs = [...(p.logs ?? [])];
    if (p.isFinished) {
      follower = null;
      outcome.value = p.failed ? 'failed' : 'finished';
      step.value = 4;
      // Even a failed run may have created its table before it failed.
      const done: ImportFinished = { connectionId: connectionId.value, catalog: catalog.value, schema: schema.value };
      emit(IMPORT_FINISHED_EVENT, done).catch((err) => console.error('Failed to report the finished import:', err));
    }
  }

  function failStart(err: unknown) {
    const text = errorText(err);
    stopFollowing();
    progress.message = `Error: ${text}`;
    progress.logs = [...progress.logs, `Fatal Error: ${text}`];
    outcome.value = 'failed';
  }

  /** Starts the run and follows its events; answers once the run is started or refused. */
  async function start() {
    stopFollowing();
    const ticket = runTicket;
    Object.assign(progress, emptyProgress());
    outcome.value = 'running';
    let f: RunFollower;
    try {
      f = await followImportRun((p) => {
        if (ticket === runTicket) apply(p);
      });
    } catch (err) {
      // Without the events the run could not be followed: it is not started.
      if (ticket === runTicket) failStart(`Cannot follow the import's progress: ${errorText(err)}`);
      return;
    }
    if (ticket !== runTicket) {
      f.stop();
      return;
    }
    follower = f;
    try {
      const runId = multiSheet.value
        ? await performMultiImport({ config: multiConfig() })
        : await performImport({ config: importConfig() });
      if (ticket === runTicket) f.started(typeof runId === 'string' ? runId : String(runId ?? ''));
    } catch (err) {
      if (ticket === runTicket) failStart(err);
    }
  }

  async function next() {
    if (!canNext.value) return;
    if (step.value === 1) {
      if (multiSheet.value) {
        step.value = 3;
        await start();
        return;
      }
      await loadTargetColumns();
      step.value = 2;
      return;
    }
    step.value = 3;
    await start();
  }

  function back() {
    if (running.value || step.value < 2) return;
    step.value = step.value === 3 && multiSheet.value ? 1 : step.value - 1;
  }

  /** Leaves the run to the back end and shows the first step again; the choices stay. */
  function stopAndReset() {
    stopFollowing();
    outcome.value = 'none';
    step.value = 1;
  }

  function showResult() {
    if (!running.value) step.value = 4;
  }

  function finish() {
    closeWindow().catch((err) => console.error('Failed to close the import window:', err));
  }

  return {
    step,
    connectionId,
    catalog,
    schema,
    targetTable,
    filePath,
    preview,
    previewLoading,
    previewError,
    sheetName,
    hasHeader,
    delimiter,
    columnMappings,
    columnTypes,
    targetColumns,
    tableNames,
    multiSheet,
    sheetTables,
    progress,
    outcome,
    running,
    existingTarget,
    percent,
    sheets,
    sourceColumns,
    sharedTargetColumns,
    xlsFile,
    canNext,
    init,
    open,
    loadTableNames,
    loadTargetColumns,
    loadPreview,
    chooseFile,
    browse,
    setSheet,
    setHasHeader,
    setDelimiter,
    setTarget,
    importConfig,
    multiConfig,
    start,
    next,
    back,
    stopAndReset,
    showResult,
    finish,
  };
});
