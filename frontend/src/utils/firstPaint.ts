// The moment a window's first frame is on the screen. Work the first frame
// does not show (the code of dialogs that open only on request) waits for it,
// so that it neither holds up that frame nor restyles the page before it.

/** Longest wait: a window in the background may draw no frame at all. */
export const FIRST_PAINT_WAIT_MS = 1000;

let painted: Promise<void> | null = null;

/**
 * Resolves once the page has drawn its next frame: in the task after the next
 * animation frame (whose callbacks run before that frame is drawn), or after
 * FIRST_PAINT_WAIT_MS when no frame comes.
 */
export function afterNextPaint(): Promise<void> {
  return new Promise<void>((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      resolve();
    };
    const timer = setTimeout(finish, FIRST_PAINT_WAIT_MS);
    requestAnimationFrame(() => setTimeout(finish, 0));
  });
}

/**
 * Resolves once the page has drawn its first frame (as afterNextPaint, asked
 * for the first time). Every caller shares the one promise, which stays
 * resolved.
 */
export function afterFirstPaint(): Promise<void> {
  painted ??= afterNextPaint();
  return painted;
}

/** Forgets the first paint (for tests that start a new page). */
export function resetFirstPaint() {
  painted = null;
}
