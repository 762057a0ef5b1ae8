// The virtual window of the result grid. Long results are drawn windowed: from
// 500 rows on only the visible rows plus 12 above and below exist in the page,
// between two spacer rows that hold the height of the others (see rowWindow).
// Every row is exactly 26 pixels high and the columns have fixed widths, so
// moving the window never shifts the layout. Scroll events are passive and
// applied at most once per animation frame.
//
// The first frame of a new result draws only the rows in view. Its style and
// layout grow with the rows drawn, and on a large answer that frame comes
// between stretches of parsing, so the rows above and below the view (most of
// the window in a short pane) follow a frame later, or at the first scroll.
// They come into the page together but are laid out a few at a time, nearest
// the view first, one step per frame (`offscreen` until then): laid out and
// painted all in one frame, they made that frame the longest of the answer.
// A scroll lays them all out at once.
//
// Sizes are read only from resize observations, which the browser makes after
// its own layout: reading the scroller's height when it is made would lay out
// the whole page there and then, in the same stretch as the drawing of the
// first rows and once more in the frame that shows them. The scroller is new
// with each result that follows a message (a run's "Loading..."), so until its
// first observation (the frame that first lays it out, before its paint) the
// view is taken to be as high as the grid's own box was last seen, footer
// included: a row or two more than the view, never a screen of them.
//
// A frame's work is the rows whose texts change. The drawn rows are slots of a
// ring: a scroll by a few rows redraws only the rows that come in (the others
// keep their slot and their texts), and a jump past the whole window keeps
// every slot where it stands, so that no row element moves. While the scroll
// moves further per frame than the rows around the view can cover (a drag of
// the scroll bar), those rows are not laid out (`offscreen`); they are again
// once a frame has passed without such a move.

import { computed, onBeforeUnmount, onMounted, ref, watch, type Ref } from 'vue';
import type { CellValue } from '@/types';
import { DEFAULT_VIEWPORT, OVERSCAN, ROW_HEIGHT, rowWindow } from './cells';

/** How many more rows on each side of the view each frame lays out, while the rows around it come in. */
export const REVEAL_STEP = 6;
/** As far as the drawn rows reach from the view (all of them below it at the top of a result). */
const REVEAL_ALL = 2 * OVERSCAN;

type Row = Record<string, CellValue>;

/**
 * One drawn row: its index in the whole result, its slot in the ring of drawn
 * rows (its key), the row, and whether it lies outside the view and need not
 * be laid out yet (while the scroll moves fast, or until its step has come
 * after the first frame of a result).
 */
export interface DrawnRow {
  index: number;
  slot: number;
  row: Row;
  offscreen: boolean;
}

/**
 * The ring of slots the drawn rows are keyed by: row `i` is in slot
 * `(i - base) mod size`, `size` being the most rows a window holds. A window
 * that overlaps the last one keeps the base, so the rows both hold keep their
 * slots; one that does not (a jump) moves the base with it, so every slot keeps
 * its place in the page and only its texts change.
 */
export class SlotRing {
  private size = 0;
  private base = 0;
  private start = 0;
  private end = 0;

  /** Moves the ring to the window [start, end); `size` is the most rows a window holds. */
  move(start: number, end: number, size: number) {
    const n = Math.max(size, end - start, 1);
    if (n !== this.size) {
      this.size = n;
      this.base = start;
    } else if (start >= this.end || end <= this.start) {
      this.base = start - (this.start - this.base);
    }
    this.start = start;
    this.end = end;
  }

  slotOf(index: number): number {
    const s = (index - this.base) % this.size;
    return s < 0 ? s + this.size : s;
  }
}

/**
 * Watches the scroll container `scroller` and the grid's own box `host` (both
 * set by the template) and answers the window of `rows` to draw. `redraw` is
 * read by the window, so bumping it redraws rows changed in place. Must be
 * called in a component's setup.
 */
