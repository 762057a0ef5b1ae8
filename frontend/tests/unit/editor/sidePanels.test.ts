// The editor tab's two side panels, run history and snapshots, against a fake
// shell: each lists only its tab's items, says so when there are none, shows
// "Loading…" while the list is read, reads afresh each time it is shown, and
// closes by its button.

import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import QueryHistoryManager from '@/editor/QueryHistoryManager.vue';
import SnapshotManager from '@/editor/SnapshotManager.vue';
import { useTabsStore } from '@/stores/tabs';
import { flush, installFakeShell, removeFakeShell, type FakeShell } from '../fakeShell';

let shell: FakeShell;

beforeEach(() => {
  shell = installFakeShell({});
  setActivePinia(createPinia());
  useTabsStore().tabs.push({ id: 't1', title: 'Q', type: 'sql_query', connectionId: 'c', content: '' });
});

afterEach(() => removeFakeShell());

const run = (id: string, scriptId: string, query: string) => ({
  id,
  query,
  timestamp: '2026-01-02T03:04:05.000Z',
  connectionId: 'c',
  durationMs: 3,
  status: 'success',
  affectedRows: 1,
  scriptId,
});
const snap = (timestamp: string) => ({ timestamp, path: `/s/${timestamp}.sql` });

const panels = [
  {
    name: 'run history',
    component: QueryHistoryManager,
    testId: 'history-panel',
    command: 'get_query_history',
    // The runs of other tabs are left out; the newest comes first.
    answer: [run('a', 't1', 'SELECT 1'), run('b', 'other', 'SELECT 2'), run('c', 't1', 'SELECT 3')],
    shown: ['SELECT 3', 'SELECT 1'],
    empty: 'No execution history',
    itemText: '.query',
  },
  {
    name: 'snapshots',
    component: SnapshotManager,
    testId: 'snapshot-panel',
    command: 'get_snapshots',
    answer: [snap('2026-01-02T03:04:05.000Z'), snap('2026-01-01T03:04:05.000Z')],
    shown: null,
    empty: 'No snapshots yet',
    itemText: '.item-main',
  },
] as const;

describe.each(panels)('the $name panel', (p) => {
  it('lists its items once shown, and nothing while hidden', async () => {
    let reads = 0;
    shell.handlers[p.command] = () => {
      reads += 1;
      return p.answer;
    };
    const w = mount(p.component, { props: { tabId: 't1', show: false } });
    expect(w.find(`[data-test="${p.testId}"]`).exists()).toBe(false);
    expect(reads).toBe(0);
    await w.setProps({ show: true });
    await flush();
    const items = w.findAll(`[data-test="${p.testId}"] ${p.itemText}`);
    if (p.shown) expect(items.map((i) => i.text())).toEqual(p.shown);
    else expect(items.length).toBe(p.answer.length);
    // Hidden and shown again: read afresh.
    await w.setProps({ show: false });
    await w.setProps({ show: true });
    await flush();
    expect(reads).toBe(2);
    w.unmount();
  });

  it('says "Loading…" while reading, then that it has no items', async () => {
    let answer!: (v: unknown) => void;
    shell.handlers[p.command] = () => new Promise((resolve) => (answer = resolve));
    const w = mount(p.component, { props: { tabId: 't1', show: true } });
    await flush();
    expect(w.find('.panel-note').text()).toBe('Loading…');
    answer([]);
    await flush();
    expect(w.find('.panel-note').text()).toBe(p.empty);
    w.unmount();
  });

  it('closes by its button', async () => {
    shell.handlers[p.command] = () => [];
    const w = mount(p.component, { props: { tabId: 't1', show: true } });
    await flush();
    await w.find('button[title="Close"]').trigger('click');
    expect(w.emitted('close')).toHaveLength(1);
    w.unmount();
  });
});
