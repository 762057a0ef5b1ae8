// The bare name inside the name the object tree gives a routine: what its
// CREATE text declares and what a call writes.
import { describe, expect, it } from 'vitest';
import { routineBareName } from '@/utils/routineName';

describe('routineBareName', () => {
  it.each([
    ['f', 'f'],
    ['f(integer)', 'f'],
    ['f()', 'f'],
    ['f(text,public.mood[])', 'f'],
    ['"My Func"(integer)', 'My Func'],
    ['"My ""Func"""(text)', 'My "Func"'],
    // a bare name holding "(" comes quoted, with its own argument list
    ['"f(integer)"()', 'f(integer)'],
    ['My Func', 'My Func'],
    ['"unclosed(x)', '"unclosed(x)'],
    ['"q"x(y)', '"q"x(y)'],
    ['(x)', '(x)'],
    ['', ''],
  ])('%j → %j', (name, bare) => {
    expect(routineBareName(name)).toBe(bare);
  });
});
