// The routine list through the real stores and a fake shell: columns as the
// driver gives them, filtering and its footer, the empty listing, opening a
// routine, the history jump and the menu kept inside the window.

import { mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createMemoryHistory, createRouter, type Router } from 'vue-router';
import RoutineList from '@/components/RoutineList.vue';
import { formatRoutineCell, routineName, routineType } from '@/components/tablelists/routineRows';
import { useConnectionsStore } from '@/stores/connections';
import { routineTabId, useTabsStore } from '@/stores/tabs';
import type { QueryResult } from '@/types';
import { flush, installFakeShell, removeFakeShell, type FakeShell } from '../fakeShell';

let shell: FakeShell;
let answer: QueryResult;
let router: Router;

function result(columns: string[], rows: Record<string, unknown>[]): QueryResult {
  return {
    columns,
    columnTypes: columns.map(() => 'text'),
    rows: rows as QueryResult['rows'],
    affectedRows: 0,
    executionTimeMs: 1,
    primaryKeys: [],
  };
}

const MYSQL = ['Name', 'Type', 'Return Type', 'Created At', 'Modified At', 'Comment'];

beforeEach(async () => {
  answer = result(MYSQL, [
    {
      Name: 'add_order',
      Type: 'PROCEDURE',
      'Return Type': null,
      'Created At': '2024-01-02T03:04:05+00:00',
      'Modified At': null,
      Comment: '',
    },
    { Name: 'order_total', Type: 'FUNCTION', 'Return Type': 'decimal(10,2)', 'Created At': null, 'Modified At': null, Comment: 'sum' },
    { Name: 'cleanup', Type: null, 'Return Type': null, 'Created At': null, 'Modified At': null, Comment: null },
  ]);
  shell = installFakeShell({
    connect: () => ({ serverVersion: '1' }),
    save_connection: () => null,
    get_objects: () => [],
    get_routine_list: () => answer,
  });
  setActivePinia(createPinia());
  useConnectionsStore().connections = [{ id: 'm', name: 'Maria', dbType: 'mySQL', host: 'h', port: 0, user: '' }];
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', component: { template: '<div/>' } },
      { path: '/history', component: { template: '<div/>' } },
    ],
  });
  await router.push('/');
});
afterEach(() => {
  removeFakeShell();
  document.body.innerHTML = '';
});

async function openList(database: string | null = 'shop', schema?: string): Promise<VueWrapper> {
  await useTabsStore().openRoutineList('m', database, schema);
  const id = useTabsStore().activeTabId!;
  const w = mount(RoutineList, { props: { tabId: id }, global: { plugins: [router] }, attachTo: document.body });
  await flush();
  await flush();
  return w;
}

const rows = (w: VueWrapper) => w.findAll('tr.rl-row');
const footer = (w: VueWrapper) => w.find('[data-test="routine-list-footer"]').text();
const menuItem = (a: string) => document.body.querySelector<HTMLElement>(`[data-test="routine-context-menu"] [data-action="${a}"]`);

