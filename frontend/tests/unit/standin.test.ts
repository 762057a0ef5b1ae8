// The page's stand-in of the main window's first frame (the static markup in
// index.html) and the classic script that runs before it is parsed
// (public/boot.js): the script picks the theme the interface store picks and
// marks only the main window's page, the stand-in takes no input, and mounting
// the application replaces it.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useUiStore } from '@/stores/ui';
import { flush, installFakeShell, removeFakeShell } from './fakeShell';

vi.mock('@/editor/monaco', () => import('./editor/fakeMonaco'));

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

  // The window's path, the stored view mode of the sidebar, the marks it sets.
  it.each([
    ['/', null, ['boot-main', 'boot-view-flat']],
    ['/', 'environment', ['boot-main', 'boot-view-environment']],
    ['/', 'no-such-mode', ['boot-main', 'boot-view-dbtype']],
    ['/settings', null, []],
    ['/history-detail', 'product', []],
    ['/import', null, []],
  ])('at %s with view mode %j it marks %j', (path, mode, marks) => {
    history.replaceState(null, '', path);
    if (mode !== null) localStorage.setItem('sidebar-view-mode', mode);
    runBoot();
    expect(rootClasses().filter((c) => c.startsWith('boot-'))).toEqual(marks);
  });

  it('keeps the default theme when the storage cannot be read', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    runBoot();
    expect(rootClasses()).toEqual(['dark', 'boot-main', 'boot-view-flat']);
  });
});

describe('the stand-in of the first frame', () => {
  it('is inert: nothing in it can be clicked, typed into or focused', () => {
    const standIn = page.querySelector('#app > .boot');
    expect(standIn?.hasAttribute('inert')).toBe(true);
    expect(standIn?.getAttribute('aria-hidden')).toBe('true');
    const controls = [...standIn!.querySelectorAll('button, input, a, select, textarea, [tabindex]')];
    expect(controls.length).toBeGreaterThan(0);
    for (const c of controls) expect(c.getAttribute('tabindex'), c.outerHTML).toBe('-1');
    expect(standIn!.querySelector('input')?.hasAttribute('readonly')).toBe(true);
  });

  // The window's path; whether the app waits for the stand-in to be drawn.
  it.each([
    ['/', true],
    ['/settings', false],
  ])('at %s the application mounts on the page (after the stand-in is drawn: %s) and replaces the stand-in', async (path, waits) => {
    vi.resetModules();
    history.replaceState(null, '', path);
    runBoot();
    installFakeShell({ get_connections: () => [], load_session: () => ({ tabs: [], activeTabId: null }) }, 'main');
    document.body.innerHTML = page.querySelector('#app')!.outerHTML;
    const host = document.querySelector('#app') as HTMLElement & { __vue_app__?: { unmount(): void } };
    expect(host.querySelector('.boot')).not.toBeNull();
    await import('@/main');
    expect(host.__vue_app__ === undefined).toBe(waits);
    expect(host.querySelector('.boot') !== null).toBe(waits);
    const view = path === '/' ? '.main-view .welcome' : '.settings-view';
    const deadline = Date.now() + 10000;
    while (!host.querySelector(view) && Date.now() < deadline) await flush();
    expect(host.querySelector(view)).not.toBeNull();
    expect(host.querySelectorAll('.boot, [class^="boot-"]')).toHaveLength(0);
    host.__vue_app__!.unmount();
  });
});

describe('the page entry', () => {
  // The window's path; whether the application's code waits for a drawn frame.
  it.each([
    ['/', true],
    ['/settings', false],
  ])('at %s asks for the application (only after a frame is drawn: %s)', async (path, waits) => {
    vi.resetModules();
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb));
    const loaded = vi.fn();
    vi.doMock('@/main', () => {
      loaded();
      return {};
    });
    history.replaceState(null, '', path);
    runBoot();
    await import('@/page');
    for (let i = 0; i < 5; i++) await flush();
    expect(loaded).toHaveBeenCalledTimes(waits ? 0 : 1);
    expect(frames).toHaveLength(waits ? 1 : 0);
    for (const cb of frames.splice(0)) cb(performance.now());
    for (let i = 0; i < 5; i++) await flush();
    expect(loaded).toHaveBeenCalledTimes(1);
    vi.doUnmock('@/main');
  });
});
