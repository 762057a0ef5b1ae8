// Reads which object a CREATE statement makes: its kind (procedure, function or
// view) and its name, from the head of the text the user edits.
//
// The routine and view editors send the edited text unchanged; the driver drops
// or replaces the object named in the save record and then runs the text. For a
// new routine or view, and for a text that renames the object, that record name
// has to come from the text itself: an empty name makes the driver refuse the
// save, and a stale one would have it drop one object and create another. Only
// the head of the statement is read (comments, options such as DEFINER=... and
// ALGORITHM=..., IF NOT EXISTS); the body is never parsed.

export type DeclaredKind = 'PROCEDURE' | 'FUNCTION' | 'VIEW';

export interface DeclaredObject {
  kind: DeclaredKind;
  name: string;
  /** The database part of a qualified name (db.name), when written. */
  database?: string;
}

type Token = { t: 'word'; v: string } | { t: 'ident'; v: string } | { t: 'string'; v: string } | { t: 'punct'; v: string };

const QUOTES: Record<string, string> = { '`': '`', '"': '"', '[': ']' };

/** Lexes the head of a statement, skipping white space and comments; stops after `limit` tokens. */
function lex(text: string, limit: number): Token[] {
  const out: Token[] = [];
  let i = 0;
  const n = text.length;
  while (i < n && out.length < limit) {
    const c = text[i];
    if (/\s/.test(c)) {
      i++;
    } else if (c === '-' && text[i + 1] === '-') {
      const end = text.indexOf('\n', i);
      i = end < 0 ? n : end + 1;
    } else if (c === '#') {
      const end = text.indexOf('\n', i);
      i = end < 0 ? n : end + 1;
    } else if (c === '/' && text[i + 1] === '*') {
      const end = text.indexOf('*/', i + 2);
      i = end < 0 ? n : end + 2;
    } else if (c in QUOTES || c === "'") {
      const close = c === "'" ? "'" : QUOTES[c];
      let v = '';
      i++;
      while (i < n) {
        if (text[i] === close) {
          // A doubled closing quote stands for itself inside the name.
          if (text[i + 1] === close && close !== ']') {
            v += close;
            i += 2;
            continue;
          }
          i++;
          break;
        }
        if (c === "'" && text[i] === '\\' && i + 1 < n) {
          v += text[i + 1];
          i += 2;
          continue;
        }
        v += text[i++];
      }
      out.push(c === "'" ? { t: 'string', v } : { t: 'ident', v });
    } else if (/[\p{L}\p{N}_$]/u.test(c)) {
      let j = i + 1;
      while (j < n && /[\p{L}\p{N}_$]/u.test(text[j])) j++;
      out.push({ t: 'word', v: text.slice(i, j) });
      i = j;
    } else {
      out.push({ t: 'punct', v: c });
      i++;
    }
  }
  return out;
}

function isWord(tok: Token | undefined, ...words: string[]): boolean {
  return !!tok && tok.t === 'word' && words.includes(tok.v.toUpperCase());
}

/**
 * The kind and name that a CREATE statement declares, or null when the text does
 * not start with CREATE [options] PROCEDURE | FUNCTION | VIEW followed by a name.
 */
export function declaredObject(text: string): DeclaredObject | null {
  const toks = lex(text, 64);
  let p = 0;
  if (!isWord(toks[p], 'CREATE')) return null;
  p++;
  for (;;) {
    const tok = toks[p];
    if (!tok) return null;
    if (isWord(tok, 'OR') && isWord(toks[p + 1], 'REPLACE')) {
      p += 2;
    } else if (isWord(tok, 'ALGORITHM', 'DEFINER') && toks[p + 1]?.v === '=') {
      // ALGORITHM=MERGE, DEFINER=`u`@`h`, DEFINER='u'@'%', DEFINER=CURRENT_USER()
      p += 3;
      if (toks[p]?.v === '@') p += 2;
      if (toks[p]?.v === '(' && toks[p + 1]?.v === ')') p += 2;
    } else if (isWord(tok, 'SQL') && isWord(toks[p + 1], 'SECURITY')) {
      p += 3;
    } else if (isWord(tok, 'AGGREGATE', 'TEMP', 'TEMPORARY')) {
      p++;
    } else {
      break;
    }
  }
  const kindTok = toks[p];
  if (!isWord(kindTok, 'PROCEDURE', 'FUNCTION', 'VIEW')) return null;
  const kind = kindTok!.v.toUpperCase() as DeclaredKind;
  p++;
  if (isWord(toks[p], 'IF') && isWord(toks[p + 1], 'NOT') && isWord(toks[p + 2], 'EXISTS')) p += 3;
  const nameOf = (tok: Token | undefined) => (tok && (tok.t === 'word' || tok.t === 'ident') ? tok.v : null);
  const first = nameOf(toks[p]);
  if (first === null || first === '') return null;
  if (toks[p + 1]?.v === '.') {
    const second = nameOf(toks[p + 2]);
    if (second === null || second === '') return null;
    return { kind, name: second, database: first };
  }
  return { kind, name: first };
}
