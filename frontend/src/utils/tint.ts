// The tint of a connection's group in the tab strip: a hue hashed from the
// connection id, so one connection always has the same colour.

export function connectionHue(id: string): number {
  let h = 0;
  for (let i = 0; i < id.length; i++) {
    // s is h as a signed 32-bit integer shifted left by 5 within 32 bits; h itself
    // is not wrapped and may leave the 32-bit range.
    const s = (h | 0) << 5;
    h = id.charCodeAt(i) + (s - h);
  }
  return Math.abs(h) % 360;
}

export function connectionTint(id: string | null | undefined): string {
  if (!id) return 'transparent';
  return `hsla(${connectionHue(id)}, 70%, 50%, 0.15)`;
}
