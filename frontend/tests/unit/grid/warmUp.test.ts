// The table view and grid drawn out of sight once after the main window's
// start: they wait for the page to be idle, are drawn in the application's
// context under a hidden box that takes no input, run no query, and leave
// nothing behind a frame later.
import { createPinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createApp } from 'vue';
import { warmUpGrid } from '@/components/grid/warmUp';
import { useQueryStore } from '@/stores/query';
import { useTabsStore } from '@/stores/tabs';
import { resetSpies, spies } from './fakeQueryStore';

vi.mock('@/stores/query', () => import('./fakeQueryStore'));
vi.mock('@/editor/monaco', () => import('./fakeMonaco'));

beforeEach(() => resetSpies());
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

describe('the warm-up table view and grid', () => {
  it('is drawn when the page is idle, hidden and inert, and gone after the next frame with nothing changed', async () => {
    const idle: (() => void)[] = [];
    vi.stubGlobal('requestIdleCallback', (fn: () => void) => idle.push(fn));
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb));
    const pinia = createPinia();
    const root = document.createElement('div');
    document.body.append(root);
    const app = createApp({ render: () => null }).use(pinia);
    app.mount(root);
    const before = document.body.innerHTML;

    const done = warmUpGrid(app);
    expect(document.body.innerHTML).toBe(before);
    idle.shift()!();
    const box = document.body.lastElementChild as HTMLElement;
    expect(box).not.toBe(root);
    expect(box.getAttribute('aria-hidden')).toBe('true');
    expect(box.inert).toBe(true);
    expect(box.style.visibility).toBe('hidden');
    expect(box.querySelector('[data-test="table-toolbar"]')).not.toBeNull();
    expect(box.querySelectorAll('tr.grid-row')).toHaveLength(3);
    expect(box.querySelector('[data-test="row-count"]')?.textContent).toContain('3 rows');

    for (const cb of frames.splice(0)) cb(performance.now());
    await done;
    expect(document.body.innerHTML).toBe(before);
    // It ran in the app's stores, changed none of them and ran nothing.
    expect(useTabsStore(pinia).tabs).toEqual([]);
    expect(useQueryStore(pinia).queryResults).toEqual({});
    expect(spies.executeQueryInTab).not.toHaveBeenCalled();
    app.unmount();
  });
});
