// Mounting an SQL tab's editor the way the workspace does: a new tab in the
// tabs store, whose content follows what the editor emits, the side panels
// stubbed out.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import type { Component } from 'vue';
import { useTabsStore } from '@/stores/tabs';
import type { Tab } from '@/types';

/** Mounts `component` for a new tab (id q1, q2 … by the count in `wrappers`) and adds the wrapper to `wrappers`. */
export async function mountForTab(component: Component, wrappers: VueWrapper[], tab: Partial<Tab> = {}) {
  const tabs = useTabsStore();
  const t: Tab = { id: `q${wrappers.length + 1}`, title: 'report', type: 'sql_query', connectionId: 'c1', content: '', ...tab };
  tabs.addTab(t);
  const live = tabs.tabs.find((x) => x.id === t.id)!;
  const w: VueWrapper = mount(component, {
    props: {
      tabId: t.id,
      modelValue: live.content ?? '',
      'onUpdate:modelValue': (v: string) => {
        live.content = v;
        void w.setProps({ modelValue: v });
      },
    },
    global: { stubs: { SqlHelpPanel: true, SnapshotManager: true, QueryHistoryManager: true } },
    attachTo: document.body,
  });
  wrappers.push(w);
  await flushPromises();
  return { w, tab: live };
}
