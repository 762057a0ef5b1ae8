// End-to-end tests of the AI SQL tab through the real back end: the tab asks
// for SQL against a SQLite connection's schema, a language-model stub on
// 127.0.0.1 answers as the provider's API does (the body streamed in pieces),
// and the test checks that the stub received the schema in the prompt, that
// the SQL lands in the editor, runs and shows its rows. A slow answer is
// cancelled from the tab, and a provider error shows in the tab while the
// next request still works.
//
// Each test runs once per provider of aiStub.mjs (TARNWICK_E2E_AI_PROVIDERS).

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { addConnection, missing, pageStore, startHarness } from './harness.mjs';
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
