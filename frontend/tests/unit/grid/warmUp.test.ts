// The table view and grid drawn out of sight once after the main window's
// start: they wait for the page to be idle, are drawn in the application's
// context under a hidden box that takes no input, run no query, and leave
// nothing behind a frame later. The boxes come and go on the stage that the
// main window's start put into the page (a contained box of its own): the
// body itself does not change, which would have the whole window painted again.
import { createPinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createApp, defineComponent } from 'vue';
import { warmUpGrid } from '@/components/grid/warmUp';
import { WARM_UP_STAGE_ID, warmUpStage } from '@/components/grid/warmUpStage';
import { useQueryStore } from '@/stores/query';
import { useTabsStore } from '@/stores/tabs';
import { resetSpies, spies } from './fakeQueryStore';

vi.mock('@/stores/query', () => import('./fakeQueryStore'));
vi.mock('@/editor/monaco', () => import('./fakeMonaco'));

beforeEach(() => resetSpies());
/** The application the warm-up draws in: nothing of its own on screen. */
const Empty = defineComponent({ render: () => null });

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

describe('the warm-up table view and grid', () => {
  it('draws the table view, then the grid, each when the page is idle, hidden and inert, gone a frame later, nothing changed', async () => {
    const idle: (() => void)[] = [];
    vi.stubGlobal('requestIdleCallback', (fn: () => void) => idle.push(fn));
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb));
    const pinia = createPinia();
    const root = document.createElement('div');
    document.body.append(root);
    const app = createApp(Empty).use(pinia);
    app.mount(root);
    const stage = warmUpStage();
    const before = document.body.innerHTML;
    const bodyElements = () => [...document.body.children];

    const done = warmUpGrid(app);
    const box = async () => {
      await vi.waitFor(() => expect(idle).toHaveLength(1));
      expect(document.body.innerHTML).toBe(before);
      idle.shift()!();
      await vi.waitFor(() => expect(stage.children).toHaveLength(1));
      expect(bodyElements()).toEqual([root, stage]);
      const el = stage.firstElementChild as HTMLElement;
      expect(el.getAttribute('aria-hidden')).toBe('true');
      expect(el.inert).toBe(true);
      expect(el.style.visibility).toBe('hidden');
      return el;
    };
    // First the table view for no tab, alone.
    const view = await box();
    expect(view.querySelector('[data-test="table-toolbar"]')).not.toBeNull();
    expect(view.querySelectorAll('tr.grid-row')).toHaveLength(0);
    for (const cb of frames.splice(0)) cb(performance.now());
    // Then, in an idle moment of its own, the grid with rows.
    const grid = await box();
    expect(grid.querySelectorAll('tr.grid-row')).toHaveLength(3);
    expect(grid.querySelector('[data-test="row-count"]')?.textContent).toContain('3 rows');

    for (const cb of frames.splice(0)) cb(performance.now());
    await done;
    expect(document.body.innerHTML).toBe(before);
    expect(stage.children).toHaveLength(0);
    // It ran in the app's stores, changed none of them and ran nothing.
    expect(useTabsStore(pinia).tabs).toEqual([]);
    expect(useQueryStore(pinia).queryResults).toEqual({});
    expect(spies.executeQueryInTab).not.toHaveBeenCalled();
    app.unmount();
  });

  it('where the page cannot tell idle moments, starts after frames in a row came on time, the grid right after the table view', async () => {
    vi.stubGlobal('requestIdleCallback', undefined);
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb));
    const app = createApp(Empty).use(createPinia());
    app.mount(document.createElement('div'));
    const stage = warmUpStage();
    const done = warmUpGrid(app);
    const frameAt = async (time: number) => {
      await vi.waitFor(() => expect(frames.length).toBeGreaterThan(0));
      for (const cb of frames.splice(0)) cb(time);
    };
    // A late frame (the window still busy) starts the count again.
    for (const time of [0, 16, 33, 80, 96, 112, 128, 144, 160]) await frameAt(time);
    await new Promise((r) => setTimeout(r, 0));
    expect(stage.children).toHaveLength(0);
    await frameAt(176);
    await vi.waitFor(() => expect(stage.children).toHaveLength(1));
    expect(stage.querySelector('[data-test="table-toolbar"]')).not.toBeNull();
    await frameAt(192);
    await vi.waitFor(() => expect(stage.querySelectorAll('tr.grid-row')).toHaveLength(3));
    await frameAt(208);
    await done;
    expect(stage.children).toHaveLength(0);
    expect([...document.body.children]).toEqual([stage]);
    app.unmount();
  });

  it('draws on one contained stage out of sight, made once where the page has none', async () => {
    const idle: (() => void)[] = [];
    vi.stubGlobal('requestIdleCallback', (fn: () => void) => idle.push(fn));
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 0);
    const app = createApp(Empty).use(createPinia());
    app.mount(document.createElement('div'));
    void warmUpGrid(app);
    await vi.waitFor(() => expect(idle).toHaveLength(1));
    idle.shift()!();
    await vi.waitFor(() => expect(document.getElementById(WARM_UP_STAGE_ID)?.children).toHaveLength(1));
    const stage = document.getElementById(WARM_UP_STAGE_ID)!;
    expect(warmUpStage()).toBe(stage);
    expect(document.querySelectorAll(`#${WARM_UP_STAGE_ID}`)).toHaveLength(1);
    expect(stage.style.contain).toBe('strict');
    expect(stage.style.position).toBe('fixed');
    expect(stage.style.visibility).toBe('hidden');
    expect(stage.inert).toBe(true);
    expect(stage.getAttribute('aria-hidden')).toBe('true');
    app.unmount();
  });

  it('draws nothing once a table is open', async () => {
    const idle: (() => void)[] = [];
    vi.stubGlobal('requestIdleCallback', (fn: () => void) => idle.push(fn));
    const app = createApp(Empty).use(createPinia());
    app.mount(document.createElement('div'));
    const open = document.createElement('div');
    open.dataset.test = 'table-view';
    document.body.append(open);
    const done = warmUpGrid(app);
    await vi.waitFor(() => expect(idle).toHaveLength(1));
    idle.shift()!();
    await done;
    expect(document.body.children).toHaveLength(1);
    expect(idle).toHaveLength(0);
    app.unmount();
  });
});
