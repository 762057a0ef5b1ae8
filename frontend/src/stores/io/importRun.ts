// Following one import run through the "import-progress" events. Every
// window gets the events of every run; each carries the id of its run, which
// the import command answers. Events that come before that answer are held
// back and sorted out once the id is known, so a window shows its own run
// only, even while another run goes on.

import { listen } from '@/bridge';
import type { ImportProgress } from '@/types';

export const IMPORT_PROGRESS_EVENT = 'import-progress';

/**
 * Sent by the import window when one of its runs has ended, with the run's
 * `connectionId`, `catalog` and `schema`: a run may have created a table, so
 * the main window reads that connection's objects again (the tree and the
 * table lists follow them).
 */
export const IMPORT_FINISHED_EVENT = 'tw-import-finished';

export interface ImportFinished {
  connectionId: string;
  catalog: string | null;
  schema: string | null;
}

export interface RunFollower {
  /** Tells the follower its run's id; held-back events of that run are applied. */
  started(runId: string): void;
  /** Stops listening; later events change nothing. Safe to call twice. */
  stop(): void;
}

/**
 * Non-blocking. Listens for progress events and hands those of the run to
 * `apply`, the final one included, then stops by itself after the final one.
 * Resolves once the subscription is in place, so no event sent after that
 * is missed; rejects with the shell's text when it cannot listen.
 */
export async function followImportRun(apply: (p: ImportProgress) => void): Promise<RunFollower> {
  let runId: string | null = null;
  let stopped = false;
  let unlisten: (() => void) | null = null;
  const held: ImportProgress[] = [];

  const stop = () => {
    if (stopped) return;
    stopped = true;
    held.length = 0;
    unlisten?.();
    unlisten = null;
  };
  const deliver = (p: ImportProgress) => {
    // An event without an id comes from a back end that does not tell runs apart.
    if (p.runId !== undefined && p.runId !== runId) return;
    apply(p);
    if (p.isFinished) stop();
  };

  unlisten = await listen<ImportProgress>(IMPORT_PROGRESS_EVENT, (e) => {
    if (stopped || !e.payload || typeof e.payload !== 'object') return;
    if (runId === null) held.push(e.payload);
    else deliver(e.payload);
  });

  return {
    started(id: string) {
      if (stopped || runId !== null) return;
      runId = id;
      for (const p of held.splice(0)) {
        if (stopped) break;
        deliver(p);
      }
    },
    stop,
  };
}
