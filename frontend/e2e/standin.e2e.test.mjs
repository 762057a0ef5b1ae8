// The page's stand-in of the main window's first frame, under the page's real
// content policy: with the application's script held back, the main window
// shows the stand-in in the stored theme (the classic script that sets it is
// allowed by the policy), the other windows do not show it, and once the
// application has mounted it is gone.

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

function shown(page) {
  return page.evaluate(() => {
    const el = document.querySelector('#app > .boot');
    if (!el) return null;
    const box = el.getBoundingClientRect();
    return getComputedStyle(el).display !== 'none' && box.width > 0 && box.height > 0;
  });
}

// The stored theme, the system's, the class on the page and the colour of the
// stand-in's sidebar.
const THEMES = [
  ['light', 'dark', 'light', 'rgb(248, 250, 252)'],
  ['dark', 'light', 'dark', 'rgb(20, 22, 31)'],
  [null, 'light', 'dark', 'rgb(20, 22, 31)'],
  ['system', 'light', 'light', 'rgb(248, 250, 252)'],
];

for (const [theme, colorScheme, cls, sidebar] of THEMES) {
  test(
    `the main window shows the stand-in at once in the "${cls}" theme (stored ${theme}, system ${colorScheme})`,
    {
      skip: missing ?? false,
      timeout: 60000,
    },
    async () => {
      const { page, problems } = await pageWithoutApp('/', 'main', { theme, colorScheme });
      assert.equal(await shown(page), true);
      const classes = await page.evaluate(() => [...document.documentElement.classList]);
      assert.ok(classes.includes(cls) && !classes.includes(cls === 'dark' ? 'light' : 'dark'), `classes: ${classes}`);
      const colour = await page.evaluate(() => getComputedStyle(document.querySelector('.boot-sidebar')).backgroundColor);
      assert.equal(colour, sidebar);
      assert.equal(await page.locator('.boot h1').textContent(), 'Tarnwick');
      // Nothing in it takes a click or the focus.
      await page.evaluate(() => {
        window.clicked = 0;
        document.querySelector('.boot-new-conn').addEventListener('click', () => window.clicked++);
      });
      const box = await page.locator('.boot-new-conn').boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      assert.deepEqual(await page.evaluate(() => [window.clicked, document.activeElement?.tagName]), [0, 'BODY']);
      assert.deepEqual(
        problems.filter((p) => !/index-[^/]*\.js|Failed to load resource/.test(p)),
        [],
      );
      await page.close();
    },
  );
}

test('the other windows show no stand-in', { skip: missing ?? false, timeout: 60000 }, async () => {
  for (const [route, label] of [
    ['/settings', 'settings'],
    ['/history', 'history'],
    ['/import', 'import'],
    ['/history-detail', 'history-detail'],
  ]) {
    const { page } = await pageWithoutApp(route, label, { theme: 'light', colorScheme: 'dark' });
    assert.equal(await shown(page), false, route);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('light')), true, route);
    await page.close();
  }
});

test('the stand-in is gone once the application has mounted', { skip: missing ?? false, timeout: 60000 }, async () => {
  const page = await h.newWindow('/', 'main');
  await page.waitForSelector('.main-view .welcome');
  assert.equal(await page.locator('#app .boot').count(), 0);
  assert.equal(await page.locator('#app [class^="boot-"]').count(), 0);
  await h.shot(page, 'standin-mounted.png');
  await page.close();
});
