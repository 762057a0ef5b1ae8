import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useAiStore } from '@/stores/ai';
import { appendedSql, requestText, withPrompt } from '@/stores/ai/texts';
import { useQueryStore } from '@/stores/query';
import { useTabsStore } from '@/stores/tabs';
import { useUiStore } from '@/stores/ui';
import type { AiSqlResult, Tab } from '@/types';
import { flush, installFakeShell, removeFakeShell, type FakeShell } from '../fakeShell';

const RESULT: AiSqlResult = {
  sql: 'SELECT name FROM users',
  tokensIn: 120,
  tokensOut: 8,
  timeMs: 1530,
  model: 'qwen2.5:7b',
  tableCount: 3,
};

/** One generate_ai_sql call that the test answers when it wants. */
interface PendingCall {
  args: Record<string, unknown>;
  resolve(v: unknown): void;
  reject(e: unknown): void;
}

let shell: FakeShell;
let calls: PendingCall[];
let settings: Record<string, unknown>;
let models: string[];

beforeEach(() => {
  calls = [];
  settings = { aiMode: 'integrated' };
  models = [];
  shell = installFakeShell({
    get_app_settings: () => settings,
    list_local_models: () => models,
    get_objects: () => [],
    cancel_ai_generation: () => null,
    release_tab_session: () => null,
    generate_ai_sql: (args) => new Promise((resolve, reject) => calls.push({ args, resolve, reject })),
  });
  setActivePinia(createPinia());
});
afterEach(removeFakeShell);

function openTab(id: string, extra: Partial<Tab> = {}): Tab {
  const tabs = useTabsStore();
  tabs.addTab({ id, title: 'AI SQL Editor', type: 'ai_sql', connectionId: 'c1', content: '', ...extra });
  return tabs.tabs.find((t) => t.id === id)!;
}

async function settle() {
  for (let i = 0; i < 5; i++) await flush();
}

/** Opens the view of `id`, starts a generation of `prompt` and answers the call record. */
async function start(id: string, prompt = 'list users', kind: 'sql' | 'routine' = 'sql') {
  const ai = useAiStore();
  await ai.openView(id);
  const done = ai.generate(id, kind, prompt);
  await settle();
  return { ai, done, call: calls[calls.length - 1] };
}

const messages = (id: string) => (useQueryStore().queryResults[id]?.messages ?? []).map((m) => m.replace(/^\[[^\]]*\] /, ''));
const toasts = () => useUiStore().toasts.map((t) => `${t.type}: ${t.message}`);

describe('events of generations', () => {
  it.each([
    ['its own generation', (own: string) => ({ generationId: own, tabId: 'a' }), true],
    ['another tab with the same generation id', (own: string) => ({ generationId: own, tabId: 'b' }), false],
    ['its own tab but another generation', () => ({ generationId: 'ai-a-old-1', tabId: 'a' }), false],
    ['no tab', (own: string) => ({ generationId: own, tabId: null }), false],
  ])('a tab follows %s', async (_name, target, followed) => {
    openTab('a');
    openTab('b');
    const other = await start('b', 'count orders');
    const { ai, call, done } = await start('a');
    const own = call.args.generationId as string;
    expect(own).toMatch(/^ai-a-/);
    expect(call.args.tabId).toBe('a');
    shell.deliver('ai-progress', { ...target(own), message: 'Reading the schema...' });
    shell.deliver('ai-token', { ...target(own), token: 'SELECT' });
    shell.deliver('ai-token', JSON.stringify({ ...target(own), token: ' 1' }));
    expect(ai.tabs.a.streamed).toBe(followed ? 'SELECT 1' : '');
    expect(ai.tabs.a.progress).toBe(followed ? 'Reading the schema...' : '');
    expect(messages('a').includes('Reading the schema...')).toBe(followed);
    expect(ai.tabs.b.streamed).toBe('');
    expect(messages('b').includes('Reading the schema...')).toBe(false);
    call.resolve(RESULT);
    other.call.resolve(RESULT);
    await Promise.all([done, other.done]);
  });

  it('each generation has a fresh id; an answered one keeps its late tokens until the next send, which never takes them', async () => {
    openTab('a');
    const first = await start('a');
    const firstId = first.call.args.generationId;
    shell.deliver('ai-token', { generationId: firstId, tabId: 'a', token: 'SELECT' });
    first.call.resolve(RESULT);
    await first.done;
    // The tail of the stream can arrive after the answer.
    shell.deliver('ai-token', { generationId: firstId, tabId: 'a', token: ' 1' });
    expect(first.ai.tabs.a.streamed).toBe('SELECT 1');
    shell.deliver('ai-token', { generationId: firstId, tabId: 'b', token: ' wrong tab' });
    expect(first.ai.tabs.a.streamed).toBe('SELECT 1');
    const second = await start('a', 'again');
    expect(second.call.args.generationId).not.toBe(firstId);
    expect(second.ai.tabs.a.streamed).toBe('');
    shell.deliver('ai-token', { generationId: firstId, tabId: 'a', token: 'late' });
    expect(second.ai.tabs.a.streamed).toBe('');
    second.call.resolve(RESULT);
    await second.done;
    shell.deliver('ai-token', { generationId: firstId, tabId: 'a', token: 'late' });
    expect(second.ai.tabs.a.streamed).toBe('');
  });

  it('a cancelled or failed run takes no token after its end', async () => {
    openTab('a');
    const run = await start('a');
    const id = run.call.args.generationId;
    run.call.reject('boom');
    await run.done;
    shell.deliver('ai-token', { generationId: id, tabId: 'a', token: 'late' });
    expect(run.ai.tabs.a.streamed).toBe('');
  });
});

