// End-to-end tests of the AI SQL tab through the real back end: the tab asks
// for SQL against a SQLite connection's schema, a language-model stub on
// 127.0.0.1 answers as the provider's API does (the body streamed in pieces),
// and the test checks that the stub received the schema in the prompt, that
// the SQL lands in the editor, runs and shows its rows. A slow answer is
// cancelled from the tab, and a provider error shows in the tab while the
// next request still works.
//
// Each test runs once per provider of aiStub.mjs (TARNWICK_E2E_AI_PROVIDERS).
// The built-in model has tests of its own at the end: a tiny scripted model
// in the models folder answers inside the back end, with no stub.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { addConnection, missing, pageStore, repo, startHarness } from './harness.mjs';
import { PROVIDERS, fenced, providerNames, startStub } from './aiStub.mjs';

if (missing) console.log(`# e2e ${missing}`);

const SQL = 'SELECT name, email FROM customers WHERE vip = 1 ORDER BY name';
let h;
let page;
let stub;
let connectionId;

before(async () => {
  if (missing) return;
  h = await startHarness();
  page = await h.newWindow('/', 'main');
  await page.waitForSelector('.welcome');
  const file = path.join(h.work, 'crm.db');
  execFileSync('sqlite3', [
    file,
    `CREATE TABLE customers(id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT, vip INTEGER DEFAULT 0);
     CREATE TABLE invoices(id INTEGER PRIMARY KEY, customer_id INTEGER REFERENCES customers(id), amount_due REAL);
     INSERT INTO customers(name, email, vip) VALUES ('Ada Lovelace', 'ada@example.org', 1),
       ('Charles Babbage', 'charles@example.org', 0), ('Grace Hopper', 'grace@example.org', 1);`,
  ]);
  connectionId = await addConnection(h, page, { name: 'CRM', dbType: 'sqlite', host: file });
  await pageStore(page, 'connections', (s) => s.loadConnections());
  await pageStore(page, 'connections', (s, id) => s.connect(id), connectionId);
});

after(async () => {
  await h?.stop();
  await stub?.stop();
});

/** Points the AI settings at a fresh stub (nothing queued, nothing received) as provider `name`. */
async function useProvider(name) {
  await stub?.stop();
  stub = await startStub();
  await h.invoke(page, 'update_app_settings', { changes: PROVIDERS[name].settings(stub.url) });
}

/** Opens a new AI SQL tab on the connection; answers its view's selector. */
async function openAiTab() {
  const tabId = await pageStore(
    page,
    'tabs',
    async (s, id) => {
      await s.openAiSqlEditor(id);
      return s.activeTabId;
    },
    connectionId,
  );
  const root = `[data-test="ai-sql-editor"][data-tab="${tabId}"]`;
  await page.waitForSelector(`${root} .monaco-editor .view-lines`);
  return { tabId, root };
}

async function send(root, prompt) {
  await page.fill(`${root} [data-test="ai-prompt-input"]`, prompt);
  await page.press(`${root} [data-test="ai-prompt-input"]`, 'Control+Enter');
}

const tabContent = (tabId) => pageStore(page, 'tabs', (s, id) => s.tabs.find((t) => t.id === id)?.content ?? null, tabId);
const tabMessages = (tabId) => pageStore(page, 'query', (s, id) => [...(s.queryResults[id]?.messages ?? [])], tabId);

