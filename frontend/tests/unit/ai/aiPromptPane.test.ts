import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import AiPromptPane from '@/components/ai/AiPromptPane.vue';

const BASE = {
  modelValue: 'list users',
  loading: false,
  history: [] as string[],
  models: ['a.gguf'],
  selectedModel: '',
  aiMode: 'builtin',
  elapsedMs: 0,
  lastStats: null,
};

describe('AiPromptPane', () => {
  it.each([
    ['builtin with models shows it', {}, true],
    ['integrated hides it', { aiMode: 'integrated' }, false],
    ['no models hides it', { models: [] }, false],
    ['loading hides it', { loading: true }, false],
  ])('the model selector: %s', (_name, props, shown) => {
    const w = mount(AiPromptPane, { props: { ...BASE, ...props } });
    expect(w.find('[data-test="ai-model"]').exists()).toBe(shown);
  });

  it.each([
    ['a prompt with Ctrl+Enter sends it untrimmed', ' list users ', false, [[' list users ']]],
    ['a blank prompt sends nothing', '  \n ', false, undefined],
    ['nothing is sent while loading', 'list users', true, undefined],
  ])('%s', async (_name, text, loading, sent) => {
    const w = mount(AiPromptPane, { props: { ...BASE, modelValue: text, loading } });
    await w.find('[data-test="ai-prompt-input"]').trigger('keydown', { key: 'Enter', ctrlKey: true });
    expect(w.emitted('send')).toEqual(sent);
  });

  it('while loading the cancel button replaces send and the status shows the elapsed time', async () => {
    const w = mount(AiPromptPane, { props: { ...BASE, loading: true, elapsedMs: 2345 } });
    expect(w.find('[data-action="ai-send"]').exists()).toBe(false);
    await w.find('[data-action="ai-cancel"]').trigger('click');
    expect(w.emitted('cancel')).toHaveLength(1);
    expect(w.find('[data-test="ai-status"]').text()).toContain('Generating… 2.3s');
    expect((w.find('[data-test="ai-prompt-input"]').element as HTMLTextAreaElement).disabled).toBe(true);
  });

  it('the status line shows the last result, and a history entry fills the prompt', async () => {
    const w = mount(AiPromptPane, {
      props: {
        ...BASE,
        history: ['older prompt'],
        lastStats: { sql: 'x', tokensIn: 1234, tokensOut: 5, timeMs: 1500, model: 'm1', tableCount: 3 },
      },
    });
    expect(w.find('[data-test="ai-status"]').text()).toMatch(/1\.50s.*1,234 in.*5 out.*3 tables.*m1/);
    await w.find('[data-action="ai-history"]').trigger('click');
    await w.find('.history-item').trigger('click');
    expect(w.emitted('update:modelValue')).toEqual([['older prompt']]);
    expect(w.find('[data-test="ai-history"]').exists()).toBe(false);
  });
});
