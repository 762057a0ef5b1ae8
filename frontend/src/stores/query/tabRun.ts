// One run of a tab, from its guards to its history entry: what it sends, where
// it is, its answers, its cancel and its elapsed-time timer. The query store
// keeps the last run of every tab (`QueryContext.runs`); running.ts drives a
// run through its steps.
//
// A run writes into the tab's entry (`queryResults`, what the views draw) only
// while that entry is the one it put there last: a tab closed in the middle of
// its run, or opened again under the same id with a newer run going, is left
// alone by the old run's late answer, timer and cancel.

import { markRaw, toRaw, type Ref } from 'vue';
import { call } from '@/commands';
import { dropRestOfRows, restOfRows } from '@/bridge';
import type { QueryResult, Tab } from '@/types';
import { toCount, type QueryRunState, type RunResult } from './state';

/**
 * Where a run is:
 * - `starting`: past its guards, opening the connection or reading the page order;
 * - `sending`: its statements go one after another (the entry is loading);
 * - `handingOver`: every statement has answered, and the rows of a large result
 *   after its first ones are still being parsed (the entry's `rowsPending`);
 * - `finishing`: its outcome is on show; it writes its history entry;
 * - `ended`.
 */
export type RunPhase = 'starting' | 'sending' | 'handingOver' | 'finishing' | 'ended';

/** The answer of one statement whose rows after the first ones are still being parsed. */
interface PendingAnswer {
  /** Where its first result stands in the run's results. */
  index: number;
  /** The answer as the bridge handed it over; it holds what is left to parse. */
  answer: unknown;
  rows: Promise<unknown[]>;
}

/** What a run sends: decided by its guards, before it begins. */
export interface RunPlan {
  tab: Tab;
  /** The whole text that runs (the tab's text, its selection, or the page statement); the history records it. */
  text: string;
  statements: string[];
  /** The table a table data tab pages through, else null. */
  tableName: string | null;
  database: string | null;
  schema: string | null;
  /** A table data tab without a known total: its rows are counted alongside the page. */
  countRows: boolean;
}

export class TabRun {
  readonly tabId: string;
  readonly connectionId: string;
  readonly tab: Tab;
  text: string;
  statements: string[];
  readonly tableName: string | null;
  readonly database: string | null;
  readonly schema: string | null;
  readonly countRows: boolean;

  phase: RunPhase = 'starting';
  /** Given when the statements begin; every statement of the run carries it. */
  execId: string | null = null;
  startTime = 0;
  durationMs = 0;
  /** Stop was asked: no further statement goes, and the run ends cancelled. */
  cancelled = false;
  /** The tab was closed: the run shows nothing more. */
  dropped = false;
  /** A page was asked for while the run was going: run the tab again when it ends. */
  rerunAsked = false;
  /** A statement that creates, changes or drops an object was sent (even one that failed). */
  schemaChanged = false;

  /** One per result set, in order, each under its statement's text. */
  readonly results: RunResult[] = [];
  /** The sum of the statements' affected-row counts. */
  affectedRows = 0;
  /** The answers whose rows are still coming in. */
  readonly pending: PendingAnswer[] = [];
  /** Resolves once the rows after the first ones are in the results; never rejects. */
  rowsIn: Promise<void> = Promise.resolve();

  /** The entry this run last put into the tab's state. */
  private shown: QueryRunState | null = null;
  private timer: ReturnType<typeof setInterval> | undefined;

  constructor(
    private readonly entries: Ref<Record<string, QueryRunState>>,
    plan: RunPlan,
  ) {
    this.tab = plan.tab;
    this.tabId = plan.tab.id;
    this.connectionId = plan.tab.connectionId;
    this.text = plan.text;
    this.statements = plan.statements;
    this.tableName = plan.tableName;
    this.database = plan.database;
    this.schema = plan.schema;
    this.countRows = plan.countRows;
  }

  /** Whether the run is still going: a further run of the tab must wait for it. */
  get going(): boolean {
    return !this.dropped && (this.phase === 'starting' || this.phase === 'sending' || this.phase === 'handingOver');
  }