describe('RoutineList', () => {
  it('shows the driver columns in order and the database in the toolbar', async () => {
    const w = await openList();
    expect(shell.callsOf('get_routine_list')).toEqual([{ id: 'm', catalog: 'shop', schema: null, sessionKey: 'routines-m-shop-' }]);
    expect(w.findAll('th').map((t) => t.text())).toEqual(MYSQL);
    expect(rows(w).length).toBe(3);
    expect(
      rows(w)[1]
        .findAll('td')
        .map((c) => c.text()),
    ).toEqual(['order_total', 'FUNCTION', 'decimal(10,2)', '', '', 'sum']);
    expect(w.find('[data-test="routine-database"]').text()).toBe('shop');
    expect(footer(w)).toBe('3 routines');
  });

  it('filters by name; a filter that matches nothing shows no row and "filtered from"', async () => {
    const w = await openList();
    await w.find('[data-test="routine-filter"]').setValue('ORDER');
    expect(rows(w).map((r) => r.attributes('data-routine'))).toEqual(['add_order', 'order_total']);
    expect(footer(w)).toBe('2 routines (filtered from 3)');
    await w.find('[data-test="routine-filter"]').setValue('zzz');
    expect(w.findAll('tbody tr').length).toBe(0);
    expect(footer(w)).toBe('0 routines (filtered from 3)');
  });

  it('an empty listing (SQLite, MongoDB) shows "No routines found." across the header', async () => {
    answer = result(['Name', 'Type'], []);
    const w = await openList(null);
    const td = w.find('tr.rl-empty td');
    expect(td.text()).toBe('No routines found.');
    expect(td.attributes('colspan')).toBe('2');
    expect(footer(w)).toBe('0 routines');
    expect(w.find('[data-test="routine-database"]').text()).toBe('Default');
  });

  it('a load error replaces the grid; refresh tries again', async () => {
    shell.handlers.get_routine_list = () => {
      throw 'Not connected';
    };
    const w = await openList();
    expect(w.find('[data-test="routine-list-error"]').text()).toContain('Not connected');
    shell.handlers.get_routine_list = () => answer;
    await w.find('[data-action="refresh"]').trigger('click');
    await flush();
    expect(rows(w).length).toBe(3);
  });

  it.each([
    ['order_total', 'FUNCTION'],
    ['cleanup', 'PROCEDURE'],
  ])('double click on %s opens the editor with type %s', async (name, type) => {
    const w = await openList('shop', 'sch');
    await w.find(`tr[data-routine="${name}"]`).trigger('dblclick');
    expect(useTabsStore().activeTab).toMatchObject({
      id: routineTabId('m', name, 'shop', 'sch'),
      type: 'routine_editor',
      metadata: { name, routineType: type, catalog: 'shop', schema: 'sch' },
    });
  });

  it('menu: the context row stays marked, Edit Routine opens it, View History goes to its snapshots', async () => {
    const w = await openList();
    await w.find('tr[data-routine="add_order"]').trigger('contextmenu', { clientX: 20, clientY: 30 });
    await flush();
    expect(menuItem('drop-routine')!.classList.contains('disabled')).toBe(true);
    menuItem('drop-routine')!.click();
    expect(menuItem('edit-routine')).not.toBeNull();
    menuItem('edit-routine')!.click();
    await flush();
    expect(menuItem('edit-routine')).toBeNull();
    expect(useTabsStore().activeTab?.type).toBe('routine_editor');
    // Closing the menu does not clear the marked row.
    expect(w.find('tr.selected').attributes('data-routine')).toBe('add_order');

    await w.find('tr[data-routine="order_total"]').trigger('contextmenu', { clientX: 20, clientY: 30 });
    await flush();
    menuItem('view-history')!.click();
    await flush();
    await flush();
    expect(router.currentRoute.value.path).toBe('/history');
    expect(router.currentRoute.value.query).toEqual({
      tabId: routineTabId('m', 'order_total', 'shop', undefined),
      connectionId: 'm',
      database: 'shop',
    });
  });

  it('a click outside closes the menu', async () => {
    const w = await openList();
    await w.find('tr[data-routine="add_order"]').trigger('contextmenu', { clientX: 20, clientY: 30 });
    await flush();
    window.dispatchEvent(new Event('click'));
    await flush();
    expect(menuItem('edit-routine')).toBeNull();
  });

  it('a menu near the right or bottom edge is moved inside with a 5 px margin', async () => {
    const w = await openList();
    const proto = HTMLElement.prototype;
    const ow = Object.getOwnPropertyDescriptor(proto, 'offsetWidth')!;
    const oh = Object.getOwnPropertyDescriptor(proto, 'offsetHeight')!;
    Object.defineProperty(proto, 'offsetWidth', { configurable: true, get: () => 170 });
    Object.defineProperty(proto, 'offsetHeight', { configurable: true, get: () => 100 });
    try {
      await w
        .find('tr[data-routine="add_order"]')
        .trigger('contextmenu', { clientX: window.innerWidth - 10, clientY: window.innerHeight - 10 });
      await flush();
      const el = document.body.querySelector<HTMLElement>('[data-test="routine-context-menu"]')!;
      expect(el.style.left).toBe(`${window.innerWidth - 170 - 5}px`);
      expect(el.style.top).toBe(`${window.innerHeight - 100 - 5}px`);
    } finally {
      Object.defineProperty(proto, 'offsetWidth', ow);
      Object.defineProperty(proto, 'offsetHeight', oh);
    }
  });
});

describe('routine rows', () => {
  it.each([
    [{ Name: 'a', Type: 'FUNCTION' }, 'a', 'FUNCTION'],
    [{ name: 'b', type: 'AGGREGATE' }, 'b', 'AGGREGATE'],
    [{ ROUTINE_NAME: 'c', ROUTINE_TYPE: 'PROCEDURE' }, 'c', 'PROCEDURE'],
    [{ Other: 1 }, '', ''],
  ])('%j -> %s %s', (row, name, type) => {
    expect(routineName(row)).toBe(name);
    expect(routineType(row)).toBe(type);
  });

  it('formats time stamps only in created/modified/updated columns and leaves sizes alone', () => {
    const iso = '2024-01-02T03:04:05+00:00';
    expect(formatRoutineCell('Created', iso)).toBe(new Date(iso).toLocaleString());
    expect(formatRoutineCell('Comment', iso)).toBe(iso);
    expect(formatRoutineCell('Data Length', 4096)).toBe('4096');
    expect(formatRoutineCell('Returns Set', false)).toBe('false');
    expect(formatRoutineCell('x', null)).toBe('');
  });
});
