// Escaping of text that goes into markup. Confirmation messages are shown as
// HTML; every name that comes from a database (a table, a column) passes through
// escapeHtml first, so a table named <img src=x onerror=...> shows as that text.
//
// `Markup` is a string that only this module makes: escaped text, or a template
// whose fixed parts the program wrote and whose inserted parts are Markup
// themselves. Whatever shows markup (the confirmation dialog) takes `Markup`, so
// a message built from a raw name does not compile.

declare const MARKUP: unique symbol;

/** A fragment of HTML that is safe to show: made only by the helpers below. */
export type Markup = string & { readonly [MARKUP]: true };

const ESCAPES: Record<string, string> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
};

/** The empty fragment. */
export const NO_MARKUP = '' as Markup;

/** Any value as text, with the markup characters escaped. */
export function escapeHtml(text: unknown): Markup {
  return String(text ?? '').replace(/[&<>"']/g, (c) => ESCAPES[c]) as Markup;
}

/**
 * Markup from a template written in the program: the fixed parts are taken as
 * they stand, each inserted part must already be Markup (or a number).
 * `html\`Drop ${escapeHtml(name)}?\``
 */
export function html(strings: TemplateStringsArray, ...parts: (Markup | number)[]): Markup {
  let out = strings[0];
  parts.forEach((part, i) => {
    out += String(part) + strings[i + 1];
  });
  return out as Markup;
}

/** Markup fragments joined by a separator, which is escaped. */
export function joinMarkup(parts: readonly Markup[], separator: string): Markup {
  return parts.join(escapeHtml(separator)) as Markup;
}

/** A database name highlighted in a confirmation message, escaped. */
export function confirmName(name: string): Markup {
  return html`<strong class="confirm-name">${escapeHtml(name)}</strong>`;
}

/** A confirmation about one named thing: plain text, the highlighted name in double quotes, plain text. */
export function namedMessage(before: string, name: string, after: string): Markup {
  return html`${escapeHtml(before)}"${confirmName(name)}"${escapeHtml(after)}`;
}
