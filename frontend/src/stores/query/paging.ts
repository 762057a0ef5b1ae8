// Paging of a table data tab: the statement of its current page (in the order
// of its key where the server keeps none), counting its
// rows into its pagination, and moving between pages. A page asked for while
// the tab runs is kept and run once the current run ends.

import { call } from '@/commands';
import type { CellValue, Tab } from '@/types';
import { pageOrderOf, pageStatement, pagesNeedOrder } from '@/utils/pageStatement';
import { LOG, PAGE_SIZE, type QueryContext } from './state';

export function createPaging(ctx: QueryContext, run: (tabId: string) => Promise<void>) {
  /** The page statement of a table data tab, its rows ordered by `order` (see pageStatement). */
  function pageQuery(tab: Tab, table: string, database: string | null, schema: string | null, order: readonly string[] = []): string {
    const pg = tab.pagination ?? { page: 1, pageSize: PAGE_SIZE };
    const size = pg.pageSize;
    const offset = (Math.max(1, pg.page) - 1) * size;
    const target = ctx.getQualifiedName(tab.connectionId, table, database, schema);
    return pageStatement(ctx.connectionOf(tab.connectionId)?.dbType, target, order, size, offset);
  }

  /**
   * The columns a table data tab's pages are ordered by, read from the table's
   * definition on a dialect whose server keeps no order of its own; none
   * elsewhere. A definition that cannot be read leaves the pages unordered
   * (the page statement then reports what is wrong with the table).
   */
  async function pageOrder(tab: Tab, table: string, database: string | null, schema: string | null): Promise<string[]> {
    const dbType = ctx.connectionOf(tab.connectionId)?.dbType;
    if (!pagesNeedOrder(dbType)) return [];
    try {
      const definition = await call('get_table_definition', {
        id: tab.connectionId,
        tableName: table,
        catalog: database,
        schema,
        sessionKey: tab.id,
      });
      return pageOrderOf(dbType, definition?.columns ?? []);
    } catch (err) {
      console.error(LOG, 'Failed to read the page order:', err);
      return [];
    }
  }

  /** Counts the rows of a table data tab's table into its pagination; failures are only logged. */
  async function fetchTotalRows(tabId: string): Promise<void> {
    const tab = ctx.findTab(tabId);
    const table = tab?.metadata?.tableName;
    if (!tab || tab.type !== 'table_data' || !table) return;
    const { database, schema } = ctx.effectiveContext(tab);
    try {
      const answer = await call('execute_query', {
        id: tab.connectionId,
        query: `SELECT COUNT(*) as total FROM ${ctx.getQualifiedName(tab.connectionId, table, database, schema)}`,
        tableName: null,
        database,
        schema,
        sessionKey: tabId,
      });
      let total = 0;
      const first = answer?.rows?.[0] as Record<string, CellValue> | undefined;
      if (first) {
        const raw = first.total ?? first.TOTAL ?? 0;
        const parsed = parseInt(String(raw), 10);
        total = Number.isFinite(parsed) ? parsed : 0;
      }
      tab.pagination = { ...(tab.pagination ?? { page: 1, pageSize: PAGE_SIZE }), total };
    } catch (err) {
      console.error(LOG, 'Failed to count rows:', err);
    }
  }

  async function changePage(tabId: string, page: number): Promise<void> {
    const tab = ctx.findTab(tabId);
    if (!tab) return;
    if (!tab.pagination) {
      if (tab.type !== 'table_data') return;
      tab.pagination = { page: 1, pageSize: PAGE_SIZE };
    }
    tab.pagination.page = Math.max(1, Math.floor(page) || 1);
    // A page asked for while the tab runs (its first page, say) must not be lost.
    const current = ctx.runs.get(tabId);
    if (current?.going) {
      current.rerunAsked = true;
      return;
    }
    await run(tabId);
  }

  async function goToFirstPage(tabId: string): Promise<void> {
    await changePage(tabId, 1);
  }

  async function goToLastPage(tabId: string): Promise<void> {
    const tab = ctx.findTab(tabId);
    if (!tab) return;
    if (tab.pagination?.total === undefined) await fetchTotalRows(tabId);
    const pg = tab.pagination;
    if (!pg || pg.total === undefined || pg.total <= 0) return;
    await changePage(tabId, Math.max(1, Math.ceil(pg.total / pg.pageSize)));
  }

  return { pageQuery, pageOrder, fetchTotalRows, changePage, goToFirstPage, goToLastPage };
}

export type Paging = ReturnType<typeof createPaging>;
