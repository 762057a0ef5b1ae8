// Where the tab strip scrolls to show the active tab.
import { describe, expect, it } from 'vitest';
import { offsetShowing } from '@/utils/stripScroll';

describe('offsetShowing', () => {
  it.each<[string, number, number, number, number, number]>([
    ['an item in view keeps the offset', 300, 100, 200, 500, 200],
    ['an item cut on the right brings its right edge to the edge', 650, 100, 200, 500, 250],
    ['an item wholly right of the view', 2000, 150, 0, 500, 1650],
    ['an item cut on the left brings its left edge to the edge', 150, 100, 200, 500, 150],
    ['an item wider than the view shows its left edge', 900, 800, 0, 500, 900],
    ['the first item scrolls back to the start', 0, 100, 700, 500, 0],
  ])('%s', (_n, left, width, scrollLeft, view, out) => {
    expect(offsetShowing(left, width, scrollLeft, view)).toBe(out);
  });
});
