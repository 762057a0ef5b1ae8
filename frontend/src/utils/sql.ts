// Identifier quoting for statements built from names (empty, truncate, drop).
// The quote of the connection's dialect wraps the name and a closing quote inside
// it is doubled, so a name can never end the identifier early.

import { engineOf } from '@/engines';
import type { DbType } from '@/types';

export function quoteIdentifierFor(dbType: DbType | null | undefined, name: string): string {
  if (!name) return '';
  switch (engineOf(dbType).quote) {
    case 'backtick':
      return '`' + name.replace(/`/g, '``') + '`';
    case 'bracket':
      return '[' + name.replace(/]/g, ']]') + ']';
    case 'double':
      return '"' + name.replace(/"/g, '""') + '"';
  }
}

export function qualifiedNameFor(dbType: DbType | null | undefined, name: string, catalog?: string | null, schema?: string | null): string {
  const parts: string[] = [];
  if (catalog) parts.push(quoteIdentifierFor(dbType, catalog));
  if (schema) parts.push(quoteIdentifierFor(dbType, schema));
  parts.push(quoteIdentifierFor(dbType, name));
  return parts.join('.');
}
