// Statement templates for a table (SELECT, INSERT, UPDATE, DELETE), opened in a
// new query tab. The table's columns and key come from get_table_definition;
// every name is quoted for the connection's dialect. A MongoDB collection's
// read template is its query text: the name and an empty JSON filter.

import { call } from '@/commands';
import { errorText } from '@/bridge';
import { engineOf } from '@/engines';
import { useTabsStore } from '../tabs';
import { useUiStore } from '../ui';
import type { QueryContext, TemplateKind } from './state';

export function createTemplates(ctx: QueryContext) {
  /**
   * Opens a new query tab with a statement template for a table. `sessionKey`
   * names the tab it is asked from, whose session reads the table (a temporary
   * table is only seen there); the sidebar asks without one.
   */
  async function generateTableQuery(
    connectionId: string,
    table: string,
    kind: TemplateKind,
    catalog?: string | null,
    schema?: string | null,
    sessionKey?: string,
  ) {
    if (engineOf(ctx.connectionOf(connectionId)?.dbType).documents) {
      if (kind !== 'SELECT') {
        useUiStore().showToast(`${kind} templates are not supported for MongoDB: edit documents in the grid`, 'error');
        return;
      }
      openTemplate(connectionId, table, kind, catalog, schema, `${table} {}`);
      return;
    }
    try {
      const def = await call('get_table_definition', {
        id: connectionId,
        tableName: table,
        catalog: catalog ?? null,
        schema: schema ?? null,
        ...(sessionKey ? { sessionKey } : {}),
      });
      const target = ctx.getQualifiedName(connectionId, table, catalog, schema);
      const columns = def?.columns ?? [];
      const pks = columns.filter((c) => c.isPrimaryKey);
      const cond = pks.length ? pks.map((c) => `${ctx.quoteIdentifier(connectionId, c.name)} = ?`).join(' AND ') : 'id = ?';
      const cols = columns.map((c) => ctx.quoteIdentifier(connectionId, c.name));
      const text =
        kind === 'SELECT'
          ? `SELECT * FROM ${target} \nWHERE ${cond};`
          : kind === 'INSERT'
            ? `INSERT INTO ${target} (${cols.join(', ')}) \nVALUES (${cols.map(() => '?').join(', ')});`
            : kind === 'UPDATE'
              ? `UPDATE ${target} \nSET \nWHERE ${cond};`
              : `DELETE FROM ${target} \nWHERE ${cond};`;
      openTemplate(connectionId, table, kind, catalog, schema, text);
    } catch (err) {
      useUiStore().showToast(`Failed to generate query: ${errorText(err)}`, 'error');
    }
  }

  function openTemplate(
    connectionId: string,
    table: string,
    kind: TemplateKind,
    catalog: string | null | undefined,
    schema: string | null | undefined,
    text: string,
  ) {
    useTabsStore().addTab({
      id: `query-${connectionId}-${Date.now()}`,
      title: `${kind}: ${table}`,
      type: 'sql_query',
      connectionId,
      database: catalog ?? undefined,
      schema: schema ?? undefined,
      content: text,
      isDirty: false,
    });
  }

  return { generateTableQuery };
}
