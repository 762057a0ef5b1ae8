// What a connection's catalog holds, read for the panels that show it without
// keeping it in a store (the SQL help panel's table definitions).

import { getTableDefinition, type ArgsOf } from '@/commands';
import type { TableDefinition } from '@/types';

/** The columns, keys and options of one table, as the server holds them. */
export function readTableDefinition(args: ArgsOf<'get_table_definition'>): Promise<TableDefinition> {
  return getTableDefinition(args);
}
