// Identifiers made by the front end.

/**
 * A new saved-connection id. It must never collide with a saved one: saving a
 * record with an existing id overwrites that connection. crypto.randomUUID gives
 * 122 random bits; where it is missing (an old webview) getRandomValues does.
 */
export function newConnectionId(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  const bytes = new Uint8Array(16);
  c.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/**
 * A short random base-36 text: the digits after "0." of a random fraction, at
 * most seven. Used for toast ids and for the strip's new query tabs, where a
 * repeat only re-activates a tab; it has no "-", so it can never take the form of
 * the other tab-id patterns.
 */
export function shortRandomId(): string {
  let id = '';
  while (id === '') id = Math.random().toString(36).substring(2, 9);
  return id;
}
