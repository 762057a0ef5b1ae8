// Escaping of text that goes into markup. Confirmation messages are shown as
// HTML; every name that comes from a database (a table, a column) passes through
// escapeHtml first, so a table named <img src=x onerror=...> shows as that text.

const ESCAPES: Record<string, string> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
};

export function escapeHtml(text: unknown): string {
  return String(text ?? '').replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

/** A database name highlighted in a confirmation message, escaped. */
export function confirmName(name: string): string {
  return `<strong class="confirm-name">${escapeHtml(name)}</strong>`;
}
