// "Copy results" on a shown result: the whole result as tab-separated text on
// the clipboard, in the form a spreadsheet paste reads. The first line holds
// the column names, then one line per row. A NULL is an empty cell; a value is
// written exactly as held (a 64-bit integer with all its digits, a document as
// its JSON), not as the grid abbreviates it for display. A cell holding a tab,
// a line break or a double quote is wrapped in double quotes with its quotes
// doubled, so that it stays one cell.
//
// All rows held go, the ones a large result keeps as text included (the same
// path the export's hand-over takes), with the edits written into them.
import { toRaw } from 'vue';
import { valueAsText } from '@/utils/cellValue';
import { errorText } from '@/bridge';
import { textRowsOf } from '@/utils/textRows';
import { useUiStore } from '../ui';

/** What a copy reads of a result: its column names and its rows. */
export interface CopiedResult {
  columns?: readonly string[] | null;
  rows?: readonly unknown[] | null;
}

const NEEDS_QUOTES = /[\t\n\r"]/;

/** One cell's text as a spreadsheet paste reads it. */
export function tsvCell(text: string): string {
  return NEEDS_QUOTES.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

/** Every row of `rows`, those held as text made into values in one parse. */
function heldRows(rows: unknown): unknown[] {
  const raw = toRaw(rows);
  if (!Array.isArray(raw)) return [];
  return textRowsOf(raw)?.all() ?? raw;
}

/** The value of column `name` (at `index`) in one row. */
function cellOf(row: unknown, name: string, index: number): unknown {
  if (Array.isArray(row)) return row[index];
  if (row && typeof row === 'object') return (row as Record<string, unknown>)[name];
  // A result of bare values has them in its only column.
  return index === 0 ? row : null;
}

/** The result as tab-separated lines: the column names, then one line per row. */
export function resultAsTsv(result: CopiedResult): { text: string; rows: number } {
  const columns = result.columns ?? [];
  const rows = heldRows(result.rows);
  const lines: string[] = [columns.map(tsvCell).join('\t')];
  for (const row of rows) lines.push(columns.map((c, i) => tsvCell(valueAsText(cellOf(row, c, i)))).join('\t'));
  return { text: lines.join('\n'), rows: rows.length };
}

/** Whether `result` has something to copy: a result with columns. */
export function canCopyResult(result: CopiedResult | null | undefined): boolean {
  return !!result && (result.columns?.length ?? 0) > 0;
}

/**
 * Puts `result` on the clipboard as tab-separated text and says how many rows
 * went; a refused write says so too. Answers whether the text was written.
 */
export async function copyShownResult(result: CopiedResult | null | undefined): Promise<boolean> {
  if (!result || !canCopyResult(result)) return false;
  const ui = useUiStore();
  const { text, rows } = resultAsTsv(result);
  try {
    await navigator.clipboard.writeText(text);
  } catch (err) {
    console.error('Failed to copy results:', err);
    ui.showToast(`Could not copy the results: ${errorText(err)}`, 'error');
    return false;
  }
  ui.showToast(`Copied ${rows} ${rows === 1 ? 'row' : 'rows'}`, 'success');
  return true;
}
