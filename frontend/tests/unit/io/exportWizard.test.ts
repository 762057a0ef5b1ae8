// The export window's store on a fake shell: the sources and what each
// sends, the destination rule, column order by ticking, a handed-over
// result found by its stash id, a new source from the main window, and the
// export view's steps and Start button.
import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import ExportView from '@/views/ExportView.vue';
import ImportResultStep from '@/components/io/ImportResultStep.vue';
import { NO_DESTINATION, useExportStore } from '@/stores/io/exportWizard';
import { useImportStore } from '@/stores/io/importWizard';
import { WindowQuery } from '@/utils/windowQuery';
import { flush, installFakeShell, removeFakeShell, type FakeShell } from '../fakeShell';

let shell: FakeShell;

function start(handlers: FakeShell['handlers'] = {}) {
  shell = installFakeShell(
    {
      get_table_definition: () => ({ name: 'orders', columns: [{ name: 'id' }, { name: 'name' }] }),
      get_stashed_export_info: (a) => (a.stashId === 'stash-2' ? ['id', 'name'] : null),
      'plugin:dialog|save': () => '/out/orders.sql',
      'plugin:window|set_focus': () => null,
      perform_export: () => null,
      ...handlers,
    },
    'export',
  );
  setActivePinia(createPinia());
  return useExportStore();
}

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => undefined));
afterEach(removeFakeShell);

describe('export store', () => {
  it('a table: its columns, the proposed file name, and the request with the re-ticked order', async () => {
    const s = start();
    await s.open(new WindowQuery('?connectionId=c1&sourceType=table&sourceName=orders&catalog=shop'));
    expect(shell.callsOf('get_table_definition')[0]).toEqual({ id: 'c1', tableName: 'orders', catalog: 'shop', schema: null });
    await s.next();
    expect(s.error).toBe(NO_DESTINATION);
    expect(s.step).toBe(1);
    s.chooseFormat('sql');
    await s.browse();
    expect(shell.callsOf('plugin:dialog|save')[0]).toEqual({
      options: { defaultPath: 'orders.sql', filters: [{ name: 'SQL', extensions: ['sql'] }] },
    });
    await s.next();
    expect(s.step).toBe(2);
    expect(s.selectedColumns).toEqual(['id', 'name']);
    s.setColumn('id', false);
    s.setColumn('id', true);
    await s.next();
    await s.start();
    expect(s.done).toBe(true);
    expect(shell.callsOf('perform_export')[0]).toEqual({
      config: {
        connectionId: 'c1',
        sourceType: 'table',
        sourceName: 'orders',
        catalog: 'shop',
        schema: null,
        query: null,
        outputFormat: 'sql',
        outputPath: '/out/orders.sql',
        columns: ['name', 'id'],
        sourceTables: null,
        data: null,
      },
      stashId: null,
    });
  });

  it('no ticked column blocks Start until one is ticked again', async () => {
    const s = start();
    await s.open(new WindowQuery('?connectionId=c1&sourceType=table&sourceName=orders'));
    s.clearColumns();
    expect(s.canStart).toBe(false);
    await s.start();
    expect(shell.callsOf('perform_export')).toEqual([]);
    s.selectAll();
    expect(s.canStart).toBe(true);
  });

  it('several tables: one workbook, the names split before decoding, Excel locked', async () => {
    const s = start();
    await s.open(new WindowQuery('?connectionId=c1&sourceType=multi&sourceTables=a%2Cb,c&schema=public'));
    expect(s.sourceTables).toEqual(['a,b', 'c']);
    expect(s.format).toBe('excel');
    s.chooseFormat('csv');
    expect(s.format).toBe('excel');
    expect(s.sourceLabel).toBe('2 tables');
    s.outputPath = '/out/x.xlsx';
    await s.next();
    expect(s.step).toBe(2);
    await s.next();
    await s.start();
    expect(shell.callsOf('perform_export')[0].config).toMatchObject({
      sourceType: 'multi',
      outputFormat: 'excel',
      sourceTables: ['a,b', 'c'],
      columns: null,
      schema: 'public',
    });
  });

  it('the handed-over result is read and exported by its stash id; a failure shows the back end text', async () => {
    const s = start({ perform_export: () => Promise.reject('No current result set found to export') });
    await s.open(new WindowQuery('?connectionId=c1&sourceType=current&isCurrent=true&stashId=stash-2'));
    expect(shell.callsOf('get_stashed_export_info')[0]).toEqual({ stashId: 'stash-2' });
    expect(s.allColumns).toEqual(['id', 'name']);
    expect(s.sourceLabel).toBe('Current Result Set');
    s.outputPath = '/out/r.csv';
    await s.next();
    await s.next();
    await s.start();
    expect(shell.callsOf('perform_export')[0].stashId).toBe('stash-2');
    expect(s.error).toBe('No current result set found to export');
    expect(s.done).toBe(false);
    expect(s.exporting).toBe(false);
  });

  it('a query source skips the column step both ways', async () => {
    const s = start();
    await s.open(new WindowQuery('?connectionId=c1&sourceType=query&query=SELECT%201'));
    expect(s.hasColumnsStep).toBe(false);
    s.outputPath = '/out/q.csv';
    await s.next();
    expect(s.step).toBe(3);
    expect(s.sourceLabel).toBe('Custom Query');
    s.back();
    expect(s.step).toBe(1);
    expect(s.exportConfig().query).toBe('SELECT 1');
  });
});

describe('export view', () => {
  it('a second request from the main window starts over on the new source and focuses the window', async () => {
    start();
    window.history.replaceState(null, '', '/export?connectionId=c1&sourceType=table&sourceName=orders');
    const w = mount(ExportView);
    await flush();
    await flush();
    expect(w.findAll('[data-step]').map((x) => x.attributes('data-step'))).toEqual(['Format & Path', 'Columns', 'Execution']);
    shell.deliver('export-source', { url: '/export?connectionId=c1&sourceType=multi&sourceTables=t1,t2' });
    await flush();
    const s = useExportStore();
    expect(s.sourceTables).toEqual(['t1', 't2']);
    expect(shell.callsOf('plugin:window|set_focus')).toEqual([{ label: 'export' }]);
    expect(w.findAll('[data-format]').map((x) => x.attributes('data-format'))).toEqual(['excel']);
    w.unmount();
  });
});

describe('import result', () => {
  it.each([
    ['finished', 0, 'All rows imported successfully!'],
    ['finished', 3, 'Imported with 3 errors. Check logs in Step 3 if needed.'],
    ['failed', 0, 'The import did not complete: Not connected'],
  ] as const)('%s with %i errors says %j', (outcome, errors, line) => {
    installFakeShell({}, 'import');
    setActivePinia(createPinia());
    const s = useImportStore();
    s.outcome = outcome;
    s.progress.errorCount = errors;
    s.progress.message = outcome === 'failed' ? 'Error: Not connected' : 'Finished';
    const w = mount(ImportResultStep);
    expect(w.find('[data-test="closing-line"]').text()).toBe(line);
    w.unmount();
  });
});
