// The interface's font stack loses the named families the machine has none of
// (utils/fontStack.ts), and keeps every family that draws anything.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FONT_STACK_PROPERTY, measuredFonts, trimFontStack, trimmedStack } from '@/utils/fontStack';

const STACK = 'Inter, system-ui, sans-serif';

/**
 * Widths as a page measures them on a machine whose installed fonts are
 * `installed` (family -> width of the sample): a font-family list draws in its
 * first installed family. The generic families are always there.
 */
function machine(installed: Record<string, number>) {
  const fonts: Record<string, number> = { 'sans-serif': 500, monospace: 600, serif: 520, ...installed };
  return (fontFamily: string) => {
    for (const family of fontFamily.split(',').map((f) => f.trim())) {
      if (family in fonts) return fonts[family]!;
    }
    return 0;
  };
}

describe('the stack without the absent families', () => {
  // The stack, the fonts installed, the stack the page gets (null: unchanged).
  it.each([
    [STACK, {}, 'sans-serif'],
    [STACK, { Inter: 480 }, 'Inter, sans-serif'],
    [STACK, { 'system-ui': 510 }, 'system-ui, sans-serif'],
    [STACK, { Inter: 480, 'system-ui': 510 }, null],
    // A family with the metrics of one fallback is told apart by the other.
    [STACK, { Inter: 500 }, 'Inter, sans-serif'],
    [STACK, { Inter: 600 }, 'Inter, sans-serif'],
    // A monospace stack is measured against monospace and serif.
    ["'JetBrains Mono', monospace", {}, 'monospace'],
    ["'JetBrains Mono', monospace", { "'JetBrains Mono'": 600 }, null],
    // Nothing to leave out.
    ['sans-serif', {}, null],
    ['', {}, null],
  ])('%j with %j installed: %j', (stack, installed, expected) => {
    expect(trimmedStack(stack, machine(installed))).toBe(expected);
  });

  it('changes nothing when nothing can be measured or told apart', () => {
    expect(trimmedStack(STACK, () => 0)).toBeNull();
    expect(trimmedStack(STACK, () => 500)).toBeNull();
  });

  it('measures each fallback and each family against each fallback', () => {
    expect(measuredFonts(STACK)).toEqual([
      'sans-serif',
      'monospace',
      'Inter, sans-serif',
      'Inter, monospace',
      'system-ui, sans-serif',
      'system-ui, monospace',
    ]);
  });
});

describe('the page before the application mounts', () => {
  afterEach(() => {
    document.documentElement.style.removeProperty(FONT_STACK_PROPERTY);
    document.head.querySelectorAll('style').forEach((s) => s.remove());
  });

  function pageWithStack() {
    const style = document.createElement('style');
    style.textContent = `:root { ${FONT_STACK_PROPERTY}: ${STACK}; font-size: 16px; }`;
    document.head.append(style);
  }

  it('sets the stack without the families the page measures as absent, and leaves the body as it was', () => {
    pageWithStack();
    document.body.innerHTML = '<div id="app"></div>';
    const width = machine({ 'system-ui': 510 });
    const sizes: string[] = [];
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      sizes.push(getComputedStyle(this).fontSize);
      return { width: width(this.style.fontFamily) } as DOMRect;
    });
    trimFontStack();
    expect(document.documentElement.style.getPropertyValue(FONT_STACK_PROPERTY)).toBe('system-ui, sans-serif');
    // Measured in the page's size in pixels (monospace alone is smaller at "medium").
    expect(new Set(sizes)).toEqual(new Set(['16px']));
    expect(document.body.innerHTML).toBe('<div id="app"></div>');
  });

  it('sets nothing where the page cannot measure text (no layout)', () => {
    pageWithStack();
    trimFontStack();
    expect(document.documentElement.style.getPropertyValue(FONT_STACK_PROPERTY)).toBe('');
  });
});
