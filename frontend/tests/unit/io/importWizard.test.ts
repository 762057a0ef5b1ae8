// The import window's store on a fake shell: the opening sequence, the
// mapping that follows the target, a run followed by its own id only, a
// failed run and a refused start, the multi-sheet path and Stop & Reset.
import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import ImportView from '@/views/ImportView.vue';
import { useImportStore } from '@/stores/io/importWizard';
import type { ImportProgress } from '@/types';
import { WindowQuery } from '@/utils/windowQuery';
import { flush, installFakeShell, removeFakeShell, type FakeShell } from '../fakeShell';

let shell: FakeShell;

const tableList = (...names: string[]) => ({
  columns: ['Name'],
  columnTypes: ['TEXT'],
  rows: names.map((Name) => ({ Name })),
  affectedRows: 0,
  executionTimeMs: 0,
  primaryKeys: [],
});
const column = (name: string, dataType: string) => ({ name, dataType, isNullable: true, isPrimaryKey: false, isAutoIncrement: false });
const csvPreview = {
  columns: ['ID', 'Name', 'City'],
  rows: [
    ['1', 'Ann', 'Oslo'],
    ['2', 'Bo', ''],
  ],
  sheets: null,
};

function event(runId: string, p: Partial<ImportProgress>): ImportProgress {
  return { total: 0, current: 0, successCount: 0, errorCount: 0, isFinished: false, message: '', logs: [], runId, failed: false, ...p };
}

function start(handlers: FakeShell['handlers'] = {}) {
  shell = installFakeShell(
    {
      get_table_list: () => tableList('people', 'orders'),
      get_table_definition: (a) => ({ name: a.tableName, columns: [column('id', 'INTEGER'), column('name', 'TEXT')] }),
      get_file_preview: () => csvPreview,
      'plugin:dialog|open': () => '/data/people.csv',
      ...handlers,
    },
    'import',
  );
  setActivePinia(createPinia());
  return useImportStore();
}

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => undefined));
afterEach(removeFakeShell);

