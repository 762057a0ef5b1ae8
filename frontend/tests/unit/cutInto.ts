/** `whole` (a text or bytes) cut into parts of the given sizes, taken in turn. */
export function cutInto<T extends { length: number; slice(start: number, end: number): T }>(whole: T, sizes: number[]): T[] {
  const out: T[] = [];
  for (let at = 0, i = 0; at < whole.length; i++) {
    const size = sizes[i % sizes.length];
    out.push(whole.slice(at, at + size));
    at += size;
  }
  return out;
}