for (const name of providerNames) {
  const provider = PROVIDERS[name];

  test(
    `${name}: the AI tab's SQL comes from the schema-aware prompt, lands in the editor and runs`,
    { skip: missing ?? false, timeout: 90000 },
    async () => {
      await useProvider(name);
      if (provider.reply) await stub.script([{ body: provider.reply(fenced(SQL)), mode: 'slow', chunks: 6, delay_ms: 60 }]);
      const { tabId, root } = await openAiTab();
      await send(root, 'Show the names and emails of the VIP customers');

      await page.waitForSelector(`${root} .monaco-editor .view-lines:has-text("AI Generated at")`, {
        timeout: provider.timeoutMs ?? 20000,
      });
      const content = await tabContent(tabId);
      assert.match(content, /^-- AI Generated at .+:\n/);
      // A scripted answer is known word for word; a real model's is not.
      if (provider.path) assert.ok(content.endsWith(SQL), content);

      if (provider.path) {
        const [req] = await stub.requests();
        assert.equal(req.method, 'POST');
        assert.equal(req.path, provider.path);
        const prompt = provider.prompt(req.body);
        for (const word of ['SQLite', 'customers', 'invoices', 'amount_due', 'email', 'Show the names and emails of the VIP customers']) {
          assert.ok(prompt.includes(word), `the prompt lacks ${word}:\n${prompt}`);
        }
        await page.waitForSelector(`${root} [data-test="ai-status"]:has-text("321 in")`);
      }
      await page.waitForSelector(`${root} [data-test="ai-status"]:has-text("2 tables")`);
      assert.equal(await page.inputValue(`${root} [data-test="ai-prompt-input"]`), '');

      await page.click(`${root} [data-action="run"]`);
      await page.waitForSelector(`${root} [data-test="result-pane"] :text("Grace Hopper")`, { timeout: 15000 });
      const pane = await page.textContent(`${root} [data-test="result-pane"]`);
      assert.ok(pane.includes('ada@example.org'), pane);
      assert.ok(!pane.includes('Charles Babbage'), pane);
      const log = await tabMessages(tabId);
      assert.ok(
        log.some((m) => m.includes(provider.path ? 'SQL generated and applied. 321 tokens in / 17 out' : 'SQL generated and applied.')),
        log.join('\n'),
      );
      await h.shot(page, `ai-sql-${name}.png`);
    },
  );

  // The slow answer and the error bodies of the stub exist only for the providers reached over HTTP.
  const stubOnly = missing ?? (provider.path ? false : 'the provider is not reached over HTTP');

  test(`${name}: cancel during a slow answer stops it; the next request works`, { skip: stubOnly, timeout: 90000 }, async () => {
    await useProvider(name);
    // About 40 s if nobody stops it.
    await stub.script([
      { body: provider.reply(fenced('SELECT 1 AS never')), mode: 'slow', chunks: 80, delay_ms: 500 },
      { body: provider.reply(fenced('SELECT COUNT(*) AS vip_count FROM customers WHERE vip = 1')) },
    ]);
    const { tabId, root } = await openAiTab();
    await send(root, 'Something slow');
    await stub.waitForRequests(1);
    await page.waitForSelector(`${root} [data-action="ai-cancel"]`);
    await page.waitForSelector(`${root} [data-test="ai-status"]:has-text("Generating")`);
    // The view streams the tokens of its own generation only (the built-in
    // model sends them; here they come as the shell would deliver them).
    const own = await pageStore(page, 'ai', (s, id) => s.tabs[id].generationId, tabId);
    const token = (generationId, text) =>
      page.evaluate(
        ([g, t, x]) => window.__TARNWICK__.emit('ai-token', { generationId: g, tabId: t, token: x }),
        [generationId, tabId, text],
      );
    await token('ai-another-generation', 'WRONG ');
    await token(own, 'SELECT ');
    await token(own, '42');
    await page.waitForSelector(`${root} [data-test="ai-stream"]:has-text("SELECT 42")`);
    assert.equal((await page.textContent(`${root} [data-test="ai-stream"]`)).trim(), 'SELECT 42');
    await h.shot(page, `ai-sql-${name}-generating.png`);
    await page.click(`${root} [data-action="ai-cancel"]`);
    await page.waitForSelector(`${root} [data-action="ai-send"]`, { timeout: 10000 });
    const log = await tabMessages(tabId);
    assert.ok(
      log.some((m) => m.endsWith('Cancellation requested...')),
      log.join('\n'),
    );
    assert.ok(
      log.some((m) => m.endsWith('Generation cancelled.')),
      log.join('\n'),
    );
    assert.equal(await tabContent(tabId), '');
    // The prompt stays for another try.
    assert.equal(await page.inputValue(`${root} [data-test="ai-prompt-input"]`), 'Something slow');

    await send(root, 'Count the VIP customers');
    await page.waitForSelector(`${root} .monaco-editor .view-lines:has-text("vip_count")`, { timeout: 20000 });
    assert.equal((await stub.requests()).length, 2);
  });

  test(`${name}: a provider error shows in the tab, and the next request works`, { skip: stubOnly, timeout: 90000 }, async () => {
    await useProvider(name);
    await stub.script([provider.error, { body: provider.reply(fenced('SELECT name FROM customers')) }]);
    const { tabId, root } = await openAiTab();
    await send(root, 'List customers');
    await page.waitForSelector('.toast:has-text("AI Generation: ")', { timeout: 20000 });
    const log = await tabMessages(tabId);
    assert.ok(
      log.some((m) => m.includes(' Error: ') && provider.errorText.test(m)),
      log.join('\n'),
    );
    assert.match(await page.textContent(`${root} [data-test="ai-error"]`), provider.errorText);
    assert.equal(await tabContent(tabId), '');
    assert.equal(await page.inputValue(`${root} [data-test="ai-prompt-input"]`), 'List customers');
    await h.shot(page, `ai-sql-${name}-error.png`);

    await page.press(`${root} [data-test="ai-prompt-input"]`, 'Control+Enter');
    await page.waitForSelector(`${root} .monaco-editor .view-lines:has-text("FROM customers")`, { timeout: 20000 });
    assert.deepEqual(h.consoleErrors, []);
  });

  test(
    `${name}: the AI routine tab writes the generated definition into its routine editor`,
    { skip: stubOnly, timeout: 90000 },
    async () => {
      await useProvider(name);
      const definition = 'CREATE VIEW vip_customers AS SELECT id, name FROM customers WHERE vip = 1';
      await stub.script([{ body: provider.reply(fenced(definition)) }]);
      const tabId = await pageStore(
        page,
        'tabs',
        async (s, id) => {
          await s.openAiRoutineEditor(id);
          return s.activeTabId;
        },
        connectionId,
      );
      const root = `[data-test="ai-routine-editor"][data-tab="${tabId}"]`;
      await page.waitForSelector(`${root} [data-test="routine-editor"] .monaco-editor .view-lines`);
      await send(root, 'A view of the VIP customers');
      await page.waitForSelector(`${root} [data-test="routine-editor"] .view-lines:has-text("vip_customers")`, { timeout: 20000 });
      const content = await tabContent(tabId);
      assert.match(content, /^\/\* AI Generated at .+: \*\/\n/);
      assert.ok(content.endsWith(definition), content);
      const log = await tabMessages(tabId);
      assert.ok(
        log.some((m) => m.includes('Routine generated. 321 tokens in / 17 out')),
        log.join('\n'),
      );
      await h.shot(page, `ai-routine-${name}.png`);
    },
  );
}

