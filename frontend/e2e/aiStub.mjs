// The language-model stub of the AI end-to-end tests: tests/ai/http_stub.py on
// 127.0.0.1 (a scripted HTTP server that records every request), and for each
// provider the settings that point Tarnwick at the stub and the reply shape
// of that provider's API. A provider is one entry of PROVIDERS; the tests take
// the list to run from TARNWICK_E2E_AI_PROVIDERS (comma separated).

import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { repo } from './harness.mjs';

const stubScript = path.join(repo, 'tests', 'ai', 'http_stub.py');

/** Starts the stub; resolves with its address, `script`, `requests` and `stop`. */
export function startStub() {
  const child = spawn('python3', [stubScript], { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the stub printed no port within 10 s\n${stderr}`)), 10000);
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the stub exited with ${code}\n${stderr}`));
    });
    readline.createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer);
      const port = Number(/^PORT (\d+)$/.exec(line.trim())?.[1]);
      const url = `http://127.0.0.1:${port}`;
      resolve({
        url,
        /** Queues answers (see http_stub.py for their fields). */
        async script(answers) {
          const r = await fetch(`${url}/__stub/script`, { method: 'POST', body: JSON.stringify(answers) });
          if (!r.ok) throw new Error(`stub script: ${r.status}`);
        },
        /** The requests the stub received so far. */
        async requests() {
          return (await fetch(`${url}/__stub/requests`)).json();
        },
        /** Waits until the stub has received `n` requests; answers them. */
        async waitForRequests(n, timeoutMs = 15000) {
          const end = Date.now() + timeoutMs;
          for (;;) {
            const got = await this.requests();
            if (got.length >= n) return got;
            if (Date.now() > end) throw new Error(`the stub received ${got.length} of ${n} requests`);
            await new Promise((r) => setTimeout(r, 50));
          }
        },
        stop() {
          child.stdin.end();
          return new Promise((r) => {
            if (child.exitCode !== null || child.signalCode !== null) return r();
            // A stream still being served can hold the stub open: it gets a
            // few seconds to end on its own, then it is killed.
            const kill = setTimeout(() => child.kill('SIGKILL'), 5000);
            child.once('exit', () => {
              clearTimeout(kill);
              r();
            });
          });
        },
      });
    });
  });
}

/** A model's answer text: the SQL in a fenced block, as the models write it. */
export const fenced = (sql) => `Here is the query:\n\n\`\`\`sql\n${sql}\n\`\`\`\n`;

/**
 * The providers. `settings(stubUrl)` are the AI settings that select the
 * provider (and send its requests to the stub); for a provider reached over
 * HTTP, `path` is the request path it uses, `reply(text)` the body of a
 * successful answer, `prompt(body)` the text of the request's messages and
 * `error` an error answer of that API, whose text the tab shows
 * (`errorText`). A provider without `path` (the
 * built-in model) answers by itself: it may add `timeoutMs`, and it runs only
 * the tests that need no stub.
 */
export const PROVIDERS = {
  ollama: {
    settings: (url) => ({ aiMode: 'integrated', ollamaUrl: url, ollamaModel: 'qwen2.5-coder:e2e' }),
    path: '/api/chat',
    model: 'qwen2.5-coder:e2e',
    reply: (text) => ({
      model: 'qwen2.5-coder:e2e',
      created_at: '2026-01-01T00:00:00Z',
      message: { role: 'assistant', content: text },
      done: true,
      prompt_eval_count: 321,
      eval_count: 17,
    }),
    prompt: (body) =>
      JSON.parse(body)
        .messages.map((m) => m.content)
        .join('\n'),
    error: { status: 404, body: { error: "model 'qwen2.5-coder:e2e' not found, try pulling it first" } },
    errorText: /model 'qwen2\.5-coder:e2e' not found/,
  },
  openai: {
    settings: (url) => ({ aiMode: 'cloud', cloudProvider: 'openai', cloudBaseUrl: url, cloudApiKey: 'sk-e2e-key', cloudModel: 'gpt-e2e' }),
    path: '/v1/chat/completions',
    model: 'gpt-e2e',
    reply: (text) => ({
      id: 'chatcmpl-e2e',
      object: 'chat.completion',
      model: 'gpt-e2e',
      choices: [{ index: 0, message: { role: 'assistant', content: text }, finish_reason: 'stop' }],
      usage: { prompt_tokens: 321, completion_tokens: 17, total_tokens: 338 },
    }),
    prompt: (body) =>
      JSON.parse(body)
        .messages.map((m) => m.content)
        .join('\n'),
    error: { status: 404, body: { error: { message: 'The model `gpt-e2e` does not exist', type: 'invalid_request_error' } } },
    errorText: /The model `gpt-e2e` does not exist/,
  },
};

/** The providers this run tests. */
export const providerNames = (process.env.TARNWICK_E2E_AI_PROVIDERS || 'ollama,openai')
  .split(',')
  .map((s) => s.trim())
  .filter(Boolean);
