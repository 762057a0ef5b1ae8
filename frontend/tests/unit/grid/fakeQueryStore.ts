// A stand-in for the query store in the grid tests: the same id and the members
// the result views use, with the actions recorded in `spies` (renewed by
// resetSpies) so a test can see exactly what a view asked for.
import { defineStore } from 'pinia';
import { ref } from 'vue';
import { vi } from 'vitest';
import type { CellValue } from '@/types';

function makeSpies() {
  return {
    executeQueryInTab: vi.fn(async (_tabId: string) => undefined),
    changePage: vi.fn(async (_tabId: string, _page: number) => undefined),
    goToLastPage: vi.fn(async (_tabId: string) => undefined),
    cancelQuery: vi.fn(async (_tabId: string) => undefined),
    generateTableQuery: vi.fn(async (..._a: unknown[]) => undefined),
    // Like the store: the value lands in the row once the write succeeded.
    updateCellValue: vi.fn(async (_tabId: string, row: Record<string, CellValue>, column: string, value: CellValue, _r: unknown) => {
      row[column] = value;
    }),
    insertRow: vi.fn(async (_tabId: string, _values: Record<string, unknown>, _r: unknown) => undefined),
  };
}

export let spies = makeSpies();
export function resetSpies() {
  spies = makeSpies();
}

export const useQueryStore = defineStore('query', () => ({
  queryResults: ref<Record<string, unknown>>({}),
  executeQueryInTab: (tabId: string) => spies.executeQueryInTab(tabId),
  changePage: (tabId: string, page: number) => spies.changePage(tabId, page),
  goToLastPage: (tabId: string) => spies.goToLastPage(tabId),
  cancelQuery: (tabId: string) => spies.cancelQuery(tabId),
  generateTableQuery: (...a: unknown[]) => spies.generateTableQuery(...a),
  updateCellValue: (tabId: string, row: Record<string, CellValue>, column: string, value: CellValue, r: unknown) =>
    spies.updateCellValue(tabId, row, column, value, r),
  insertRow: (tabId: string, values: Record<string, unknown>, r: unknown) => spies.insertRow(tabId, values, r),
}));
