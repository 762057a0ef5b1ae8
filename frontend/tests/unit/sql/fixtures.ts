// Small schema lists and a text model for the SQL completion and linter tests.

import type { DbObject } from '@/types';
import type { PositionLike, TextModelLike } from '@/sql/completion';

export function table(name: string, columns: string[], objectType = 'table'): DbObject {
  return { name, objectType, columns: columns.map((c) => ({ name: c, dataType: c === 'id' ? 'int' : 'varchar' })) };
}

/**
 * A text model over `text`, whose "|" marks the cursor (removed from the text).
 * Words are runs of letters, digits and underscores, as in the editor's SQL mode.
 */
export function modelAt(textWithCursor: string): { model: TextModelLike & { getValue(): string }; position: PositionLike } {
  const at = textWithCursor.indexOf('|');
  if (at < 0) throw new Error('no cursor in ' + textWithCursor);
  const text = textWithCursor.slice(0, at) + textWithCursor.slice(at + 1);
  const before = text.slice(0, at).split('\n');
  const position = { lineNumber: before.length, column: before[before.length - 1].length + 1 };
  const lines = text.split('\n');
  const model = {
    getValue: () => text,
    getLineContent: (n: number) => lines[n - 1] ?? '',
    getWordUntilPosition: (p: PositionLike) => {
      const prefix = lines[p.lineNumber - 1].slice(0, p.column - 1);
      const word = /\w*$/.exec(prefix)![0];
      return { word, startColumn: p.column - word.length, endColumn: p.column };
    },
  };
  return { model, position };
}
