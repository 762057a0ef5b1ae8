// The frame of both AI tab views: it holds the view open in the AI store while
// mounted, sends the prompt as a generation of its kind, shows the running
// generation's reports and hands the tab and its state to what it frames.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { h } from 'vue';
import AiTabFrame from '@/components/ai/AiTabFrame.vue';
import { useAiStore, type AiTabKind, type AiTabState } from '@/stores/ai';
import { useTabsStore } from '@/stores/tabs';
import type { Tab } from '@/types';
import { installFakeShell, removeFakeShell } from '../fakeShell';

let wrapper: VueWrapper | null = null;

beforeEach(() => {
  installFakeShell({ get_app_settings: () => ({ aiMode: 'integrated' }), list_local_models: () => [], get_objects: () => [] });
  setActivePinia(createPinia());
  useTabsStore().addTab({ id: 'a1', title: 'AI', type: 'ai_sql', connectionId: 'c1', content: '' });
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  removeFakeShell();
  vi.restoreAllMocks();
});

function mountFrame(kind: AiTabKind, tabId: string | undefined = 'a1') {
  const ai = useAiStore();
  const opened = vi.spyOn(ai, 'openView').mockResolvedValue(undefined);
  const closed = vi.spyOn(ai, 'closeView').mockImplementation(() => undefined);
  const generate = vi.spyOn(ai, 'generate').mockResolvedValue(undefined);
  const seen: { tab: Tab; state: AiTabState }[] = [];
  wrapper = mount(AiTabFrame, {
    props: { tabId, kind },
    attrs: { 'data-test': 'framed' },
    slots: { default: (p: { tab: Tab; state: AiTabState }) => (seen.push(p), h('div', { class: 'below' }, p.tab.title)) },
  });
  return { ai, opened, closed, generate, seen };
}

describe('AiTabFrame', () => {
  it.each<AiTabKind>(['sql', 'routine'])('a %s tab: open while mounted, the prompt sent as a generation of its kind', async (kind) => {
    const { ai, opened, closed, generate, seen } = mountFrame(kind);
    await flushPromises();
    const w = wrapper!;
    expect(opened).toHaveBeenCalledWith('a1');
    expect(w.attributes('data-test')).toBe('framed');
    expect(w.attributes('data-tab')).toBe('a1');
    expect(w.find('.below').text()).toBe('AI');
    expect(seen.at(-1)?.state).toBe(ai.tabs.a1);
    await w.find('[data-test="ai-prompt-input"]').setValue('list users');
    await w.find('[data-test="ai-prompt-input"]').trigger('keydown', { key: 'Enter', ctrlKey: true });
    expect(generate).toHaveBeenCalledWith('a1', kind, 'list users');
    w.unmount();
    wrapper = null;
    expect(closed).toHaveBeenCalledWith('a1');
  });

  it("a generation's error shows until dismissed", async () => {
    const { ai } = mountFrame('sql');
    ai.tabs.a1.error = 'The model is not loaded';
    await flushPromises();
    const w = wrapper!;
    expect(w.find('[data-test="ai-error"]').text()).toContain('The model is not loaded');
    await w.find('[data-test="ai-error"] button').trigger('click');
    expect(ai.tabs.a1.error).toBeNull();
  });

  it('without a tab: nothing drawn, the store is not held open', async () => {
    const { opened, seen } = mountFrame('sql', 'gone');
    await flushPromises();
    expect(wrapper!.find('[data-test="ai-prompt-input"]').exists()).toBe(false);
    expect(seen).toEqual([]);
    expect(opened).toHaveBeenCalledWith('gone');
  });
});