// The built-in model: a tiny Qwen2 made by the back end's fixture writer whose
// greedy answer to any chat prompt is a fixed text, one byte token per
// character. It runs inside the back end itself, so the whole path is real:
// the models folder, loading, the prompt, the token events and the editor.
const SCRIPTED = 'SeLECT 1';
const fixtureWriter = path.join(repo, 'tests', 'ai', 'builtin', 'make_tiny_qwen2.py');

/** Writes the scripted tiny model as `models/<name>` and its tokenizer.json beside it (unless `withTokenizer` is false). */
function writeTinyModel(models, name, { withTokenizer = true } = {}) {
  const made = fs.mkdtempSync(path.join(h.work, 'tiny-'));
  // A context long enough for the schema prompt, which the tiny vocabulary spells nearly byte by byte.
  execFileSync('/usr/bin/python3', [fixtureWriter, made, 'f32', '3', '--ctx', '8192', '--scripted', SCRIPTED, '--steps', '0']);
  fs.mkdirSync(models, { recursive: true });
  fs.copyFileSync(path.join(made, 'model.gguf'), path.join(models, name));
  if (withTokenizer) fs.copyFileSync(path.join(made, 'tokenizer.json'), path.join(models, 'tokenizer.json'));
  return fs.readFileSync(path.join(made, 'tokenizer.json'));
}

