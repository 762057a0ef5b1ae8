// "Export results" on a result the main window shows: the result pane's
// result, or the page of rows a table tab shows. The result is stashed in the
// back end first, its rows as the answer gave them (stashedResult.ts); the
// stash answers an id that the export window's address carries, so the window
// writes this result even after another one was handed over. A failure is
// logged and opens no window.
import { openExport, setExportData } from '@/commands';
import type { RunResult } from '@/stores/query';
import { stashedResult } from './stashedResult';

/** What the export takes from the tab the result belongs to. */
export interface ExportResultTab {
  connectionId?: string | null;
  content?: string | null;
}

/** Stashes `result` and opens the export window for it; answers whether the window was asked for. */
export async function exportShownResult(tab: ExportResultTab | undefined, result: RunResult | undefined | null): Promise<boolean> {
  if (!tab?.connectionId || !result) return false;
  try {
    const stashId = await setExportData(stashedResult(result));
    await openExport({
      connectionId: tab.connectionId,
      sourceType: 'current',
      sourceName: result.tableName ?? null,
      query: tab.content || null,
      isCurrent: true,
      stashId: stashId || null,
    });
    return true;
  } catch (err) {
    console.error('Failed to prepare export data:', err);
    return false;
  }
}