describe('import store', () => {
  it('opened on a table: table names first, then its columns; the preview maps onto them', async () => {
    const s = start();
    await s.open(new WindowQuery('?connectionId=c1&catalog=shop&tableName=people'));
    expect(shell.calls.map((c) => c.cmd)).toEqual(['get_table_list', 'get_table_definition']);
    expect(shell.calls[0].args).toEqual({ id: 'c1', catalog: 'shop', schema: null });
    await s.browse();
    expect(s.filePath).toBe('/data/people.csv');
    expect(s.xlsFile).toBe(false);
    expect(s.columnMappings).toEqual({ ID: 'id', Name: 'name', City: '' });
    expect(s.columnTypes).toEqual({ ID: 'INTEGER', Name: 'TEXT', City: 'TEXT' });
    // A name that differs only in case is a new table: safe names and guessed types.
    await s.setTarget('People');
    expect(s.existingTarget).toBe(false);
    expect(s.columnMappings).toEqual({ ID: 'ID', Name: 'Name', City: 'City' });
    expect(s.columnTypes.ID).toBe('INT');
    await s.chooseFile('/data/OLD.XLS');
    expect(s.xlsFile).toBe(true);
  });

  it('follows its own run only, events sent before the run id arrived included', async () => {
    const s = start({
      perform_import: () => {
        // The back end sends the first event before it answers; another run's events interleave.
        shell.deliver('import-progress', event('import-1', { message: 'Starting import...' }));
        shell.deliver('import-progress', event('import-9', { message: 'Finished', total: 5, current: 5, isFinished: true }));
        return 'import-1';
      },
    });
    await s.open(new WindowQuery('?connectionId=c1'));
    await s.chooseFile('/data/people.csv');
    await s.setTarget('new_people');
    await s.next();
    await s.next();
    expect(s.step).toBe(3);
    expect(shell.callsOf('perform_import')[0].config).toEqual({
      connectionId: 'c1',
      filePath: '/data/people.csv',
      targetTable: 'new_people',
      catalog: null,
      schema: null,
      columnMappings: { ID: 'ID', Name: 'Name', City: 'City' },
      columnTypes: { ID: 'INT', Name: 'TEXT', City: 'TEXT' },
      sheetName: null,
      hasHeader: true,
      delimiter: ',',
    });
    expect(s.progress.message).toBe('Starting import...');
    expect(s.running).toBe(true);
    shell.deliver('import-progress', event('import-1', { message: 'Importing...', total: 4, current: 1, successCount: 1, logs: ['a'] }));
    expect(s.percent).toBe(25);
    shell.deliver(
      'import-progress',
      event('import-1', { message: 'Finished', total: 4, current: 4, successCount: 1, errorCount: 3, isFinished: true, logs: ['a', 'b'] }),
    );
    expect(s.step).toBe(4);
    expect(s.outcome).toBe('finished');
    expect(s.progress).toMatchObject({ total: 4, successCount: 1, errorCount: 3, logs: ['a', 'b'] });
    // The main window hears of it, to show a table the run made.
    expect(shell.emitted).toEqual([{ event: 'tw-import-finished', payload: { connectionId: 'c1', catalog: null, schema: null } }]);
    // Finished: later events are not listened to any more.
    shell.deliver('import-progress', event('import-1', { message: 'late', isFinished: true }));
    expect(s.progress.message).toBe('Finished');
  });

  it('a run that fails ends failed, not finished', async () => {
    const s = start({ perform_import: () => 'import-2' });
    await s.open(new WindowQuery('?connectionId=c1&tableName=people'));
    await s.chooseFile('/data/people.csv');
    await s.next();
    await s.next();
    shell.deliver(
      'import-progress',
      event('import-2', { message: 'Error: Not connected', logs: ['Fatal Error: Not connected'], isFinished: true, failed: true }),
    );
    expect(s.step).toBe(4);
    expect(s.outcome).toBe('failed');
  });

  it('a refused start stays on step 3 with the error and keeps the mapping for another try', async () => {
    const s = start({ perform_import: () => Promise.reject('Invalid column type: TEXT; DROP TABLE x') });
    await s.open(new WindowQuery('?connectionId=c1'));
    await s.chooseFile('/data/people.csv');
    await s.setTarget('t');
    await s.next();
    s.columnTypes.City = 'TEXT; DROP TABLE x';
    await s.next();
    expect(s.step).toBe(3);
    expect(s.running).toBe(false);
    expect(s.outcome).toBe('failed');
    expect(s.progress.message).toBe('Error: Invalid column type: TEXT; DROP TABLE x');
    expect(s.progress.logs).toEqual(['Fatal Error: Invalid column type: TEXT; DROP TABLE x']);
    s.back();
    expect(s.step).toBe(2);
    expect(s.columnTypes.City).toBe('TEXT; DROP TABLE x');
    expect(s.filePath).toBe('/data/people.csv');
  });

  it('two file columns mapped to one target column block Next until one is changed', async () => {
    const s = start({ perform_import: () => 'import-1' });
    await s.open(new WindowQuery('?connectionId=c1'));
    await s.chooseFile('/data/people.csv');
    await s.setTarget('people');
    await s.next();
    expect(s.step).toBe(2);
    s.columnMappings.City = 'NAME';
    expect(s.sharedTargetColumns).toEqual(['name']);
    expect(s.canNext).toBe(false);
    await s.next();
    expect(s.step).toBe(2);
    expect(shell.callsOf('perform_import')).toEqual([]);
    s.columnMappings.City = '';
    expect(s.canNext).toBe(true);
    await s.next();
    expect(s.step).toBe(3);
    expect(shell.callsOf('perform_import')).toHaveLength(1);
  });

  it('a failed preview keeps the last good one and says why', async () => {
    const s = start();
    await s.open(new WindowQuery('?connectionId=c1'));
    await s.chooseFile('/data/people.csv');
    shell.handlers.get_file_preview = () => Promise.reject('Delimiter must be one ASCII character');
    await s.setDelimiter('§');
    expect(s.previewError).toBe('Delimiter must be one ASCII character');
    expect(s.preview?.columns).toEqual(['ID', 'Name', 'City']);
    expect(Object.keys(s.columnMappings)).toEqual(['ID', 'Name', 'City']);
  });

  it('unticking Has Header keys the columns by position and maps afresh', async () => {
    const s = start();
    await s.open(new WindowQuery('?connectionId=c1'));
    await s.chooseFile('/data/people.csv');
    await s.setTarget('t');
    s.columnMappings.Name = 'edited';
    await s.setHasHeader(false);
    expect(shell.callsOf('get_file_preview').at(-1)).toEqual({ path: '/data/people.csv', sheetName: null, delimiter: ',' });
    expect(s.columnMappings).toEqual({ '0': 'ID', '1': 'Name', '2': 'City' });
  });

  it('a workbook of several sheets imports sheet by sheet; a blank table name blocks Next', async () => {
    const s = start({
      get_file_preview: () => ({ columns: ['a'], rows: [['1']], sheets: ['Sales 2024', 'Notes'] }),
      perform_multi_import: () => 'import-3',
    });
    await s.open(new WindowQuery('?connectionId=c1&schema=main'));
    await s.chooseFile('/data/book.xlsx');
    expect(s.multiSheet).toBe(true);
    expect(s.sheetName).toBe('Sales 2024');
    expect(s.sheetTables).toEqual({ 'Sales 2024': 'sales_2024', Notes: 'notes' });
    s.sheetTables.Notes = '  ';
    expect(s.canNext).toBe(false);
    s.sheetTables.Notes = ' notes2 ';
    await s.next();
    expect(s.step).toBe(3);
    expect(shell.callsOf('perform_multi_import')[0].config).toEqual({
      connectionId: 'c1',
      filePath: '/data/book.xlsx',
      catalog: null,
      schema: 'main',
      sheetMappings: [
        { sheetName: 'Sales 2024', targetTable: 'sales_2024' },
        { sheetName: 'Notes', targetTable: 'notes2' },
      ],
      hasHeader: true,
    });
    shell.deliver('import-progress', event('import-3', { message: 'Finished', isFinished: true }));
    expect(s.step).toBe(4);
  });

  it('one-table mode chosen for a workbook stays while a target is typed', async () => {
    const s = start({ get_file_preview: () => ({ columns: ['a'], rows: [], sheets: ['S1', 'S2'] }) });
    await s.open(new WindowQuery('?connectionId=c1'));
    await s.chooseFile('/data/book.xlsx');
    s.multiSheet = false;
    await s.setTarget('x');
    await s.setSheet('S2');
    expect(s.multiSheet).toBe(false);
    expect(s.canNext).toBe(true);
  });

  it('Stop & Reset returns to step 1 and the run no longer changes the view', async () => {
    const s = start({ perform_import: () => 'import-4' });
    await s.open(new WindowQuery('?connectionId=c1&tableName=people'));
    await s.chooseFile('/data/people.csv');
    await s.next();
    await s.next();
    s.stopAndReset();
    expect(s.step).toBe(1);
    shell.deliver('import-progress', event('import-4', { message: 'Finished', isFinished: true, total: 2, current: 2 }));
    await flush();
    expect(s.step).toBe(1);
    expect(s.progress.total).toBe(0);
    expect(s.filePath).toBe('/data/people.csv');
  });
});

describe('import view', () => {
  // The result page sends the user to the step-3 log for the failed rows'
  // reasons: the run moves to the result by itself, so Back must lead there.
  it('after a run with failed rows, Back on the result page shows the run log again', async () => {
    const s = start({ perform_import: () => 'import-3' });
    window.history.replaceState(null, '', '/import?connectionId=c1&tableName=people');
    const w = mount(ImportView);
    await flush();
    await s.browse();
    s.step = 2;
    await s.next();
    shell.deliver(
      'import-progress',
      event('import-3', {
        message: 'Finished',
        total: 2,
        current: 2,
        successCount: 1,
        errorCount: 1,
        isFinished: true,
        logs: ['Row 2: bad date'],
      }),
    );
    await flush();
    expect(s.step).toBe(4);
    expect(w.find('[data-test="closing-line"]').text()).toBe('Imported with 1 errors. Check logs in Step 3 if needed.');
    await w.find('[data-action="back"]').trigger('click');
    expect(s.step).toBe(3);
    expect(w.find('[data-test="import-log"]').text()).toContain('Row 2: bad date');
    expect(w.find('[data-action="show-result"]').exists()).toBe(true);
    w.unmount();
  });
});
