// The one writer of settings.json in a window. Views and stores hand it the
// settings they change, never the whole record: the back end merges the sent
// keys into the stored record under the file's lock, so a window never writes
// back another window's settings as it read them earlier, and two windows that
// change different settings at the same time both keep their change.
//
// Within a window the writes go one at a time, in the order they were asked
// for: of several changes of one key (a number typed digit by digit) the last
// one is stored, whatever order the back end would run overlapping calls in.

import { defineStore } from 'pinia';
import { ref } from 'vue';
import { getAppSettings, updateAppSettings } from '@/commands';
import type { AppSettings } from '@/types';

export const useSettingsStore = defineStore('settings', () => {
  /** The settings as this window last read them, with its own writes applied since. */
  const settings = ref<AppSettings>({});
  let tail: Promise<unknown> = Promise.resolve();

  function queued<T>(job: () => Promise<T>): Promise<T> {
    const run = tail.then(job, job);
    tail = run.catch(() => undefined);
    return run;
  }

  /** Reads the stored settings afresh; rejects with the error text. Waits for this window's pending writes. */
  function load(): Promise<AppSettings> {
    return queued(async () => {
      const answer = (await getAppSettings()) ?? {};
      settings.value = { ...answer };
      return answer;
    });
  }

  /**
   * Stores the given settings and leaves every other one as it is stored now.
   * A key given as null clears that setting. Rejects with the back end's error
   * text, in which case nothing of the change is stored.
   */
  function update(changes: AppSettings): Promise<void> {
    const sent = { ...changes };
    return queued(async () => {
      await updateAppSettings({ changes: sent });
      settings.value = { ...settings.value, ...sent };
    });
  }

  return { settings, load, update };
});
