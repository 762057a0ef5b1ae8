// Results and tabs for the grid tests.
import type { CellValue, QueryResult } from '@/types';
import type { RunResult } from '@/stores/query';

export function people(count: number, extra: Partial<QueryResult> = {}): RunResult {
  const rows: Record<string, CellValue>[] = [];
  for (let i = 0; i < count; i++) {
    rows.push({
      id: i + 1,
      name: i === 2 ? null : `person ${i + 1}`,
      created: '2024-03-05T10:20:30.123456+00:00',
      doc: { n: i },
    });
  }
  return {
    columns: ['id', 'name', 'created', 'doc'],
    columnTypes: ['INTEGER', 'TEXT', 'TIMESTAMP', 'JSON'],
    rows,
    affectedRows: 0,
    executionTimeMs: 12,
    primaryKeys: ['id'],
    tableName: 'people',
    query: 'SELECT * FROM people',
    ...extra,
  };
}

export function entryOf(...results: RunResult[]) {
  return { loading: false, results, error: null as string | null, messages: [] as string[] };
}
