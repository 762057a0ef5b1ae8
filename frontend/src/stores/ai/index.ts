// The AI store of one window: the generation state of every open AI tab (the
// prompt, whether a generation runs, its id, elapsed time, the progress text
// and the answer streamed so far, the prompt history, the last result and the
// SQL waiting to be applied) and the actions the AI tabs start.
//
// Every generation gets a fresh id, sent with the tab's id to generate_ai_sql.
// The back end's "ai-progress" and "ai-token" events carry both; a tab takes
// only the events of its own running generation, so a second tab (or an
// older, cancelled run of the same tab) never writes into it. Cancel names the
// generation by its id, so it stops this tab's run and no other.
//
// The tab's message log is the query store's message list of the tab; the
// text the answer lands in is the tab's content (an SQL editor or the routine
// editor is bound to it).

import { defineStore } from 'pinia';
import { reactive } from 'vue';
import { errorText, listen } from '@/bridge';
import { cancelAiGeneration, generateAiSql, listLocalModels } from '@/commands';
import type { AiProgressEvent, AiSqlResult, AiTokenEvent } from '@/types';
import { shortRandomId } from '@/utils/ids';
import { useConnectionsStore } from '../connections';
import { useQueryStore } from '../query';
import { useSessionStore } from '../session';
import { useTabsStore } from '../tabs';
import { useUiStore } from '../ui';
import { appendedSql, requestText, stampedRoutine, stampedSql, successLine, withPrompt, type AiTabKind } from './texts';

export type { AiTabKind } from './texts';

/** How the user applies pending SQL to the editor. */
export type PendingChoice = 'replace' | 'insert' | 'append' | 'discard';

/** The generation state of one AI tab. */
export interface AiTabState {
  prompt: string;
  loading: boolean;
  /** The id of the running generation, or null. */
  generationId: string | null;
  /**
   * The id of the last generation that ended with an answer, until the next
   * send: its last tokens may reach the page after the answer itself.
   */
  answeredId: string | null;
  /** Set by cancel: the running generation's answer is dropped. */
  cancelRequested: boolean;
  elapsedMs: number;
  /** The newest progress text of the running generation. */
  progress: string;
  /** The answer text streamed so far by the running generation. */
  streamed: string;
  /** Successful prompts, newest first. */
  history: string[];
  selectedModel: string;
  lastResult: AiSqlResult | null;
  /** The last failure's text, until the next send. */
  error: string | null;
  /** SQL tab only: generated SQL waiting for the user's choice. */
  pendingSql: string | null;
}

const ELAPSED_TICK_MS = 100;

function newState(): AiTabState {
  return {
    prompt: '',
    loading: false,
    generationId: null,
    answeredId: null,
    cancelRequested: false,
    elapsedMs: 0,
    progress: '',
    streamed: '',
    history: [],
    selectedModel: '',
    lastResult: null,
    error: null,
    pendingSql: null,
  };
}

/** Event payloads arrive parsed; a transport that hands over the JSON text is read too. */
function payloadOf<T>(payload: unknown): T | null {
  if (typeof payload === 'string') {
    try {
      return JSON.parse(payload) as T;
    } catch {
      return null;
    }
  }
  return payload && typeof payload === 'object' ? (payload as T) : null;
}

let generationCounter = 0;

/** A generation id no other run of this window (or another window) has. */
export function newGenerationId(tabId: string): string {
  generationCounter += 1;
  return `ai-${tabId}-${Date.now().toString(36)}-${generationCounter}-${shortRandomId()}`;
}

