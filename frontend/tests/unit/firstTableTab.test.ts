// The first table tab of a session is drawn in the task that opens it, as every
// later one is: once the window's first frame is drawn, the workspace has its
// table view ready, and opening a table does not wait a task (and a frame) for
// the view's code to be handed over. A module of its own: the workspace holds
// its views for the whole session, so this must be its first table tab.
import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import Workspace from '@/components/Workspace.vue';
import { useConnectionsStore } from '@/stores/connections';
import { useTabsStore } from '@/stores/tabs';
import { afterFirstPaint, resetFirstPaint } from '@/utils/firstPaint';
import { flush, installFakeShell, removeFakeShell } from './fakeShell';

vi.mock('@/editor/monaco', () => import('./editor/fakeMonaco'));

// The code of the table view is in, as main.ts fetches it after the first frame.
beforeAll(async () => {
  await import('@/components/TableView.vue');
});
beforeEach(() => {
  resetFirstPaint();
  installFakeShell({ execute_query: () => '{"columns":[],"rows":[]}', get_objects: () => [] });
  setActivePinia(createPinia());
  useConnectionsStore().connections = [{ id: 'a', name: 'Alpha', dbType: 'sqlite', host: '/a', port: 0, user: '' }];
});
afterEach(() => {
  removeFakeShell();
  document.body.innerHTML = '';
});

it('once the first frame is drawn, the first table tab is drawn in the tick that opens it', async () => {
  const w = mount(Workspace);
  await afterFirstPaint();
  await flush();
  expect(w.find('[data-test="table-view"]').exists()).toBe(false);
  useTabsStore().addTab({ id: 't1', title: 'people', type: 'table_data', connectionId: 'a', metadata: { tableName: 'people' } });
  await nextTick();
  expect(w.find('[data-test="table-view"]').exists()).toBe(true);
  w.unmount();
});