  /** The tab's entry while it is the one this run put there last, else undefined. */
  live(): QueryRunState | undefined {
    const entry = this.entries.value[this.tabId];
    return entry && this.shown && toRaw(entry) === this.shown ? entry : undefined;
  }

  /** Whether the tab's entry is still this run's to replace. */
  owns(): boolean {
    return !this.dropped && (this.shown === null || this.live() !== undefined);
  }

  /** The tab's message log, which every run keeps. */
  messages(): string[] {
    return this.entries.value[this.tabId]?.messages ?? [];
  }

  /** Puts `entry` on show as the tab's state. */
  show(entry: QueryRunState): void {
    this.entries.value[this.tabId] = entry;
    this.shown = entry;
  }

  /** Refreshes the entry's `elapsedMs` every 100 ms while it is loading. */
  startTimer(): void {
    this.stopTimer();
    this.timer = setInterval(() => {
      const entry = this.live();
      if (entry?.loading && entry.startTime !== undefined) entry.elapsedMs = Date.now() - entry.startTime;
      else this.stopTimer();
    }, 100);
  }

  stopTimer(): void {
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
  }

  /** Adds a statement's answer: each of its result sets as a result, its affected rows to the sum. */
  take(statement: string, answer: QueryResult): void {
    const rest = restOfRows(answer);
    if (rest) {
      // A run that ends before its hand-over (Stop, a later statement's error)
      // drops the rest unawaited; that rejection is expected.
      rest.catch(() => undefined);
      this.pending.push({ index: this.results.length, answer, rows: rest });
    }
    // A statement that answered several result sets shows each as a result of
    // its own, in order.
    const { moreResults, ...first } = answer;
    this.results.push({ ...first, query: statement });
    for (const more of moreResults ?? []) this.results.push({ ...more, query: statement });
    this.affectedRows += toCount(answer?.affectedRows);
  }

  /**
   * Puts the rest of each large result's rows into the results as they come in,
   * then ends `rowsPending`. Rejects when a rest is dropped or does not parse.
   */
  async handOverRows(): Promise<void> {
    for (const { index, rows } of this.pending) {
      // Made rows are read past reactivity (the grid does so anyway): a deep
      // proxy would make every row of a large result an object.
      const all = markRaw((await rows) as RunResult['rows']);
      // Through the store while the entry is still on show, so that the grid
      // sees the new row count; otherwise only the history's count needs them.
      const entry = this.live();
      if (entry) entry.results[index].rows = all;
      else this.results[index].rows = all;
    }
    const entry = this.live();
    if (entry?.rowsPending) {
      entry.rowsPending = false;
      delete entry.execId;
    }
    this.phase = 'finishing';
  }

  /** Stops parsing the rows still coming in; their hand-over then fails. */
  dropRows(): void {
    for (const { answer } of this.pending) dropRestOfRows(answer);
  }

  /**
   * Stop: while statements run, the back end is asked to abort the pending one
   * (the flag also stops the run between two statements, where nothing is
   * registered for the back end to abort); once all have answered, the rows
   * still being parsed are dropped. Does nothing for a run that is not going.
   */
  async cancel(): Promise<void> {
    if (!this.going || !this.execId) return;
    this.cancelled = true;
    if (this.phase === 'handingOver') {
      this.dropRows();
      return;
    }
    await askCancel(this.execId);
  }

  /** The tab was closed: the run stops its timer, its rows and its statement, and shows nothing more. */
  drop(): void {
    this.stopTimer();
    this.dropRows();
    if (this.phase === 'sending' && this.execId) {
      this.cancelled = true;
      void askCancel(this.execId);
    }
    this.dropped = true;
  }
}

/** Asks the back end to abort the statement running under `execId`; a failure is only logged. */
async function askCancel(execId: string): Promise<void> {
  try {
    await call('cancel_query', { execId });
  } catch (err) {
    console.error('Failed to cancel query:', err);
  }
}
