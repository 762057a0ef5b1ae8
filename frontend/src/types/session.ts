// Session, history and snapshot records of the back end.

export interface TabState {
  id: string;
  title: string;
  tabType: string;
  connectionId: string;
  database?: string | null;
  schema?: string | null;
  content?: string | null;
  filePath?: string | null;
  metadata?: unknown;
  cursorPosition?: unknown;
}

export interface SessionState {
  tabs: TabState[];
  activeTabId?: string | null;
}

export interface QueryHistoryEntry {
  id: string;
  query: string;
  /** RFC 3339 text. */
  timestamp: string;
  connectionId: string;
  durationMs: number | bigint;
  /** "success" or "error". */
  status: string;
  affectedRows: number | bigint;
  scriptId?: string | null;
  errorMessage?: string | null;
}

export interface SnapshotInfo {
  timestamp: string;
  path: string;
}

export interface SnapshotSummary {
  tabId: string;
  connectionId: string;
  database?: string | null;
  schema?: string | null;
  snapshotCount: number;
  /** The newest snapshot's stamp; null for a folder that holds none. */
  lastSnapshot: string | null;
}
