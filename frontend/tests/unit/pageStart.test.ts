// The start of every window's page: the classic script that runs before the
// page is parsed (public/boot.js) picks the theme the interface store picks,
// and the application mounts on the page's empty #app at once, waiting for no
// frame, in the main window as in the others.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useUiStore } from '@/stores/ui';
import { resetFirstPaint } from '@/utils/firstPaint';
import { flush, installFakeShell, removeFakeShell } from './fakeShell';

vi.mock('@/editor/monaco', () => import('./editor/fakeMonaco'));
// How often the table view's module was loaded.
const tableView = vi.hoisted(() => ({ loads: 0 }));
vi.mock('@/components/TableView.vue', () => {
  tableView.loads++;
  return { default: {} };
});
// The grid drawn out of sight once the table view's code is in, and in which app.
const warmUp = vi.hoisted(() => ({ apps: [] as unknown[] }));
vi.mock('@/components/grid/warmUp', () => ({
  warmUpGrid: (app: unknown) => {
    warmUp.apps.push(app);
    return Promise.resolve();
  },
}));

const bootScript = readFileSync(join(__dirname, '../../public/boot.js'), 'utf8');
const page = new DOMParser().parseFromString(readFileSync(join(__dirname, '../../index.html'), 'utf8'), 'text/html');

function runBoot() {
  new Function(bootScript)();
}

function rootClasses() {
  return ['dark', 'light', 'boot-main', 'boot-view-flat', 'boot-view-product', 'boot-view-environment', 'boot-view-dbtype'].filter((c) =>
    document.documentElement.classList.contains(c),
  );
}

function systemPrefers(dark: boolean) {
  vi.spyOn(window, 'matchMedia').mockImplementation(
    (query: string) =>
      ({
        matches: query === '(prefers-color-scheme: dark)' ? dark : false,
        media: query,
        addEventListener: () => undefined,
        removeEventListener: () => undefined,
      }) as unknown as MediaQueryList,
  );
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.className = '';
  history.replaceState(null, '', '/');
});
afterEach(() => {
  removeFakeShell();
  history.replaceState(null, '', '/');
});

// First in the file: a module is loaded once, and the tests below load the main window too.
describe('the table view', () => {
  // The window's label; whether its page fetches the table view's code once its first frame is drawn.
  it.each([
    ['settings', 0],
    ['main', 1],
  ])('in the window %s the table view is fetched and a grid drawn after the first frame %i time(s)', async (label, loads) => {
    vi.resetModules();
    resetFirstPaint();
    tableView.loads = 0;
    warmUp.apps.length = 0;
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb));
    history.replaceState(null, '', label === 'main' ? '/' : '/settings');
    installFakeShell({ get_connections: () => [], load_session: () => ({ tabs: [], activeTabId: null }) }, label);
    document.body.innerHTML = page.querySelector('#app')!.outerHTML;
    const host = document.querySelector('#app') as HTMLElement & { __vue_app__?: { unmount(): void } };
    await import('@/page');
    for (let i = 0; i < 5; i++) await flush();
    expect(tableView.loads).toBe(0);
    // The stage the grid is drawn on is in the page before the first frame.
    expect(document.querySelectorAll('#warm-up-stage')).toHaveLength(loads);
    for (const cb of frames.splice(0)) cb(performance.now());
    await vi.waitFor(() => expect(tableView.loads).toBe(loads));
    await vi.waitFor(() => expect(warmUp.apps).toHaveLength(loads));
    if (loads) expect(warmUp.apps[0]).toBe(host.__vue_app__);
    // Nothing more comes later.
    for (let i = 0; i < 5; i++) await flush();
    expect(tableView.loads).toBe(loads);
    expect(warmUp.apps).toHaveLength(loads);
    host.__vue_app__!.unmount();
  });
});

describe('the script that runs before the page is parsed', () => {
  // The stored choice, the system's preference, the class it sets.
  it.each([
    [null, true, 'dark'],
    [null, false, 'dark'],
    ['dark', false, 'dark'],
    ['light', true, 'light'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
    ['anything', false, 'light'],
    ['', false, 'dark'],
  ])('stored theme %j, system dark %s: "%s", as the interface store sets it', async (stored, systemDark, expected) => {
    systemPrefers(systemDark);
    if (stored !== null) localStorage.setItem('theme', stored);
    runBoot();
    expect(rootClasses().filter((c) => c === 'dark' || c === 'light')).toEqual([expected]);

    document.documentElement.className = '';
    installFakeShell({}, 'main');
    setActivePinia(createPinia());
    await useUiStore().initTheme();
    expect(rootClasses().filter((c) => c === 'dark' || c === 'light')).toEqual([expected]);
  });

  it('keeps the default theme when the storage cannot be read', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    runBoot();
    expect(rootClasses()).toEqual(['dark']);
  });
});

/** Runs the page's entry in the main window at `path` on a fresh copy of the page's #app. */
async function startPage(path: string) {
  vi.resetModules();
  history.replaceState(null, '', path);
  installFakeShell({ get_connections: () => [], load_session: () => ({ tabs: [], activeTabId: null }) }, 'main');
  document.body.innerHTML = page.querySelector('#app')!.outerHTML;
  const host = document.querySelector('#app') as HTMLElement & { __vue_app__?: { unmount(): void } };
  await import('@/page');
  return host;
}

/** Waits (at most 10 s) until `host` shows `selector`. */
async function viewShown(host: HTMLElement, selector: string) {
  const deadline = Date.now() + 10000;
  while (!host.querySelector(selector) && Date.now() < deadline) await flush();
}

describe('the page', () => {
  it('holds nothing but the empty element the application mounts on', () => {
    const host = page.querySelector('#app');
    expect(host).not.toBeNull();
    expect(host!.childNodes).toHaveLength(0);
    expect(page.body.querySelectorAll('*:not(script)')).toHaveLength(1);
  });

  // The window's path and the view it shows.
  it.each([
    ['/', '.main-view .welcome'],
    ['/settings', '.settings-view'],
  ])('at %s the entry mounts the application at once, without waiting for a frame', async (path, view) => {
    runBoot();
    const host = await startPage(path);
    // Mounted as the module ran: no frame, no task was waited for.
    expect(host.__vue_app__).toBeDefined();
    await viewShown(host, view);
    expect(host.querySelector(view)).not.toBeNull();
    host.__vue_app__!.unmount();
  });

  it("asks for every image of the main window's first frame before the application runs", async () => {
    const host = await startPage('/');
    await viewShown(host, '.main-view .welcome');
    const shown = [...host.querySelectorAll('img')].map((img) => img.getAttribute('src'));
    const preloaded = [...page.head.querySelectorAll('link[rel="preload"][as="image"]')].map((l) => l.getAttribute('href'));
    expect(shown.length).toBeGreaterThan(0);
    expect([...new Set(shown)].filter((src) => !preloaded.includes(src))).toEqual([]);
    host.__vue_app__!.unmount();
  });
});