describe('cancel', () => {
  it('cancels only its own generation; the cancelled run ends without an error and lands nothing', async () => {
    openTab('a');
    openTab('b');
    const ai = useAiStore();
    await ai.openView('a');
    await ai.openView('b');
    const doneA = ai.generate('a', 'sql', 'list users');
    const doneB = ai.generate('b', 'sql', 'count orders');
    await settle();
    const [callA, callB] = calls;
    await ai.cancel('a');
    expect(shell.callsOf('cancel_ai_generation')).toEqual([{ generationId: callA.args.generationId }]);
    expect(messages('a')).toContain('Cancellation requested...');
    expect(ai.tabs.a.loading).toBe(true); // until the call itself ends
    callA.reject('Generation cancelled by user');
    await doneA;
    expect(ai.tabs.a).toMatchObject({ loading: false, generationId: null, error: null, prompt: '' });
    expect(useTabsStore().tabs.find((t) => t.id === 'a')!.content).toBe('');
    expect(messages('a')).toContain('Generation cancelled.');
    expect(toasts().some((t) => t.startsWith('error:'))).toBe(false);
    expect(ai.tabs.b.loading).toBe(true);
    callB.resolve(RESULT);
    await doneB;
    expect(useTabsStore().tabs.find((t) => t.id === 'b')!.content).toMatch(/^-- AI Generated at .*:\nSELECT name FROM users$/);
  });

  it('an answer that arrives after the cancel is dropped', async () => {
    const tab = openTab('a');
    const { ai, call, done } = await start('a');
    await ai.cancel('a');
    call.resolve(RESULT);
    await done;
    expect(tab.content).toBe('');
    expect(ai.tabs.a.lastResult).toBeNull();
    expect(ai.tabs.a.history).toEqual([]);
  });

  it('closing the tab cancels its generation', async () => {
    openTab('a');
    const { call, done } = await start('a');
    useTabsStore().closeTab('a');
    expect(shell.callsOf('cancel_ai_generation')).toEqual([{ generationId: call.args.generationId }]);
    call.reject('Generation cancelled by user');
    await done;
    expect(useAiStore().tabs.a).toBeUndefined();
  });
});

describe('errors', () => {
  it('a failure is logged and toasted, keeps the prompt, content and history, and the next request works', async () => {
    const tab = openTab('a', { content: 'SELECT 1' });
    const { ai, call, done } = await start('a', 'add a filter');
    ai.tabs.a.prompt = 'add a filter';
    call.reject('Ollama server returned error: 404 (model "x" not found)');
    await done;
    expect(messages('a')).toContain('Error: Ollama server returned error: 404 (model "x" not found)');
    expect(toasts()).toContain('error: AI Generation: Ollama server returned error: 404 (model "x" not found)');
    expect(ai.tabs.a).toMatchObject({ loading: false, prompt: 'add a filter', history: [], lastResult: null, pendingSql: null });
    expect(tab.content).toBe('SELECT 1');

    const again = ai.generate('a', 'sql', 'add a filter');
    await settle();
    calls[1].resolve(RESULT);
    await again;
    expect(ai.tabs.a).toMatchObject({ error: null, pendingSql: RESULT.sql, history: ['add a filter'], prompt: '' });
  });

  it.each([
    ['builtin with models and none chosen refuses', 'builtin', ['a.gguf'], '', false, undefined],
    ['builtin with a chosen model sends it', 'builtin', ['a.gguf'], 'a.gguf', true, 'a.gguf'],
    ['builtin without model files sends an empty name', 'builtin', [], '', true, ''],
    ['integrated sends no model name', 'integrated', ['a.gguf'], '', true, null],
  ])('%s', async (_name, mode, files, selected, sends, modelName) => {
    settings = { aiMode: mode };
    models = files;
    openTab('a');
    const ai = useAiStore();
    await ai.openView('a');
    ai.tabs.a.selectedModel = selected;
    const done = ai.generate('a', 'sql', 'list users');
    await settle();
    expect(calls.length).toBe(sends ? 1 : 0);
    if (!sends) {
      expect(toasts()).toContain('error: Please select a model first');
      return;
    }
    expect(calls[0].args.modelName).toBe(modelName);
    calls[0].resolve(RESULT);
    await done;
  });
});

