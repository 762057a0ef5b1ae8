// What every part of the query store shares: the records of a tab's run state,
// the store's constants, the small helpers, and `QueryContext`, the state and
// look-ups the parts (running, paging, row edits, lists, templates) are built on.
// The run itself is a `TabRun` (tabRun.ts).

import type { Ref } from 'vue';
import type { ConnectionConfig, QueryHistoryEntry, QueryResult, Tab } from '@/types';
import type { TabRun } from './tabRun';

export type TemplateKind = 'SELECT' | 'INSERT' | 'UPDATE' | 'DELETE';

/** One statement's answer as a run keeps it: the result and the statement's text. */
export interface RunResult extends QueryResult {
  query: string;
}

/** The state of one tab's last or current run. */
export interface QueryRunState {
  loading: boolean;
  results: RunResult[];
  error: string | null;
  /** The tab's message log, kept across runs. */
  messages: string[];
  /** Only while loading, or while the rows are pending. */
  execId?: string;
  /** Only while loading: milliseconds since the epoch. */
  startTime?: number;
  elapsedMs?: number;
  totalTimeMs?: number;
  /**
   * Every statement has answered, but the rows of a large result beyond its
   * first ones are still being parsed; the results hold those first rows.
   */
  rowsPending?: boolean;
}

/** The record add_query_history receives. */
export interface QueryHistoryRecord extends QueryHistoryEntry {
  database: string | null;
  schema: string | null;
}

export const PAGE_SIZE = 1000;
export const CANCELLED_TEXT = 'Query cancelled by user';
export const LOG = '[queryStore]';

/** Whether a tab's run is still going: statements running, or the rows of their answers still being parsed. */
export function isRunning(entry: QueryRunState | undefined): boolean {
  return !!entry && (entry.loading || !!entry.rowsPending);
}

export function randomBase36(length: number): string {
  let s = '';
  while (s.length < length) s += Math.random().toString(36).substring(2);
  return s.substring(0, length);
}

export function newExecId(tabId: string): string {
  return `${tabId}-${Date.now()}-${randomBase36(6)}`;
}

function two(n: number): string {
  return String(n).padStart(2, '0');
}

/** "[HH:MM:SS] text" in local time. */
export function messageLine(text: string, now = new Date()): string {
  return `[${two(now.getHours())}:${two(now.getMinutes())}:${two(now.getSeconds())}] ${text}`;
}

/** A row count from an answer (number, bigint or text) as a number; 0 when it is none. */
export function toCount(value: unknown): number {
  if (typeof value === 'bigint') return Number(value);
  const n = typeof value === 'number' ? value : Number(value ?? 0);
  return Number.isFinite(n) ? n : 0;
}

/** The state and look-ups shared by the parts of one query store. */
export interface QueryContext {
  /** Every open tab's run state, by tab id; the views draw from it. */
  queryResults: Ref<Record<string, QueryRunState>>;
  /** Every open tab's last or current run, by tab id; a closed tab's goes with it. */
  runs: Map<string, TabRun>;
  findTab(tabId: string): Tab | undefined;
  connectionOf(connectionId: string): ConnectionConfig | undefined;
  /** The name quoted for the connection's dialect, with its catalog and schema. */
  getQualifiedName(connectionId: string, name: string, catalog?: string | null, schema?: string | null): string;
  quoteIdentifier(connectionId: string, name: string): string;
  /** The database and schema a tab's statements run in. */
  effectiveContext(tab: Tab): { database: string | null; schema: string | null };
  addTabMessage(tabId: string, text: string): void;
}
