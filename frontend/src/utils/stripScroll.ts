// Horizontal scrolling of a strip of items (the tab strip): where to scroll so
// that an item is wholly in view, moving as little as possible.

/**
 * The scroll offset that shows an item wholly, from the item's left edge and
 * width and the strip's scroll offset and visible width (all in the strip's
 * content coordinates). An item already in view keeps the offset; one wider
 * than the strip shows its left edge.
 */
export function offsetShowing(itemLeft: number, itemWidth: number, scrollLeft: number, viewWidth: number): number {
  if (itemLeft < scrollLeft || itemWidth >= viewWidth) return Math.max(0, itemLeft);
  const right = itemLeft + itemWidth;
  if (right > scrollLeft + viewWidth) return right - viewWidth;
  return scrollLeft;
}
