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

import { computed, onBeforeUnmount, onMounted, ref, watch, type Ref } from 'vue';
import type { CellValue } from '@/types';
import { DEFAULT_VIEWPORT, OVERSCAN, rowWindow } from './cells';

type Row = Record<string, CellValue>;

/** One drawn row: its index in the whole result, its slot in the window and the row. */
export interface DrawnRow {
  index: number;
  slot: number;
  row: Row;
}

/**
 * Watches the scroll container `scroller` (set by the template) and answers the
 * window of `rows` to draw. `redraw` is read by the window, so bumping it redraws
 * rows changed in place. Must be called in a component's setup.
 */
export function useVirtualRows(rows: Ref<Row[]>, redraw: Ref<number>) {
  const scroller = ref<HTMLElement | null>(null);
  const scrollTop = ref(0);
  const viewport = ref(DEFAULT_VIEWPORT);
  let frame = 0;
  let resizer: ResizeObserver | null = null;
  const overscan = ref(OVERSCAN);
  let widening = 0;

  function widen() {
    if (widening) cancelAnimationFrame(widening);
    widening = 0;
    overscan.value = OVERSCAN;
  }

  /** Draws the view alone until the frame after the next has begun. */
  function narrowForAFrame() {
    if (typeof requestAnimationFrame !== 'function') return;
    if (widening) cancelAnimationFrame(widening);
    overscan.value = 0;
    widening = requestAnimationFrame(() => {
      widening = requestAnimationFrame(widen);
    });
  }

  // At most one window update per animation frame, taken on the first scroll
  // event of the frame. Deferring every update to a requested frame instead
  // would draw it one frame late (the browser runs such a callback in the next
  // frame), so a fast scroll would show the empty spacer every other frame. A
  // later event of the same frame is applied once that frame has passed.
  let missed = false;

  function readScroll() {
    if (scroller.value) scrollTop.value = scroller.value.scrollTop;
  }

  function frameDone() {
    frame = 0;
    if (!missed) return;
    missed = false;
    readScroll();
    frame = requestAnimationFrame(frameDone);
  }

  function onScroll() {
    if (overscan.value !== OVERSCAN) widen();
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

  const win = computed(() => rowWindow(rows.value.length, scrollTop.value, viewport.value, overscan.value));
  const drawn = computed<DrawnRow[]>(() => {
    void redraw.value;
    // Keyed by the slot in the window, not by the row: when the window moves, the
    // drawn rows are patched in place (their texts change) instead of being torn
    // down and built again, which is most of the cost of a scroll frame.
    const out: DrawnRow[] = [];
    const list = rows.value;
    const { start, end } = win.value;
    for (let i = start; i < end; i++) out.push({ index: i, slot: i - start, row: (list[i] ?? {}) as Row });
    return out;
  });

  function attach(el: HTMLElement | null) {
    if (resizer) resizer.disconnect();
    resizer = null;
    if (!el) return;
    el.addEventListener('scroll', onScroll, { passive: true });
    if (typeof ResizeObserver !== 'undefined') {
      resizer = new ResizeObserver(measure);
      resizer.observe(el);
    }
    measure();
  }

  watch(scroller, (el, old) => {
    old?.removeEventListener('scroll', onScroll);
    attach(el);
  });

  /** Back to the top (a new result starts there), the first frame drawing the rows in view alone. */
  function toTop() {
    scrollTop.value = 0;
    if (scroller.value) scroller.value.scrollTop = 0;
    narrowForAFrame();
  }

  onMounted(() => attach(scroller.value));
  onBeforeUnmount(() => {
    if (frame) cancelAnimationFrame(frame);
    if (widening) cancelAnimationFrame(widening);
    resizer?.disconnect();
    scroller.value?.removeEventListener('scroll', onScroll);
  });

  return { scroller, win, drawn, toTop };
}
