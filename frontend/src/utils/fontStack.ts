// The interface's font stack without the families this machine has none of.
//
// The stack (--font-sans, frame.css) names families before its generic one. A
// named family the machine lacks draws nothing, so the text looks the same
// without it, but WebKit pays a failed font lookup for it at every size and
// weight of text the page shows: two of the three lookups of each of the
// dozen text styles of the main window's first frame, where neither Inter nor
// a system-ui font is installed. Measured once before the application mounts,
// in the page's own text style (so the lookups it makes are ones the page
// would make anyway), the absent families are left out of the stack on
// <html>; where every family is there, nothing is set.

/** The custom property holding the interface's font stack. */
export const FONT_STACK_PROPERTY = '--font-sans';

/** Text measured in each font: wide and narrow letters, digits, capitals. */
const SAMPLE = 'The quick brown fox jumps over the lazy dog 0123456789 MWmwil';

/** The families of a CSS font-family list, as written (quotes kept). */
export function stackFamilies(stack: string): string[] {
  return stack
    .split(',')
    .map((f) => f.trim())
    .filter((f) => f !== '');
}

interface StackCheck {
  named: string[];
  generic: string;
  /** The fallbacks each named family is measured against. */
  fallbacks: [string, string];
}

function stackCheck(stack: string): StackCheck | null {
  const families = stackFamilies(stack);
  if (families.length < 2) return null;
  const generic = families[families.length - 1]!;
  return { named: families.slice(0, -1), generic, fallbacks: [generic, generic === 'monospace' ? 'serif' : 'monospace'] };
}

/** Every font-family value the check of `stack` measures text in. */
export function measuredFonts(stack: string): string[] {
  const check = stackCheck(stack);
  if (!check) return [];
  return [...check.fallbacks, ...check.named.flatMap((family) => check.fallbacks.map((fallback) => `${family}, ${fallback}`))];
}

/**
 * The stack without the named families that `width` measures as absent: a
 * family is there when text in it, falling back on the stack's generic family
 * or on monospace, measures differently from text in that fallback alone (two
 * fallbacks, since a family can share the metrics of one). Null when nothing
 * changes or nothing can be told apart (no layout, as in tests).
 */
export function trimmedStack(stack: string, width: (fontFamily: string) => number): string | null {
  const check = stackCheck(stack);
  if (!check) return null;
  const bare = check.fallbacks.map(width);
  if (!(bare[0]! > 0) || bare[0] === bare[1]) return null;
  const kept = check.named.filter((family) => check.fallbacks.some((fallback, i) => width(`${family}, ${fallback}`) !== bare[i]));
  return kept.length === check.named.length ? null : [...kept, check.generic].join(', ');
}

/**
 * Leaves the absent families out of the page's font stack (see above). Runs
 * one layout of a few hidden lines of text; call it before the application
 * mounts, so that no text is laid out with the whole stack first.
 */
export function trimFontStack(doc: Document = document) {
  const root = doc.documentElement;
  const rootStyle = getComputedStyle(root);
  const stack = rootStyle.getPropertyValue(FONT_STACK_PROPERTY);
  const fonts = measuredFonts(stack);
  if (fonts.length === 0 || !doc.body) return;
  const probe = doc.createElement('div');
  probe.setAttribute('aria-hidden', 'true');
  probe.style.cssText = 'position:absolute;left:-10000px;top:0;visibility:hidden;white-space:nowrap;pointer-events:none';
  // In pixels: a size left to the keyword "medium" is smaller in monospace alone.
  probe.style.fontSize = rootStyle.fontSize;
  const lines = fonts.map((fontFamily) => {
    const line = doc.createElement('span');
    line.style.cssText = 'display:block;width:max-content';
    line.style.fontFamily = fontFamily;
    line.textContent = SAMPLE;
    return line;
  });
  probe.append(...lines);
  doc.body.append(probe);
  // Every line is in before the first width is read: one layout for all.
  const widths = new Map(fonts.map((fontFamily, i) => [fontFamily, lines[i]!.getBoundingClientRect().width]));
  probe.remove();
  const trimmed = trimmedStack(stack, (fontFamily) => widths.get(fontFamily) ?? 0);
  if (trimmed) root.style.setProperty(FONT_STACK_PROPERTY, trimmed);
}