const builtinSkip = missing ?? (fs.existsSync('/usr/bin/python3') ? false : 'no /usr/bin/python3 for the model fixture');

test(
  'builtin: the tiny model in the models folder streams its answer into the AI tab',
  { skip: builtinSkip, timeout: 120000 },
  async () => {
    const models = path.join(h.work, 'home', '.tarnlink', 'models');
    writeTinyModel(models, 'tiny.gguf');
    await h.invoke(page, 'update_app_settings', { changes: { aiMode: 'builtin' } });
    const { tabId, root } = await openAiTab();
    // With models in the folder the tab asks for one before it sends anything.
    await page.waitForSelector(`${root} [data-test="ai-model"] option[value="tiny.gguf"]`, { state: 'attached' });
    await send(root, 'Show the names of the VIP customers');
    await page.waitForSelector('.toast:has-text("Please select a model first")');
    assert.equal(await tabContent(tabId), '');
    await page.selectOption(`${root} [data-test="ai-model"]`, 'tiny.gguf');
    // Every "ai-token" event of the page, as the shell delivers it.
    await page.evaluate(() => {
      window.__builtinTokens = [];
      return window.__TARNWICK__
        .listen('ai-token', (e) => window.__builtinTokens.push(typeof e.payload === 'string' ? JSON.parse(e.payload) : e.payload))
        .then(() => undefined);
    });
    await page.press(`${root} [data-test="ai-prompt-input"]`, 'Control+Enter');

    await page.waitForSelector(`${root} .monaco-editor .view-lines:has-text("AI Generated at")`, { timeout: 60000 });
    const content = await tabContent(tabId);
    assert.match(content, /^-- AI Generated at .+:\n/);
    assert.ok(content.endsWith(`\n${SCRIPTED}`), content);
    // The token events spell the answer, in order, all of one generation of this tab.
    const tokens = () => page.evaluate(() => window.__builtinTokens);
    await page
      .waitForFunction((text) => window.__builtinTokens.map((t) => t.token).join('') === text, SCRIPTED, { timeout: 15000 })
      .catch(async () => assert.fail(`the token events: ${JSON.stringify(await tokens())}`));
    const events = await tokens();
    assert.equal(events.length, SCRIPTED.length);
    assert.equal(new Set(events.map((t) => `${t.tabId} ${t.generationId}`)).size, 1);
    assert.equal(events[0].tabId, tabId);
    // The tab streamed the tokens that reached it while the run was going, in order
    // (the test bridge may deliver the last ones after the command's answer).
    const streamed = await pageStore(page, 'ai', (s, id) => s.tabs[id].streamed, tabId);
    assert.ok(SCRIPTED.startsWith(streamed), streamed);
    const log = await tabMessages(tabId);
    for (const line of [
      'Loading local model tiny.gguf (this may take a moment)...',
      'Model loaded.',
      'Prefill done. Starting generation...',
    ]) {
      assert.ok(
        log.some((m) => m.endsWith(line)),
        `missing "${line}":\n${log.join('\n')}`,
      );
    }
    // One token per character of the answer.
    assert.ok(
      log.some((m) => m.includes(`SQL generated and applied.`) && m.includes(`/ ${SCRIPTED.length} out`)),
      log.join('\n'),
    );
    await page.waitForSelector(`${root} [data-test="ai-status"]:has-text("${SCRIPTED.length} out")`);
    await page.waitForSelector(`${root} [data-test="ai-status"]:has-text("tiny.gguf")`);
    await h.shot(page, 'ai-sql-builtin.png');
    assert.deepEqual(h.consoleErrors, []);
  },
);

