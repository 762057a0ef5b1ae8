// "Export results" of a shown result: what is stashed, the export window's
// request built from the tab and the stash id, and the cases that open nothing.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { exportShownResult, type ExportResultTab } from '@/stores/io/exportResult';
import type { RunResult } from '@/stores/query';
import { installFakeShell, removeFakeShell } from '../fakeShell';
import { people } from '../grid/gridFixtures';

afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

describe('exportShownResult', () => {
  it.each<[string, ExportResultTab, RunResult, unknown, Record<string, unknown>]>([
    [
      'a table page with its query',
      { connectionId: 'c1', content: 'SELECT * FROM people LIMIT 2' },
      people(2),
      'stash-3',
      {
        connectionId: 'c1',
        sourceType: 'current',
        sourceName: 'people',
        query: 'SELECT * FROM people LIMIT 2',
        isCurrent: true,
        stashId: 'stash-3',
      },
    ],
    [
      'a result without table name, a tab without text, an empty stash id',
      { connectionId: 'c2', content: '' },
      people(1, { tableName: undefined }),
      '',
      { connectionId: 'c2', sourceType: 'current', sourceName: null, query: null, isCurrent: true, stashId: null },
    ],
  ])('%s: stashes the rows on show, then opens the window on the stash id', async (_n, tab, result, stashId, request) => {
    const shell = installFakeShell({ set_export_data: () => stashId, open_export: () => null });
    expect(await exportShownResult(tab, result)).toBe(true);
    expect(shell.calls.map((c) => c.cmd)).toEqual(['set_export_data', 'open_export']);
    // The rows go as their text (a result made here, from its values).
    expect(shell.calls[0].args).toEqual({ data: { ...result, rows: [] }, rowsText: JSON.stringify(result.rows) });
    expect(shell.calls[1].args).toEqual(request);
  });

  it.each<[string, ExportResultTab | undefined, RunResult | null]>([
    ['no tab', undefined, people(1)],
    ['a tab without connection', { connectionId: '' }, people(1)],
    ['no result on show', { connectionId: 'c1' }, null],
  ])('%s: calls nothing', async (_n, tab, result) => {
    const shell = installFakeShell({ set_export_data: () => 's', open_export: () => null });
    expect(await exportShownResult(tab, result)).toBe(false);
    expect(shell.calls).toHaveLength(0);
  });

  it.each<[string, Record<string, () => unknown>, number]>([
    ['the stash fails', { set_export_data: () => Promise.reject('no room'), open_export: () => null }, 0],
    ['the window fails', { set_export_data: () => 's1', open_export: () => Promise.reject('no room') }, 1],
  ])('%s: logged with the fixed text', async (_n, handlers, opens) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const shell = installFakeShell(handlers);
    expect(await exportShownResult({ connectionId: 'c1' }, people(1))).toBe(false);
    expect(shell.callsOf('open_export')).toHaveLength(opens);
    expect(log).toHaveBeenCalledWith('Failed to prepare export data:', 'no room');
  });
});
