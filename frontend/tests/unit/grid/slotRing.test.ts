// The ring of slots the grid's drawn rows are keyed by: which slot each row of
// a window takes after the windows before it.
import { describe, expect, it } from 'vitest';
import { SlotRing } from '@/components/grid/useVirtualRows';

const slots = (ring: SlotRing, start: number, end: number) => Array.from({ length: end - start }, (_, i) => ring.slotOf(start + i));

describe('SlotRing', () => {
  it.each<[string, [number, number, number][], number[]]>([
    ['a first window fills the slots in order', [[10, 14, 4]], [0, 1, 2, 3]],
    [
      'an overlapping window keeps the slots of the rows both hold',
      [
        [10, 14, 4],
        [12, 16, 4],
      ],
      [2, 3, 0, 1],
    ],
    [
      'a window moved up keeps them too',
      [
        [10, 14, 4],
        [8, 12, 4],
      ],
      [2, 3, 0, 1],
    ],
    [
      'a jump keeps every slot in its place',
      [
        [10, 14, 4],
        [12, 16, 4],
        [500, 504, 4],
      ],
      [2, 3, 0, 1],
    ],
    [
      'a narrower window inside the last keeps its rows in their slots',
      [
        [10, 14, 4],
        [11, 13, 4],
      ],
      [1, 2],
    ],
    [
      'a new ring size starts over',
      [
        [10, 14, 4],
        [12, 17, 5],
      ],
      [0, 1, 2, 3, 4],
    ],
    ['a window of more rows than the size (every row drawn) gives each its own slot', [[0, 7, 4]], [0, 1, 2, 3, 4, 5, 6]],
  ])('%s', (_n, windows, want) => {
    const ring = new SlotRing();
    for (const [start, end, size] of windows) ring.move(start, end, size);
    const [start, end] = windows[windows.length - 1];
    expect(slots(ring, start, end)).toEqual(want);
  });
});
