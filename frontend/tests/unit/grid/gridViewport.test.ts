// How high the grid takes its view to be, and so how many rows its first frame
// draws: only from resize observations (which the browser makes after its own
// layout), never by reading a height while the rows are being drawn, which
// lays the page out there and then. Before the scroller has been observed, the
// height the grid's own box was last seen at stands in for it.
import { mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h, nextTick } from 'vue';
import DataGrid from '@/components/DataGrid.vue';
import { useQueryStore } from '@/stores/query';
import { useTabsStore } from '@/stores/tabs';
import { entryOf, people } from './gridFixtures';
import type { QueryRunState as RunEntry } from '@/stores/query';

vi.mock('@/stores/query', () => import('./fakeQueryStore'));
vi.mock('@/editor/monaco', () => import('./fakeMonaco'));

/** A ResizeObserver whose observations the test makes. */
class FakeResizeObserver {
  static all: FakeResizeObserver[] = [];
  readonly targets: Element[] = [];
  constructor(private readonly callback: ResizeObserverCallback) {
    FakeResizeObserver.all.push(this);
  }
  observe(el: Element) {
    this.targets.push(el);
  }
  unobserve() {}
  disconnect() {
    this.targets.length = 0;
  }
  /** Reports `height` for `el` to every observer watching it. */
  static report(el: Element, height: number) {
    for (const o of FakeResizeObserver.all) {
      if (o.targets.includes(el)) {
        o.callback([{ target: el, contentRect: { height } } as unknown as ResizeObserverEntry], o as unknown as ResizeObserver);
      }
    }
  }
}

let wrapper: VueWrapper | null = null;
let heightReads: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  setActivePinia(createPinia());
  FakeResizeObserver.all = [];
  vi.stubGlobal('ResizeObserver', FakeResizeObserver);
  heightReads = vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get');
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function mountGrid(entry: unknown) {
  useTabsStore().tabs.push({ id: 't1', title: 'Query', type: 'sql_query', connectionId: 'c1' });
  const q = useQueryStore();
  (q.queryResults as Record<string, unknown>).t1 = entry;
  const Host = defineComponent(() => () => {
    const e = q.queryResults.t1 as RunEntry | undefined;
    return h(DataGrid, { tabId: 't1', result: e?.results?.[0] ?? null, loading: !!e?.loading });
  });
  wrapper = mount(Host, { attachTo: document.body });
  return {
    grid: () => wrapper!.find('[data-test="data-grid"]').element,
    scroller: () => wrapper!.find('[data-test="grid-scroll"]').element,
    rows: () => wrapper!.findAll('tr.grid-row').length,
    show: async (count: number) => {
      (q.queryResults as Record<string, unknown>).t1 = entryOf(people(count));
      await nextTick();
    },
  };
}

describe('the view height of the grid', () => {
  it('a result after "Loading..." first draws as many rows as the grid box was high, and reads no height', async () => {
    const g = mountGrid({ loading: true, results: [], error: null, messages: [] });
    // 290 pixels: the rows of 11.2 row heights, so 12 rows are (partly) in view.
    FakeResizeObserver.report(g.grid(), 290);
    await g.show(100000);
    expect(g.rows()).toBe(12);
    // The scroller, once observed, is the view: 156 pixels hold 6 rows.
    FakeResizeObserver.report(g.scroller(), 156);
    await nextTick();
    expect(g.rows()).toBe(6);
    expect(heightReads).not.toHaveBeenCalled();
  });

  it.each<[string, number[], number]>([
    ['a grid box never seen: the default 600 pixels', [], 24],
    ['a box seen as 0 (hidden) keeps the last height', [390, 0], 15],
  ])('%s', async (_what, heights, drawn) => {
    const g = mountGrid({ loading: true, results: [], error: null, messages: [] });
    for (const px of heights) FakeResizeObserver.report(g.grid(), px);
    await g.show(100000);
    expect(g.rows()).toBe(drawn);
  });

  it('the grid box does not override the scroller once there is one', async () => {
    const g = mountGrid(entryOf(people(100000)));
    FakeResizeObserver.report(g.scroller(), 260);
    await nextTick();
    expect(g.rows()).toBe(10);
    FakeResizeObserver.report(g.grid(), 520);
    await nextTick();
    expect(g.rows()).toBe(10);
  });
});