test('builtin: cancel stops the run before its first token; the next request works', { skip: builtinSkip, timeout: 120000 }, async () => {
  const models = path.join(h.work, 'home', '.tarnlink', 'models');
  // A second file makes the back end load again; its tokenizer.json is a pipe
  // that the test fills only after the cancel, so the cancel lands while the
  // run is still loading, whatever the speed of the machine.
  const tokenizerPath = path.join(models, 'tokenizer.json');
  const tokenizer = writeTinyModel(models, 'tiny-2.gguf', { withTokenizer: false });
  fs.rmSync(tokenizerPath, { force: true });
  execFileSync('mkfifo', [tokenizerPath]);
  let filled = false;
  // Hands the tokenizer to a reader waiting on the pipe, if there is one yet,
  // and leaves a plain file in its place for every later load.
  const fill = () => {
    if (filled) return;
    filled = true;
    let fd = null;
    try {
      fd = fs.openSync(tokenizerPath, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK);
    } catch (e) {
      if (e.code !== 'ENXIO') throw e; // no reader yet: it will find the plain file
    }
    if (fd !== null) {
      fs.writeSync(fd, tokenizer); // far below the pipe's buffer
      fs.closeSync(fd);
    }
    fs.rmSync(tokenizerPath);
    fs.writeFileSync(tokenizerPath, tokenizer);
  };
  try {
    await h.invoke(page, 'update_app_settings', { changes: { aiMode: 'builtin' } });
    const { tabId, root } = await openAiTab();
    await page.waitForSelector(`${root} [data-test="ai-model"] option[value="tiny-2.gguf"]`, { state: 'attached' });
    await page.selectOption(`${root} [data-test="ai-model"]`, 'tiny-2.gguf');
    await send(root, 'Something cancelled');
    await page.waitForSelector(`${root} [data-test="ai-progress"]:has-text("Loading local model tiny-2.gguf")`);
    await page.click(`${root} [data-action="ai-cancel"]`);
    for (const end = Date.now() + 15000; !(await tabMessages(tabId)).some((m) => m.endsWith('Cancellation requested...'));) {
      assert.ok(Date.now() < end, 'the cancel was not acknowledged');
      await new Promise((r) => setTimeout(r, 50));
    }
    fill();
    await page.waitForSelector(`${root} [data-action="ai-send"]`, { timeout: 30000 });
    const log = await tabMessages(tabId);
    assert.ok(
      log.some((m) => m.endsWith('Generation cancelled.')),
      log.join('\n'),
    );
    assert.ok(!log.some((m) => m.includes('Starting generation')), log.join('\n'));
    assert.equal(await pageStore(page, 'ai', (s, id) => s.tabs[id].streamed, tabId), '');
    assert.equal(await tabContent(tabId), '');
    assert.equal(await page.inputValue(`${root} [data-test="ai-prompt-input"]`), 'Something cancelled');

    // The model loaded before the cancel stays loaded and answers the next request.
    await page.press(`${root} [data-test="ai-prompt-input"]`, 'Control+Enter');
    await page.waitForSelector(`${root} .monaco-editor .view-lines:has-text("AI Generated at")`, { timeout: 60000 });
    assert.ok((await tabContent(tabId)).endsWith(`\n${SCRIPTED}`));
    const after = await tabMessages(tabId);
    assert.equal(after.filter((m) => m.includes('Loading local model tiny-2.gguf')).length, 1, after.join('\n'));
  } finally {
    fill();
  }
});
