// Labels of snapshot groups and stamps as the history window shows them.

/** "20250101_093015" → "2025-01-01 09:30"; any other text unchanged, null as "". */
export function stampText(stamp: string | null | undefined): string {
  if (!stamp) return '';
  if (stamp.length !== 15) return stamp;
  return `${stamp.slice(0, 4)}-${stamp.slice(4, 6)}-${stamp.slice(6, 8)} ${stamp.slice(9, 11)}:${stamp.slice(11, 13)}`;
}

export type ObjectKind = 'routine' | 'view' | 'query' | 'other';

/** The object a snapshot folder's tab id names. Each id part is encoded, so a "-" inside a name stays whole. */
export function objectOfTabId(tabId: string): { kind: ObjectKind; name: string } {
  const kind: ObjectKind = tabId.startsWith('routine-')
    ? 'routine'
    : tabId.startsWith('view-')
      ? 'view'
      : tabId.startsWith('query-')
        ? 'query'
        : 'other';
  if (kind !== 'routine' && kind !== 'view') return { kind, name: tabId };
  const last = tabId.slice(tabId.lastIndexOf('-') + 1);
  let name = last;
  try {
    name = decodeURIComponent(last);
  } catch {
    /* not encoded: shown as it stands */
  }
  return { kind, name };
}

/** "Routine: x", "View: x", "Ad-hoc Query" or the tab id itself. */
export function summaryLabel(tabId: string): string {
  const { kind, name } = objectOfTabId(tabId);
  if (kind === 'routine') return `Routine: ${name}`;
  if (kind === 'view') return `View: ${name}`;
  if (kind === 'query') return 'Ad-hoc Query';
  return tabId;
}

/** The routine type a saved definition declares: "FUNCTION" when it creates one, else "PROCEDURE". */
export function routineTypeOf(text: string): 'FUNCTION' | 'PROCEDURE' {
  const m = /\bCREATE\s+(?:OR\s+REPLACE\s+)?(?:DEFINER\s*=\s*\S+\s+)?(FUNCTION|PROCEDURE)\b/i.exec(text);
  return m && m[1].toUpperCase() === 'FUNCTION' ? 'FUNCTION' : 'PROCEDURE';
}
