// Reads the context that the import and export windows carry in the query
// part of their address. Every value arrives percent-encoded on its own; a
// list (the export's `sourceTables`) is encoded name by name and joined with
// ",", so it is split before it is decoded and a name keeps its commas.

/** The raw (still encoded) values of a query text such as `?a=1&b=x%20y`. */
function rawParams(search: string): Map<string, string> {
  const out = new Map<string, string>();
  const text = search.startsWith('?') ? search.slice(1) : search;
  for (const part of text.split('&')) {
    if (!part) continue;
    const eq = part.indexOf('=');
    const key = eq < 0 ? part : part.slice(0, eq);
    if (!out.has(key)) out.set(key, eq < 0 ? '' : part.slice(eq + 1));
  }
  return out;
}

function decode(raw: string): string {
  try {
    return decodeURIComponent(raw);
  } catch {
    // A malformed escape is kept as it came rather than losing the value.
    return raw;
  }
}

/** The parameters of a window address. */
export class WindowQuery {
  private readonly raw: Map<string, string>;

  constructor(search: string) {
    this.raw = rawParams(search);
  }

  /** The decoded value of `key`, or undefined when the address lacks it. */
  text(key: string): string | undefined {
    const v = this.raw.get(key);
    return v === undefined ? undefined : decode(v);
  }

  /** The decoded value, or null when it is absent or empty. */
  optional(key: string): string | null {
    const v = this.text(key);
    return v ? v : null;
  }

  /** A list of names encoded one by one and joined with ","; empty without it. */
  list(key: string): string[] {
    const v = this.raw.get(key);
    if (v === undefined || v === '') return [];
    return v.split(',').map(decode);
  }
}

/** The parameters of this page's own address. */
export function pageQuery(): WindowQuery {
  return new WindowQuery(typeof window === 'undefined' ? '' : window.location.search);
}
