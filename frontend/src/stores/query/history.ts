// The query history as the query store uses it: one entry per run, read and
// cleared for the history views. None of these calls ever rejects; failures are
// logged, since a missing history entry must never fail the run it describes.

import { call } from '@/commands';
import type { QueryHistoryEntry } from '@/types';
import type { QueryHistoryRecord } from './state';

export async function addQueryHistory(entry: QueryHistoryRecord): Promise<void> {
  try {
    await call('add_query_history', { entry });
  } catch (err) {
    console.error('Failed to log query history:', err);
  }
}

export async function getQueryHistory(): Promise<QueryHistoryEntry[]> {
  try {
    const list = await call('get_query_history');
    return Array.isArray(list) ? list : [];
  } catch (err) {
    console.error('Failed to get query history:', err);
    return [];
  }
}

/** Resolves false when the history could not be cleared. */
export async function clearQueryHistory(): Promise<boolean> {
  try {
    await call('clear_query_history');
    return true;
  } catch (err) {
    console.error('Failed to clear query history:', err);
    return false;
  }
}
