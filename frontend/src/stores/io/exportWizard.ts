// The state of the export window: where the rows come from (a table,
// several tables, the result the main window handed over, or a query), the
// format and destination, the columns to write, and the run. The source
// comes from the window's address; when the main window asks for another
// export while this window is open, `open` is called again with the new
// address and the wizard starts over on that source.

import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { closeWindow, currentWindowLabel, errorText, focusWindow, listen, saveDialog } from '@/bridge';
import { getStashedExportInfo, getTableDefinition, performExport } from '@/commands';
import type { ExportConfig } from '@/types';
import { WindowQuery } from '@/utils/windowQuery';

export type ExportFormat = 'csv' | 'excel' | 'sql';

export const FORMAT_EXTENSION: Record<ExportFormat, string> = { csv: 'csv', excel: 'xlsx', sql: 'sql' };

export const NO_DESTINATION = 'Please select a destination path.';

/** Sent to the open export window when the main window asks for another export. */
export const EXPORT_SOURCE_EVENT = 'export-source';

export const useExportStore = defineStore('export', () => {
  const step = ref(1);
  const connectionId = ref('');
  const sourceType = ref('');
  const sourceName = ref('');
  const query = ref('');
  const catalog = ref<string | null>(null);
  const schema = ref<string | null>(null);
  const isCurrent = ref(false);
  /** Which handed-over result the export writes (the stash keeps a few). */
  const stashId = ref<string | null>(null);
  const sourceTables = ref<string[]>([]);
  const format = ref<ExportFormat>('csv');
  const outputPath = ref('');
  const allColumns = ref<string[]>([]);
  const selectedColumns = ref<string[]>([]);
  const columnsLoading = ref(false);
  /** Why the column list could not be read; "" when it was. */
  const columnsError = ref('');
  const exporting = ref(false);
  const error = ref('');
  const done = ref(false);

  let columnsTicket = 0;
  // A new source makes the answer of an export still running for the old one moot.
  let sourceTicket = 0;

  const multi = computed(() => sourceType.value === 'multi');
  const hasColumnsStep = computed(() => sourceType.value === 'table' || isCurrent.value || multi.value);
  const sourceLabel = computed(() => {
    if (multi.value) return `${sourceTables.value.length} table${sourceTables.value.length === 1 ? '' : 's'}`;
    if (isCurrent.value) return 'Current Result Set';
    if (sourceType.value === 'table') return sourceName.value;
    return 'Custom Query';
  });
  // Columns are listed and none is ticked: nothing would be written.
  const noColumnTicked = computed(() => !multi.value && allColumns.value.length > 0 && selectedColumns.value.length === 0);
  const canStart = computed(() => !exporting.value && !done.value && !noColumnTicked.value);

  function init(q: WindowQuery) {
    columnsTicket++;
    sourceTicket++;
    step.value = 1;
    connectionId.value = q.text('connectionId') ?? '';
    sourceType.value = q.text('sourceType') ?? '';
    sourceName.value = q.text('sourceName') ?? '';
    query.value = q.text('query') ?? '';
    catalog.value = q.optional('catalog');
    schema.value = q.optional('schema');
    isCurrent.value = q.text('isCurrent') === 'true';
    stashId.value = q.optional('stashId');
    sourceTables.value = q.list('sourceTables');
    format.value = sourceType.value === 'multi' ? 'excel' : 'csv';
    outputPath.value = '';
    allColumns.value = [];
    selectedColumns.value = [];
    columnsLoading.value = false;
    columnsError.value = '';
    exporting.value = false;
    error.value = '';
    done.value = false;
  }

  /** Takes the source of an address and lists its columns where it has any. */
  async function open(q: WindowQuery) {
    init(q);
    if (sourceType.value === 'table' || isCurrent.value) await loadColumns();
  }

  async function loadColumns() {
    const ticket = ++columnsTicket;
    columnsLoading.value = true;
    try {
      let names: string[] | null = null;
      if (isCurrent.value) {
        names = (await getStashedExportInfo({ stashId: stashId.value })) ?? [];
      } else if (sourceType.value === 'table' && sourceName.value) {
        const def = await getTableDefinition({
          id: connectionId.value,
          tableName: sourceName.value,
          catalog: catalog.value,
          schema: schema.value,
        });
        names = (def.columns ?? []).map((c) => c.name);
      }
      if (ticket !== columnsTicket || names === null) return;
      allColumns.value = names;
      selectedColumns.value = [...names];
      columnsError.value = '';
    } catch (err) {
      console.error('Failed to fetch columns:', err);
      if (ticket === columnsTicket) columnsError.value = errorText(err);
    } finally {
      if (ticket === columnsTicket) columnsLoading.value = false;
    }
  }

  function chooseFormat(f: ExportFormat) {
    if (multi.value) return;
    format.value = f;
  }

  /** The save dialog for the chosen format; a cancelled dialog changes nothing. */
  async function browse() {
    const ext = FORMAT_EXTENSION[format.value];
    try {
      const chosen = await saveDialog({
        defaultPath: `${sourceName.value || 'export'}.${ext}`,
        filters: [{ name: format.value.toUpperCase(), extensions: [ext] }],
      });
      if (typeof chosen === 'string' && chosen) {
        outputPath.value = chosen;
        if (error.value === NO_DESTINATION) error.value = '';
      }
    } catch (err) {
      console.error('Failed to open the save dialog:', err);
      error.value = errorText(err);
    }
  }

  function selectAll() {
    selectedColumns.value = [...allColumns.value];
  }

  function clearColumns() {
    selectedColumns.value = [];
  }

  /** Ticking appends at the end, so the written order follows the ticks. */
  function setColumn(name: string, on: boolean) {
    const without = selectedColumns.value.filter((c) => c !== name);
    selectedColumns.value = on ? [...without, name] : without;
  }

  async function next() {
    if (step.value === 1) {
      if (!outputPath.value) {
        error.value = NO_DESTINATION;
        return;
      }
      error.value = '';
      if (multi.value) {
        step.value = 2;
      } else if (sourceType.value === 'table' || isCurrent.value) {
        await loadColumns();
        step.value = 2;
      } else {
        step.value = 3;
      }
      return;
    }
    if (step.value === 2) step.value = 3;
  }

  function back() {
    if (done.value || step.value < 2) return;
    step.value = step.value === 3 && !hasColumnsStep.value ? 1 : step.value - 1;
  }

  function exportConfig(): ExportConfig {
    return {
      connectionId: connectionId.value,
      sourceType: sourceType.value,
      sourceName: sourceName.value || null,
      catalog: catalog.value,
      schema: schema.value,
      query: query.value || null,
      outputFormat: format.value,
      outputPath: outputPath.value,
      columns: selectedColumns.value.length > 0 ? [...selectedColumns.value] : null,
      sourceTables: sourceTables.value.length > 0 ? [...sourceTables.value] : null,
      data: null,
    };
  }

  async function start() {
    if (!canStart.value) return;
    const ticket = sourceTicket;
    exporting.value = true;
    error.value = '';
    try {
      await performExport({ config: exportConfig(), stashId: stashId.value });
      if (ticket === sourceTicket) done.value = true;
    } catch (err) {
      if (ticket === sourceTicket) error.value = errorText(err);
    } finally {
      if (ticket === sourceTicket) exporting.value = false;
    }
  }

  /**
   * Non-blocking. Follows the main window's requests for another export while
   * this window is open: each starts the wizard over on its source and brings
   * the window to the front. Resolves with the function that stops following.
   */
  function followSourceRequests(): Promise<() => void> {
    return listen<{ url?: unknown }>(EXPORT_SOURCE_EVENT, (e) => {
      const url = e.payload?.url;
      if (typeof url !== 'string') return;
      const at = url.indexOf('?');
      void open(new WindowQuery(at >= 0 ? url.slice(at) : ''));
      const label = currentWindowLabel();
      if (label) focusWindow(label).catch((err) => console.error('Failed to focus the export window:', err));
    });
  }

  function close() {
    closeWindow().catch((err) => console.error('Failed to close the export window:', err));
  }

  return {
    step,
    connectionId,
    sourceType,
    sourceName,
    query,
    catalog,
    schema,
    isCurrent,
    stashId,
    sourceTables,
    format,
    outputPath,
    allColumns,
    selectedColumns,
    columnsLoading,
    columnsError,
    exporting,
    error,
    done,
    multi,
    hasColumnsStep,
    sourceLabel,
    noColumnTicked,
    canStart,
    init,
    open,
    loadColumns,
    chooseFormat,
    browse,
    selectAll,
    clearColumns,
    setColumn,
    next,
    back,
    exportConfig,
    start,
    followSourceRequests,
    close,
  };
});