describe('where the answer lands', () => {
  it.each([
    ['an empty editor takes the stamped SQL at once', '', 'list users', false],
    ['an editor of blanks sends the context form but takes the SQL at once', '  \n', 'In the context of the previous query', false],
    ['an editor with SQL leaves it and holds the SQL pending', 'SELECT 1', 'In the context of the previous query', true],
  ])('%s', async (_name, content, requestStart, pending) => {
    const tab = openTab('a', { content });
    const { ai, call, done } = await start('a');
    expect(String(call.args.humanInput).startsWith(requestStart)).toBe(true);
    call.resolve(RESULT);
    await done;
    expect(ai.tabs.a.pendingSql).toBe(pending ? RESULT.sql : null);
    if (pending) expect(tab.content).toBe(content);
    else expect(tab.content).toMatch(/^-- AI Generated at .*:\nSELECT name FROM users$/);
    expect(messages('a').at(-1)).toBe(
      `SQL generated${pending ? ' — review and apply below' : ' and applied'}. 120 tokens in / 8 out · 1.53s · 3 tables (qwen2.5:7b).`,
    );
  });

  it.each([
    ['replace', 'SELECT 1', /^-- AI Generated at .*:\nSELECT name FROM users$/, null],
    ['append', 'SELECT 1;\n\n\n', /^SELECT 1;\n\n-- AI Generated at .*:\nSELECT name FROM users$/, null],
    ['insert', 'SELECT 1', /^SELECT 1$/, RESULT.sql],
    ['discard', 'SELECT 1', /^SELECT 1$/, null],
  ] as const)('the pending choice %s', async (choice, content, expected, inserted) => {
    const tab = openTab('a', { content });
    const { ai, call, done } = await start('a');
    call.resolve(RESULT);
    await done;
    expect(ai.resolvePending('a', choice)).toBe(inserted);
    expect(tab.content).toMatch(expected);
    expect(ai.tabs.a.pendingSql).toBeNull();
  });

  it('a routine tab always replaces its definition with the commented stamp', async () => {
    const tab = openTab('r', { type: 'ai_routine_editor', content: 'CREATE PROCEDURE p() BEGIN END' });
    const { call, done } = await start('r', 'make it count', 'routine');
    expect(call.args.humanInput).toBe(
      'In the context of the previous query and the current routine definition below:\n\nCREATE PROCEDURE p() BEGIN END\n\nUpdate it as follows: make it count',
    );
    call.resolve(RESULT);
    await done;
    expect(tab.content).toMatch(/^\/\* AI Generated at .*: \*\/\nSELECT name FROM users$/);
    expect(tab.restoreText).toBe(tab.content);
    expect(messages('r')).toContain('Adding routine definition to context...');
    expect(messages('r').at(-1)).toMatch(/^Routine generated\. 120 tokens in/);
  });
});

describe('texts', () => {
  it('the request names the newest prompt as context', () => {
    expect(requestText('sql', 'add a limit', 'SELECT 1', ['newest', 'older'])).toBe(
      'In the context of newest and the current SQL below:\n\nSELECT 1\n\nUpdate it as follows: add a limit',
    );
  });

  it('the history keeps the newest 20 prompts', () => {
    let h: string[] = [];
    for (let i = 1; i <= 21; i++) h = withPrompt(h, `p${i}`);
    expect(h.length).toBe(20);
    expect(h[0]).toBe('p21');
    expect(h.at(-1)).toBe('p2');
  });

  it('appending to blanks only gives the stamped SQL alone', () => {
    expect(appendedSql(' \n\n', 'SELECT 2')).toMatch(/^-- AI Generated at .*:\nSELECT 2$/);
  });
});
