// Editing in the result grid: one cell at a time, either a cell of the result
// (written through the query store's updateCellValue) or a cell of a pending
// row (a row typed in but not inserted yet, kept here until "Save row"). Row
// indexes are indexes into the whole result. Writes go through the query store,
// which reports success and failure in toasts; this part only logs and ends (or
// keeps) its edit. A text its column cannot take (not JSON, not a number) is
// not committed: the editor stays open with the typed text and says why.

import { ref, type Ref } from 'vue';
import { useQueryStore, type RunResult } from '@/stores/query';
import { useUiStore } from '@/stores/ui';
import type { CellValue } from '@/types';
import { committedValue, isUnchanged, startingText, valueAsText, type ColumnInfo } from './cells';
import { CellInputError, fieldSample } from './documentCells';

type Row = Record<string, CellValue>;

/** The cell being edited: a result row (`pending` false) or a pending row. */
export interface EditState {
  row: number;
  column: string;
  text: string;
  start: string;
  pending: boolean;
  /** Why the last commit was refused; cleared by the next change of the text. */
  error?: string | null;
}

export interface GridSource {
  tabId: () => string;
  shown: Ref<RunResult | undefined | null>;
  rows: Ref<Row[]>;
  cols: Ref<ColumnInfo[]>;
  editable: Ref<boolean>;
  /** Bumped after a write into a row in place, so that the window redraws. */
  writes: Ref<number>;
}

export function useGridEditing(src: GridSource) {
  const query = useQueryStore();
  const editing = ref<EditState | null>(null);
  const pendingRows = ref<Row[]>([]);

  function isEditingCell(row: number, column: string, pending: boolean) {
    const e = editing.value;
    return !!e && e.row === row && e.column === column && e.pending === pending;
  }

  function startEdit(row: number, col: ColumnInfo) {
    if (!src.editable.value || !src.rows.value[row]) return;
    const text = startingText(src.rows.value[row][col.name], col);
    editing.value = { row, column: col.name, text, start: text, pending: false };
  }

  function startPendingEdit(index: number, col: ColumnInfo) {
    const pending = pendingRows.value[index];
    if (!pending) return;
    if (editing.value && !commitEdit()) return;
    // A document field holds what its commit made of the text (a wrapper for
    // a Decimal128 or a date), and starts as that text again.
    const text = col.documents ? startingText(pending[col.name], col) : valueAsText(pending[col.name]);
    editing.value = { row: index, column: col.name, text, start: text, pending: true };
  }

  function setText(text: string) {
    if (!editing.value) return;
    editing.value.text = text;
    editing.value.error = null;
  }

  function cancelEdit() {
    editing.value = null;
  }

  /** Writes a value into a result row through the store; a failure is logged as `failure`. */
  function write(row: Row, column: string, value: CellValue, failure: string) {
    const shown = src.shown.value;
    if (!shown) return;
    query
      .updateCellValue(src.tabId(), row, column, value, shown)
      .then(() => src.writes.value++)
      .catch((err: unknown) => console.error(failure, err));
  }

  /**
   * The cell a typed-in row's text commits by: for a document field, the kind
   * the shown documents hold it in (the empty text leaves the field out).
   */
  function pendingCell(col: ColumnInfo, text: string): { value: unknown } | undefined {
    return col.documents && text !== '' ? { value: fieldSample(src.rows.value, col.name) } : undefined;
  }

  /** Commits the open edit; false when its text was refused (the editor stays open). */
  function commitEdit(): boolean {
    const e = editing.value;
    if (!e) return true;
    const col = src.cols.value.find((c) => c.name === e.column);
    // A text left as it started changes nothing, and is never refused (a
    // SQLite INTEGER column may hold a text, say).
    if (!col || e.text === e.start) {
      editing.value = null;
      return true;
    }
    let value: CellValue;
    try {
      // A document cell commits by its own kind; a typed text its column or
      // kind cannot take is refused, and the editor stays open with the text.
      const cell = e.pending ? pendingCell(col, e.text) : { value: src.rows.value[e.row]?.[e.column] };
      value = committedValue(e.text, col, cell) as CellValue;
    } catch (err) {
      if (!(err instanceof CellInputError)) throw err;
      e.error = err.message;
      useUiStore().showToast(err.message, 'error');
      return false;
    }
    editing.value = null;
    if (e.pending) {
      const pending = pendingRows.value[e.row];
      if (pending) pending[e.column] = value;
      return true;
    }
    if (isUnchanged(e.text, value, e.start)) return true;
    const row = src.rows.value[e.row];
    if (row) write(row, e.column, value, 'Failed to save cell:');
    return true;
  }

  /** Sets a result cell to NULL (the Delete key on a selected cell). */
  function setNull(row: number, column: string) {
    const r = src.rows.value[row];
    if (!r || !src.shown.value) {
      console.error('Cannot update cell: missing metadata');
      return;
    }
    write(r, column, null, 'Failed to set cell to NULL:');
  }

  /** Appends a pending row (every column the empty text) and edits its first column. */
  function addNewRow() {
    if (!src.editable.value || src.cols.value.length === 0) return;
    if (editing.value && !commitEdit()) return;
    const row: Row = {};
    for (const c of src.cols.value) row[c.name] = '';
    pendingRows.value.push(row);
    startPendingEdit(pendingRows.value.length - 1, src.cols.value[0]);
  }

  async function savePending(index: number) {
    if (editing.value?.pending && editing.value.row === index && !commitEdit()) return;
    const row = pendingRows.value[index];
    const shown = src.shown.value;
    if (!row || !shown) return;
    try {
      await query.insertRow(src.tabId(), { ...row }, shown);
      const at = pendingRows.value.indexOf(row);
      if (at >= 0) pendingRows.value.splice(at, 1);
    } catch (err) {
      console.error('Failed to save new row:', err);
    }
  }

  function removePending(index: number) {
    if (editing.value?.pending) {
      if (editing.value.row === index) editing.value = null;
      else if (editing.value.row > index) editing.value.row--;
    }
    pendingRows.value.splice(index, 1);
  }

  // Rows typed in but not saved stay for a new result of the same table (saving
  // one of them runs the tab again); for another table they would be inserted
  // into the wrong one, so they go.
  let shownTable = '';
  function onNewResult(now: RunResult | undefined | null) {
    // While a run is going there is no result; the comparison is with the last one.
    if (!now) return;
    const table = `${now.tableName ?? ''}\u0000${(now.columns ?? []).join('\u0000')}`;
    if (table !== shownTable && pendingRows.value.length) {
      pendingRows.value = [];
      if (editing.value?.pending) editing.value = null;
    }
    shownTable = table;
  }

  return {
    editing,
    pendingRows,
    isEditingCell,
    startEdit,
    startPendingEdit,
    setText,
    cancelEdit,
    commitEdit,
    setNull,
    addNewRow,
    savePending,
    removePending,
    onNewResult,
  };
}
