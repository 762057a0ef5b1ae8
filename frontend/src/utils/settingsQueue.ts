// One queue for the read-merge-write sequences on settings.json within a window
// (the history write-back, the AI pane's save, the General pane's save).
// update_app_settings replaces the whole record, so two sequences that overlap
// would each write back what they read and the later one would undo the earlier
// change. Run one at a time, in start order, each reads what the last one wrote.

let tail: Promise<unknown> = Promise.resolve();

export function runSettingsUpdate<T>(job: () => Promise<T>): Promise<T> {
  const run = tail.then(job, job);
  tail = run.catch(() => undefined);
  return run;
}
