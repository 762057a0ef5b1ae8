// The start of every window's page under the page's real content policy: with
// the application's script held back, the page already has the stored theme
// (the classic script that sets it is allowed by the policy) and shows nothing
// else: the main window's first frame is drawn by the application itself,
// which mounts on the page's empty #app.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { missing, startHarness } from './harness.mjs';

if (missing) console.log(`# e2e ${missing}`);

let h;

before(async () => {
  if (missing) return;
  h = await startHarness();
});

after(async () => {
  await h?.stop();
});

function windowUrl(route, label) {
  const u = new URL(route, h.baseUrl);
  u.searchParams.set('token', h.token);
  u.searchParams.set('tw_label', label);
  return u.toString();
}

// A page whose entry script never arrives: what it shows is the static page
// alone. Answers the page and the policy violations and errors it reported.
async function pageWithoutApp(route, label, { theme, colorScheme }) {
  const page = await h.context.newPage();
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(m.text());
  });
  page.on('pageerror', (e) => problems.push(e.message));
  await page.emulateMedia({ colorScheme });
  await page.addInitScript((stored) => {
    if (stored === null) localStorage.removeItem('theme');
    else localStorage.setItem('theme', stored);
    document.addEventListener('securitypolicyviolation', (e) => console.error(`policy violation: ${e.violatedDirective}`));
  }, theme);
  await page.route(/\/assets\/index-[^/]*\.js(\?.*)?$/, (r) => r.abort());
  await page.goto(windowUrl(route, label));
  await page.waitForLoadState('load');
  return { page, problems };
}

// The stored theme, the system's, the class on the page and the page's colour token.
const THEMES = [
  ['light', 'dark', 'light', 'rgb(255, 255, 255)'],
  ['dark', 'light', 'dark', 'rgb(10, 11, 16)'],
  [null, 'light', 'dark', 'rgb(10, 11, 16)'],
  ['system', 'light', 'light', 'rgb(255, 255, 255)'],
];

for (const [theme, colorScheme, cls, colour] of THEMES) {
  test(
    `before the application runs, the main window has the "${cls}" theme (stored ${theme}, system ${colorScheme}) and nothing more`,
    {
      skip: missing ?? false,
      timeout: 60000,
    },
    async () => {
      const { page, problems } = await pageWithoutApp('/', 'main', { theme, colorScheme });
      const classes = await page.evaluate(() => [...document.documentElement.classList]);
      assert.deepEqual(classes, [cls]);
      assert.equal(await page.evaluate(() => document.querySelector('#app').childNodes.length), 0);
      // The page's sheet draws with the theme's tokens (read through an element, as drawn).
      const drawn = await page.evaluate(() => {
        const probe = document.createElement('i');
        probe.style.color = 'var(--bg-primary)';
        document.body.append(probe);
        return getComputedStyle(probe).color;
      });
      assert.equal(drawn, colour);
      assert.deepEqual(
        problems.filter((p) => !/index-[^/]*\.js|Failed to load resource/.test(p)),
        [],
      );
      await page.close();
    },
  );
}

test('the other windows have the stored theme before the application runs', { skip: missing ?? false, timeout: 60000 }, async () => {
  for (const [route, label] of [
    ['/settings', 'settings'],
    ['/history', 'history'],
    ['/import', 'import'],
    ['/history-detail', 'history-detail'],
  ]) {
    const { page } = await pageWithoutApp(route, label, { theme: 'light', colorScheme: 'dark' });
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('light')), true, route);
    await page.close();
  }
});

test('the application draws the main window on the page', { skip: missing ?? false, timeout: 60000 }, async () => {
  const page = await h.newWindow('/', 'main');
  await page.waitForSelector('.main-view .welcome');
  assert.equal(await page.locator('#app > .main-view').count(), 1);
  await h.shot(page, 'page-start-mounted.png');
  await page.close();
});