export function useVirtualRows(rows: Ref<Row[]>, redraw: Ref<number>) {
  const scroller = ref<HTMLElement | null>(null);
  const host = ref<HTMLElement | null>(null);
  const scrollTop = ref(0);
  const viewport = ref(DEFAULT_VIEWPORT);
  let frame = 0;
  let resizer: ResizeObserver | null = null;
  const overscan = ref(OVERSCAN);
  let widening = 0;
  // The scroll moves further per frame than the rows around the view cover.
  const fast = ref(false);
  let settling = 0;

  /** Rows outside the view are not laid out until a frame passes without a long move. */
  function fastUntilStill() {
    if (typeof requestAnimationFrame !== 'function') return;
    if (settling) cancelAnimationFrame(settling);
    fast.value = true;
    settling = requestAnimationFrame(() => {
      settling = requestAnimationFrame(() => {
        settling = 0;
        fast.value = false;
      });
    });
  }

  // How many rows on each side of the view are laid out (see REVEAL_STEP).
  const reveal = ref(REVEAL_ALL);
  let revealing = 0;

  function revealAll() {
    if (revealing) cancelAnimationFrame(revealing);
    revealing = 0;
    reveal.value = REVEAL_ALL;
  }

  function revealStep() {
    reveal.value = Math.min(REVEAL_ALL, reveal.value + REVEAL_STEP);
    revealing = reveal.value < REVEAL_ALL ? requestAnimationFrame(revealStep) : 0;
  }

  /** Draws the rows around the view; with `stepwise` they are laid out a step per frame. */
  function widen(stepwise = false) {
    if (widening) cancelAnimationFrame(widening);
    widening = 0;
    overscan.value = OVERSCAN;
    if (!stepwise) {
      revealAll();
      return;
    }
    if (revealing) cancelAnimationFrame(revealing);
    reveal.value = 0;
    revealStep();
  }

  /** Draws the view alone until the frame after the next has begun, then the rows around it step by step. */
  function narrowForAFrame() {
    if (typeof requestAnimationFrame !== 'function') return;
    if (widening) cancelAnimationFrame(widening);
    overscan.value = 0;
    widening = requestAnimationFrame(() => {
      widening = requestAnimationFrame(() => widen(true));
    });
  }

  // At most one window update per animation frame, taken on the first scroll
  // event of the frame. Deferring every update to a requested frame instead
  // would draw it one frame late (the browser runs such a callback in the next
  // frame), so a fast scroll would show the empty spacer every other frame. A
  // later event of the same frame is applied once that frame has passed.
  let missed = false;

  function readScroll() {
    if (!scroller.value) return;
    const top = scroller.value.scrollTop;
    if (Math.abs(top - scrollTop.value) > OVERSCAN * ROW_HEIGHT) fastUntilStill();
    scrollTop.value = top;
  }

  function frameDone() {
    frame = 0;
    if (!missed) return;
    missed = false;
    readScroll();
    frame = requestAnimationFrame(frameDone);
  }

  function onScroll() {
    if (overscan.value !== OVERSCAN || reveal.value !== REVEAL_ALL) widen();
    if (frame) {
      missed = true;
      return;
    }
    readScroll();
    frame = requestAnimationFrame(frameDone);
  }

  function measure() {
    const h = scroller.value?.clientHeight ?? 0;
    if (h > 0) viewport.value = h;
  }

  function onScrollerResize(entries: ResizeObserverEntry[]) {
    const h = entries[entries.length - 1]?.contentRect.height ?? 0;
    if (h > 0) viewport.value = h;
  }

  // The grid's box bounds the view while there is no scroller to measure.
  function onHostResize(entries: ResizeObserverEntry[]) {
    const h = entries[entries.length - 1]?.contentRect.height ?? 0;
    if (h > 0 && !scroller.value) viewport.value = h;
  }
  let hostObserver: ResizeObserver | null = null;

  const win = computed(() => rowWindow(rows.value.length, scrollTop.value, viewport.value, overscan.value));
  const ring = new SlotRing();
  const drawn = computed<DrawnRow[]>(() => {
    void redraw.value;
    const out: DrawnRow[] = [];
    const list = rows.value;
    const { start, end } = win.value;
    ring.move(start, end, Math.ceil(viewport.value / ROW_HEIGHT) + 2 * OVERSCAN);
    // The rows in view, one more on each side for a partly shown row, and as
    // many more as are laid out by now.
    let first = 0;
    let last = end;
    if (fast.value || reveal.value < REVEAL_ALL) {
      const view = rowWindow(list.length, scrollTop.value, viewport.value, 0);
      const around = fast.value ? 0 : reveal.value;
      first = view.start - 1 - around;
      last = view.end + 1 + around;
    }
    for (let i = start; i < end; i++) {
      out.push({ index: i, slot: ring.slotOf(i), row: (list[i] ?? {}) as Row, offscreen: i < first || i >= last });
    }
    return out;
  });

  function attach(el: HTMLElement | null) {
    if (resizer) resizer.disconnect();
    resizer = null;
    if (!el) return;
    el.addEventListener('scroll', onScroll, { passive: true });
    if (typeof ResizeObserver !== 'undefined') {
      resizer = new ResizeObserver(onScrollerResize);
      resizer.observe(el);
    } else measure();
  }

  watch(scroller, (el, old) => {
    old?.removeEventListener('scroll', onScroll);
    attach(el);
  });

  function observeHost(el: HTMLElement | null) {
    hostObserver?.disconnect();
    hostObserver = null;
    if (!el || typeof ResizeObserver === 'undefined') return;
    hostObserver = new ResizeObserver(onHostResize);
    hostObserver.observe(el);
  }
  watch(host, observeHost);

  /** Back to the top (a new result starts there), the first frame drawing the rows in view alone. */
  function toTop() {
    scrollTop.value = 0;
    if (scroller.value) scroller.value.scrollTop = 0;
    narrowForAFrame();
  }

  onMounted(() => {
    attach(scroller.value);
    observeHost(host.value);
  });
  onBeforeUnmount(() => {
    if (frame) cancelAnimationFrame(frame);
    if (widening) cancelAnimationFrame(widening);
    if (revealing) cancelAnimationFrame(revealing);
    if (settling) cancelAnimationFrame(settling);
    resizer?.disconnect();
    hostObserver?.disconnect();
    scroller.value?.removeEventListener('scroll', onScroll);
  });

  return { scroller, host, win, drawn, toTop };
}
