import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import ContextMenu from '@/components/ContextMenu.vue';
import Workspace from '@/components/Workspace.vue';
import { useConnectionsStore } from '@/stores/connections';
import { useQueryStore } from '@/stores/query';
import { useTabsStore } from '@/stores/tabs';
import { flush, installFakeShell, removeFakeShell, type FakeShell } from './fakeShell';

// The workspace hosts the code editor, which a canvas-less DOM cannot run.
vi.mock('@/editor/monaco', () => import('./editor/fakeMonaco'));

// The workspace fetches its tab views on first use. They are loaded before
// the tests, so that no view's import is still running when the test
// environment is torn down.
beforeAll(async () => {
  await Promise.all([
    import('@/components/SqlEditor.vue'),
    import('@/components/ResultPane.vue'),
    import('@/components/TableList.vue'),
    import('@/components/TableView.vue'),
    import('@/components/TableEditor.vue'),
    import('@/components/ScriptList.vue'),
    import('@/components/RoutineEditor.vue'),
    import('@/components/ViewEditor.vue'),
    import('@/components/AiSqlEditor.vue'),
    import('@/components/AiRoutineEditor.vue'),
    import('@/components/RoutineList.vue'),
  ]);
});

let shell: FakeShell;

beforeEach(() => {
  shell = installFakeShell({ connect: () => ({ serverVersion: '1' }), get_objects: () => [], disconnect: () => null });
  setActivePinia(createPinia());
  const conns = useConnectionsStore();
  conns.connections = [
    { id: 'a', name: 'Alpha', dbType: 'sqlite', host: '/a', port: 0, user: '' },
    { id: 'b', name: 'Beta', dbType: 'sqlite', host: '/b', port: 0, user: '' },
  ];
});
afterEach(() => {
  removeFakeShell();
  document.body.innerHTML = '';
});

describe('Workspace', () => {
  it('shows the welcome page without an active tab and nothing for an unknown active id', async () => {
    const w = mount(Workspace);
    expect(w.find('.welcome').exists()).toBe(true);
    useTabsStore().activateTab('nope');
    await flush();
    expect(w.find('.welcome').exists()).toBe(false);
    expect(w.findAll('.tab-view').length).toBe(0);
  });

  it('keeps hidden views built and shows only the active one', async () => {
    const tabs = useTabsStore();
    tabs.addTab({ id: 'q', title: 'Q', type: 'sql_query', connectionId: '' });
    tabs.addTab({ id: 't', title: 'T', type: 'table_list', connectionId: '' });
    const w = mount(Workspace);
    await flush();
    const views = w.findAll('.tab-view');
    expect(views.length).toBe(2);
    expect(views.map((v) => (v.element as HTMLElement).style.display)).toEqual(['none', '']);
  });

  it('the disconnected overlay: dismiss hides it until the connection was open again', async () => {
    const tabs = useTabsStore();
    const conns = useConnectionsStore();
    tabs.addTab({ id: 'q', title: 'Q', type: 'sql_query', connectionId: 'a' });
    const w = mount(Workspace);
    await flush();
    expect(w.text()).toContain('Connection required to view or run queries.');
    await w.find('button[title="Dismiss"]').trigger('click');
    expect(w.find('.disconnected-overlay').exists()).toBe(false);
    await conns.connect('a');
    await flush();
    await conns.disconnect('a');
    await flush();
    expect(w.find('.disconnected-overlay').exists()).toBe(true);
    await w.findAll('.overlay-actions button')[0].trigger('click');
    for (let i = 0; i < 4; i++) await flush();
    expect(w.find('.disconnected-overlay').exists()).toBe(false);
  });

  it('attaching a detached table tab sets its connection and reruns it; other tabs only change connection', async () => {
    const tabs = useTabsStore();
    const run = vi.spyOn(useQueryStore(), 'executeQueryInTab');
    tabs.addTab({ id: 'x', title: 'X', type: 'weird_type', connectionId: 'gone', isDetached: true });
    const w = mount(Workspace);
    await flush();
    expect(w.text()).toContain('This view is detached.');
    await w.find('.detached-banner button').trigger('click');
    expect(w.text()).toContain('Select a connection to associate with this tab:');
    await w.findAll('.attach-item')[1].trigger('click');
    expect(tabs.tabs[0]).toMatchObject({ connectionId: 'b', isDetached: false });
    expect(tabs.showReconnectModal).toBe(false);
    expect(run).not.toHaveBeenCalled();
    tabs.addTab({ id: 'd', title: 'D', type: 'table_data', connectionId: 'gone', isDetached: true });
    tabs.openReconnectModal(tabs.tabs[1]);
    await flush();
    await w.findAll('.attach-item')[0].trigger('click');
    expect(run).toHaveBeenCalledWith('d');
  });

  it("switching a tab's connection releases its session on the old one; attaching to the same one releases nothing", async () => {
    const tabs = useTabsStore();
    tabs.addTab({ id: 'x', title: 'X', type: 'weird_type', connectionId: 'a', isDetached: true });
    const w = mount(Workspace);
    await flush();
    const attach = async (index: number) => {
      tabs.openReconnectModal(tabs.tabs[0]);
      await flush();
      await w.findAll('.attach-item')[index].trigger('click');
      await flush();
    };
    await attach(1); // a -> b
    await attach(1); // b -> b
    await attach(0); // b -> a
    expect(tabs.tabs[0].connectionId).toBe('a');
    expect(shell.callsOf('disconnect')).toEqual([
      { id: 'a', sessionKey: 'x' },
      { id: 'b', sessionKey: 'x' },
    ]);
  });

  it('without saved connections the attach dialog says so', async () => {
    useConnectionsStore().connections = [];
    const tabs = useTabsStore();
    tabs.addTab({ id: 'q', title: 'Q', type: 'sql_query', connectionId: '' });
    tabs.openReconnectModal(tabs.tabs[0]);
    const w = mount(Workspace);
    await flush();
    expect(w.text()).toContain('No connections available.');
  });
});

