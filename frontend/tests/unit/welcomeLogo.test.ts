// The welcome page's floating logo moves in whole pixels, held between its
// keyframes, so the page is drawn only when the logo has moved: each keyframe
// must be the moment an ease-in-out float of 10 px over 3 s each way reaches
// the next pixel (its position rounded), or the logo would not follow the path
// of the smooth float.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const source = readFileSync(join(__dirname, '../../src/components/Welcome.vue'), 'utf8');

/** The keyframes of `@keyframes float` as [percent, translateY px]. */
function keyframes(): [number, number][] {
  const block = /@keyframes float \{([\s\S]*?)\n\}/.exec(source)?.[1] ?? '';
  return [...block.matchAll(/([\d.]+)%\s*\{\s*transform:\s*translateY\((-?[\d.]+)(?:px)?\);\s*\}/g)].map((m) => [
    Number(m[1]),
    Number(m[2]),
  ]);
}

// CSS ease-in-out: cubic-bezier(0.42, 0, 0.58, 1); the eased progress at time share x.
function easeInOut(x: number): number {
  const axis = (p1: number, p2: number, s: number) => 3 * (1 - s) ** 2 * s * p1 + 3 * (1 - s) * s * s * p2 + s ** 3;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 60; i++) {
    const mid = (lo + hi) / 2;
    if (axis(0.42, 0.58, mid) < x) lo = mid;
    else hi = mid;
  }
  return axis(0, 1, (lo + hi) / 2);
}

/** The smooth float's position (px, upwards negative) at a percentage of the cycle. */
function smooth(percent: number): number {
  return percent <= 50 ? -10 * easeInOut(percent / 50) : -10 * (1 - easeInOut((percent - 50) / 50));
}

describe('the welcome logo float', () => {
  it('is held between keyframes and stands still when the user asks for reduced motion', () => {
    expect(source).toMatch(/animation: float 6s step-end infinite;/);
    expect(source).toMatch(/@media \(prefers-reduced-motion: reduce\) \{\s*\.welcome-logo-float \{\s*animation: none;/);
  });

  it('steps one pixel at the moment the smooth float reaches it', () => {
    const frames = keyframes();
    expect(frames[0]).toEqual([0, 0]);
    expect(frames.at(-1)![1]).toBe(0);
    expect(frames.length).toBe(21);
    for (let i = 1; i < frames.length; i++) {
      const [at, px] = frames[i];
      const [before, was] = frames[i - 1];
      expect(Math.abs(px - was), `keyframe ${at}%`).toBe(1);
      // Just before the step the smooth float still rounds to the held pixel,
      // just after it to the new one; and in between it never leaves the held one.
      expect(Math.round(smooth(at - 0.02)) + 0, `before ${at}%`).toBe(was);
      expect(Math.round(smooth(at + 0.02)) + 0, `after ${at}%`).toBe(px);
      for (let p = before + 0.05; p < at - 0.05; p += 0.05) expect(Math.round(smooth(p)) + 0, `at ${p}%`).toBe(was);
    }
  });
});
