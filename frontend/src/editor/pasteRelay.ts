// Hands queries that the history windows ask to paste to the SQL editors of the
// main window. The request arrives as a shell event; the editors listen for the
// page event "tw-paste-query", and only the editor of the active tab takes it.

import { listen } from '@/bridge';

export const PASTE_QUERY_REQUEST = 'tw-paste-query-request';
export const PASTE_QUERY = 'tw-paste-query';

/** The windows allowed to paste into the main window's editor. */
const SENDERS = new Set(['history-detail', 'history']);

/** Starts relaying paste requests to this page's editors; resolves with the stop function. */
export function relayPasteRequests(): Promise<() => void> {
  return listen<{ query?: unknown }>(PASTE_QUERY_REQUEST, (e) => {
    if (!SENDERS.has(e.windowLabel ?? '')) return;
    const query = e.payload?.query;
    if (typeof query !== 'string') return;
    window.dispatchEvent(new CustomEvent(PASTE_QUERY, { detail: { query } }));
  });
}