describe('ContextMenu', () => {
  function rect(width: number, height: number) {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ width, height } as DOMRect);
  }

  it.each([
    [1000 - 50, 100, 200, 100, 1000 - 200 - 10, 100],
    [100, 100, 200, 100, 100, 100],
    [10, 10, 200, 2000, 10, 700 - 2000 - 10],
  ])('opened at (%d,%d) with a %dx%d box is placed at (%d,%d)', async (x, y, width, height, left, top) => {
    window.innerWidth = 1000;
    window.innerHeight = 700;
    rect(width, height);
    const w = mount(ContextMenu, { props: { x, y, show: true, items: [] }, attachTo: document.body });
    await vi.waitFor(() => {
      const el = document.querySelector('.context-menu') as HTMLElement;
      expect([el.style.left, el.style.top]).toEqual([`${left}px`, `${top}px`]);
    });
    w.unmount();
  });

  it('runs an item and closes; a disabled item does nothing; a press outside closes, inside does not', async () => {
    let ran = 0;
    const items = [
      { label: 'Copy', action: () => ran++ },
      { label: 'Paste', disabled: true, action: () => ran++ },
    ];
    const w = mount(ContextMenu, { props: { x: 1, y: 1, show: true, items }, attachTo: document.body });
    // The outside listeners are registered one timer turn after opening.
    for (let i = 0; i < 3; i++) await new Promise((r) => setTimeout(r, 10));
    const entries = document.querySelectorAll('.context-item');
    (entries[1] as HTMLElement).click();
    expect([ran, w.emitted('close')]).toEqual([0, undefined]);
    entries[0].dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(w.emitted('close')).toBeUndefined();
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(w.emitted('close')!.length).toBe(1);
    (entries[0] as HTMLElement).click();
    expect(ran).toBe(1);
    expect(w.emitted('close')!.length).toBe(2);
    w.unmount();
  });
});
