// Start of the main window: what the first paint loads. The shell, sidebar and
// welcome page come with the entry script; the code editor and the views of the
// tabs are chunks of their own that come only when a tab needs them.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { missing, pageStore, startHarness } from './harness.mjs';

if (missing) console.log(`# e2e ${missing}`);

let h;
// Every script the browser received: [url, bytes].
const scripts = [];
const pending = [];

before(async () => {
  if (missing) return;
  h = await startHarness();
  h.context.on('response', (r) => {
    if (r.request().resourceType() !== 'script') return;
    pending.push(
      r.body().then(
        (b) => scripts.push([r.url(), b.length]),
        () => undefined,
      ),
    );
  });
});

after(async () => {
  await h?.stop();
});

async function scriptBytes() {
  await Promise.all(pending);
  return scripts.reduce((n, [, bytes]) => n + bytes, 0);
}

test(
  'the main window paints without the code editor, which comes with the first query tab',
  { skip: missing ?? false, timeout: 60000 },
  async () => {
    const page = await h.newWindow('/', 'main');
    await page.waitForSelector('.sidebar');
    await page.waitForSelector('.welcome');
    await page.waitForLoadState('load');
    const atStart = await scriptBytes();
    // The whole application with the editor is over 4 MB; its first paint
    // needs a tenth of that.
    assert.ok(atStart < 500_000, `scripts before the first tab: ${atStart} bytes (${scripts.map((s) => s[0])})`);
    assert.equal(await page.locator('.monaco-editor').count(), 0);

    await pageStore(page, 'tabs', (s) => s.addTab({ id: 'q1', title: 'Query', type: 'sql_query', connectionId: '' }));
    await page.waitForSelector('[data-tab-view="q1"] .monaco-editor .view-lines');
    await page.click('[data-tab-view="q1"] .monaco-editor .view-lines');
    await page.keyboard.type('SELECT 1');
    // Monaco draws spaces as no-break spaces.
    await page.waitForFunction(() =>
      document
        .querySelector('[data-tab-view="q1"] .monaco-editor .view-lines')
        ?.textContent?.replace(/\u00a0/g, ' ')
        .includes('SELECT 1'),
    );
    const withEditor = await scriptBytes();
    assert.ok(withEditor - atStart > 2_000_000, `the editor brought ${withEditor - atStart} bytes of script`);
    assert.deepEqual(
      h.consoleErrors.filter((e) => !/Failed to load resource|query history|schema cache/.test(e)),
      [],
    );
  },
);
