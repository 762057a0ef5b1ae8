// Escape closes the dialog on top: each open dialog puts its closing action
// on one stack while it is shown, and a single window listener runs the
// topmost one. A dialog opened over another (a confirmation over a form)
// therefore closes first, and the one below on the next press.

import { onBeforeUnmount, watch, type WatchSource } from 'vue';

type Close = () => void;

const open: Close[] = [];
let listening = false;

function onKeyDown(e: KeyboardEvent) {
  if (e.key !== 'Escape' || e.defaultPrevented || open.length === 0) return;
  e.preventDefault();
  open[open.length - 1]();
}

function remove(close: Close) {
  const i = open.lastIndexOf(close);
  if (i >= 0) open.splice(i, 1);
}

/** While `shown` is true, Escape runs `close` (when no dialog opened after it is still shown). */
export function useEscapeToClose(shown: WatchSource<boolean>, close: Close): void {
  const entry: Close = () => close();
  if (!listening) {
    window.addEventListener('keydown', onKeyDown);
    listening = true;
  }
  watch(
    shown,
    (now) => {
      remove(entry);
      if (now) open.push(entry);
    },
    { immediate: true },
  );
  onBeforeUnmount(() => remove(entry));
}