export const useAiStore = defineStore('ai', () => {
  const tabs = reactive<Record<string, AiTabState>>({});
  const models = reactive<{ names: string[] }>({ names: [] });
  const timers = new Map<string, ReturnType<typeof setInterval>>();
  const tabsStore = useTabsStore();

  let viewers = 0;
  let unlisten: (() => void)[] = [];
  let listening: Promise<void> | null = null;

  function stateOf(tabId: string): AiTabState {
    if (!tabs[tabId]) tabs[tabId] = newState();
    return tabs[tabId];
  }

  /** The state of the tab whose running generation is `generationId`, else null. */
  function runningOwner(tabId: string | null, generationId: string): AiTabState | null {
    if (!tabId) return null;
    const s = tabs[tabId];
    return s && s.loading && s.generationId === generationId ? s : null;
  }

  function onProgress(payload: unknown) {
    const e = payloadOf<AiProgressEvent>(payload);
    if (!e || typeof e.message !== 'string' || typeof e.generationId !== 'string') return;
    const s = runningOwner(e.tabId, e.generationId);
    if (!s) return;
    s.progress = e.message;
    useQueryStore().addTabMessage(e.tabId!, e.message);
  }

  function onToken(payload: unknown) {
    const e = payloadOf<AiTokenEvent>(payload);
    if (!e || typeof e.token !== 'string' || typeof e.generationId !== 'string') return;
    const s = runningOwner(e.tabId, e.generationId);
    if (s) {
      s.streamed += e.token;
      return;
    }
    // Events and answers travel apart: the tail of an answered run's stream
    // still belongs to its output.
    const done = e.tabId ? tabs[e.tabId] : undefined;
    if (done && !done.loading && done.answeredId === e.generationId) done.streamed += e.token;
  }

  function startListening(): Promise<void> {
    if (listening) return listening;
    const started: Promise<void> = Promise.all([
      listen('ai-progress', (e) => onProgress(e.payload)),
      listen('ai-token', (e) => onToken(e.payload)),
    ])
      .then((stops) => {
        // The last view may have gone (and another come) in the meantime.
        if (listening === started) unlisten = stops;
        else stops.forEach((stop) => stop());
      })
      .catch((err) => {
        if (listening === started) listening = null;
        console.error('Failed to listen for AI events:', err);
      });
    listening = started;
    return started;
  }

  function stopListening() {
    unlisten.forEach((stop) => stop());
    unlisten = [];
    listening = null;
  }

  async function loadModels() {
    try {
      const list = await listLocalModels();
      models.names = Array.isArray(list) ? list : [];
    } catch (err) {
      console.error('Failed to list models:', err);
    }
  }

  /**
   * An AI tab's view was created: follow the AI events, read the settings
   * again, load the connection's objects when none are known, list the model
   * files. Resolves when all of that has been done.
   */
  async function openView(tabId: string) {
    stateOf(tabId);
    viewers += 1;
    const conns = useConnectionsStore();
    const connectionId = tabsStore.tabs.find((t) => t.id === tabId)?.connectionId;
    const steps: Promise<unknown>[] = [startListening(), useSessionStore().fetchAppSettings(), loadModels()];
    if (connectionId && !conns.connectionObjects.has(connectionId)) steps.push(conns.refreshObjects(connectionId));
    await Promise.all(steps);
  }

  /** An AI tab's view went away. */
  function closeView(tabId: string) {
    stopTimer(tabId);
    viewers = Math.max(0, viewers - 1);
    if (viewers === 0) stopListening();
  }

  function startTimer(tabId: string, s: AiTabState) {
    stopTimer(tabId);
    const started = Date.now();
    s.elapsedMs = 0;
    timers.set(
      tabId,
      setInterval(() => {
        s.elapsedMs = Date.now() - started;
      }, ELAPSED_TICK_MS),
    );
  }

  function stopTimer(tabId: string) {
    const t = timers.get(tabId);
    if (t) clearInterval(t);
    timers.delete(tabId);
  }

  function mode(): string {
    return useSessionStore().aiMode || 'integrated';
  }

  /**
   * Sends the tab's prompt (or `prompt`) to the model. Resolves when the
   * generation has ended, successfully or not; never rejects.
   */
  async function generate(tabId: string, kind: AiTabKind, prompt?: string) {
    const tab = tabsStore.tabs.find((t) => t.id === tabId);
    const s = stateOf(tabId);
    const p = prompt ?? s.prompt;
    if (!tab || !tab.connectionId || s.loading || p.trim() === '') return;
    const ui = useUiStore();
    const query = useQueryStore();
    const m = mode();
    if (m === 'builtin' && models.names.length > 0 && !s.selectedModel) {
      ui.showToast('Please select a model first', 'error');
      return;
    }
    const generationId = newGenerationId(tabId);
    Object.assign(s, {
      loading: true,
      generationId,
      answeredId: null,
      cancelRequested: false,
      progress: '',
      streamed: '',
      error: null,
    });
    startTimer(tabId, s);
    const log = (text: string) => query.addTabMessage(tabId, text);
    log(kind === 'sql' ? `Starting AI generation (${m}) with prompt: "${p}"...` : `Starting AI generation with prompt: "${p}"...`);
    const content = tab.content ?? '';
    if (content !== '') log(kind === 'sql' ? 'Adding editor content to context...' : 'Adding routine definition to context...');
    log('Invoking AI model...');
    try {
      const result = await generateAiSql({
        connectionId: tab.connectionId,
        humanInput: requestText(kind, p, content, s.history),
        modelName: m === 'builtin' ? s.selectedModel : null,
        database: tab.database ?? null,
        schema: tab.schema ?? null,
        generationId,
        tabId,
      });
      if (s.cancelRequested) {
        log('Generation cancelled; its answer was dropped.');
        return;
      }
      s.lastResult = result;
      s.answeredId = generationId;
      s.history = withPrompt(s.history, p);
      const pending = kind === 'sql' && content.trim() !== '';
      if (kind === 'routine') {
        // The routine editor takes an outside text through restoreText.
        const text = stampedRoutine(result.sql);
        tab.content = text;
        tab.restoreText = text;
      } else if (pending) {
        s.pendingSql = result.sql;
      } else {
        tab.content = stampedSql(result.sql);
      }
      log(successLine(kind, result, pending));
      s.prompt = '';
    } catch (err) {
      const msg = errorText(err);
      if (s.cancelRequested) {
        log('Generation cancelled.');
        ui.showToast('AI generation cancelled', 'info');
      } else {
        s.error = msg;
        log(`Error: ${msg}`);
        ui.showToast(`AI Generation: ${msg}`, 'error', 6000);
      }
    } finally {
      stopTimer(tabId);
      if (s.generationId === generationId) Object.assign(s, { loading: false, generationId: null });
    }
  }

  /** Asks the back end to stop the tab's running generation. Never rejects. */
  async function cancel(tabId: string) {
    const s = tabs[tabId];
    if (!s?.loading || !s.generationId) return;
    s.cancelRequested = true;
    try {
      await cancelAiGeneration({ generationId: s.generationId });
      useQueryStore().addTabMessage(tabId, 'Cancellation requested...');
    } catch (err) {
      console.error('Failed to cancel AI generation:', err);
    }
  }

  /**
   * Applies or drops the tab's pending SQL. For "insert" it answers the bare
   * SQL, which the view inserts at the editor's cursor; else null.
   */
  function resolvePending(tabId: string, choice: PendingChoice): string | null {
    const s = tabs[tabId];
    const tab = tabsStore.tabs.find((t) => t.id === tabId);
    const sql = s?.pendingSql;
    if (!s || !tab || sql === null || sql === undefined) return null;
    s.pendingSql = null;
    if (choice === 'replace') tab.content = stampedSql(sql);
    else if (choice === 'append') tab.content = appendedSql(tab.content ?? '', sql);
    return choice === 'insert' ? sql : null;
  }

  // A closed tab's generation is cancelled and its state dropped.
  tabsStore.$onAction(({ name, args, after }) => {
    if (name !== 'closeTab') return;
    const tabId = args[0] as string;
    after(() => {
      if (tabsStore.tabs.some((t) => t.id === tabId)) return;
      void cancel(tabId);
      stopTimer(tabId);
      delete tabs[tabId];
    });
  });

  return { tabs, models, stateOf, openView, closeView, generate, cancel, resolvePending, loadModels };
});
