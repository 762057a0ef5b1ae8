// Bounded fuzzing of the statement splitter: texts made of the pieces that
// steer it (quotes, comments, dollar tags, BEGIN/END, DELIMITER lines) from
// a fixed seed, so every run tries the same texts. For every kind of
// connection each text must split into pieces that are the text's own
// characters at their offsets, in order, trimmed and not empty; and a text
// with no quoting, comment or block in it splits exactly at its ";".
import { describe, expect, it } from 'vitest';
import { splitStatements, splitStatementsWithRanges } from '@/utils/sqlSplit';

const DIALECTS = [undefined, null, 'mySQL', 'postgreSQL', 'sqlServer', 'sqlite', 'oracle', 'mongoDB', 'other'] as const;
const STEERING = [
  ...['SELECT', 'x', '1', 'é', ' ', '\t', '\n', '\r\n', ';', ';', ';', "'", "''", '"', '`', '[', ']', '\\'],
  ...['--', '-- ', '#', '/*', '*/', '/*!', '/*+', '$$', '$tag$', '$1', "E'", 'BEGIN', 'END', 'CASE', 'IF', 'LOOP'],
  ...['ATOMIC', 'CREATE', 'TRIGGER', 'PROCEDURE', 'FUNCTION', 'EVENT', 'DELIMITER', '//', '\nDELIMITER //\n'],
];
const PLAIN = ['SELECT', 'x', '1', 'é', ' ', '\t', '\n', '\r\n', ';', '=', ',', '(', ')'];
const TEXTS = 1500;

// mulberry32: a small generator whose every run from one seed is the same.
function generator(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function texts(seed: number, alphabet: readonly string[], count: number): string[] {
  const next = generator(seed);
  const out: string[] = [];
  for (let i = 0; i < count; i++) {
    let text = '';
    const length = Math.floor(next() * 40);
    for (let k = 0; k < length; k++) text += alphabet[Math.floor(next() * alphabet.length)];
    out.push(text);
  }
  return out;
}

const isBlank = (c: string) => c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f' || c === '\v';

describe('statement splitter, fuzzed', () => {
  it.each(DIALECTS.map((d) => [String(d), d] as const))('pieces of any text are its own, in order (%s)', (_name, dialect) => {
    for (const text of texts(20261215, STEERING, TEXTS)) {
      const pieces = splitStatementsWithRanges(text, dialect);
      let end = 0;
      for (const p of pieces) {
        const own =
          p.start >= end &&
          p.end > p.start &&
          p.end <= text.length &&
          text.slice(p.start, p.end) === p.text &&
          !isBlank(p.text[0]) &&
          !isBlank(p.text[p.text.length - 1]);
        if (!own) expect.fail(`a piece that is not the text's own: ${JSON.stringify({ text, dialect, piece: p })}`);
        end = p.end;
      }
      const parts = splitStatements(text, dialect);
      if (parts.length !== pieces.length || parts.some((t, i) => t !== pieces[i].text))
        expect(parts, JSON.stringify({ text, dialect })).toEqual(pieces.map((p) => p.text));
    }
  });

  it.each(DIALECTS.map((d) => [String(d), d] as const))('a text with nothing quoted splits at its ";" (%s)', (_name, dialect) => {
    for (const text of texts(7, PLAIN, TEXTS)) {
      const expected = text
        .split(';')
        .map((s) => s.replace(/^[ \t\r\n]+|[ \t\r\n]+$/g, ''))
        .filter((s) => s !== '');
      const got = splitStatements(text, dialect);
      if (JSON.stringify(got) !== JSON.stringify(expected)) expect(got, JSON.stringify({ text, dialect })).toEqual(expected);
    }
  });
});
