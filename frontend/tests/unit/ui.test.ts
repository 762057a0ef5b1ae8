import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useUiStore } from '@/stores/ui';
import { flush, installFakeShell, removeFakeShell, type FakeShell } from './fakeShell';

let shell: FakeShell;
const root = () => document.documentElement.classList;

/** A controllable "(prefers-color-scheme: dark)" media query. */
function fakeMedia(dark: boolean) {
  const listeners: ((e: { matches: boolean }) => void)[] = [];
  const mq = {
    matches: dark,
    addEventListener: (_: string, cb: (e: { matches: boolean }) => void) => listeners.push(cb),
    set(value: boolean) {
      mq.matches = value;
      listeners.forEach((l) => l({ matches: value }));
    },
  };
  vi.spyOn(window, 'matchMedia').mockReturnValue(mq as unknown as MediaQueryList);
  return mq;
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.className = '';
  shell = installFakeShell();
  setActivePinia(createPinia());
});
afterEach(() => {
  removeFakeShell();
  vi.useRealTimers();
});

describe('toasts', () => {
  it.each([
    [[], 'success', 3000, 2999, 1],
    [['info', 5000], 'info', 5000, 5000, 0],
    [['error', 0], 'error', 0, 100000, 1],
    [['warning', -5], 'warning', -5, 100000, 1],
  ] as const)('showToast(msg, %j) gives type %s, duration %d; after %d ms %d left', (extra, type, duration, after, left) => {
    vi.useFakeTimers();
    const ui = useUiStore();
    ui.showToast('Hello', ...(extra as unknown as [string?, number?]));
    expect(ui.toasts[0]).toMatchObject({ message: 'Hello', type, duration });
    expect(ui.toasts[0].id).toMatch(/^[0-9a-z]{1,7}$/);
    vi.advanceTimersByTime(after);
    expect(ui.toasts.length).toBe(left);
  });

  it('removeToast removes only that id; an unknown id changes nothing', () => {
    const ui = useUiStore();
    ui.showToast('a', 'success', 0);
    ui.showToast('b', 'success', 0);
    ui.showToast('c', 'success', 0);
    const [a, b, c] = ui.toasts.map((t) => t.id);
    ui.removeToast('nope');
    expect(ui.toasts.length).toBe(3);
    ui.removeToast(b);
    expect(ui.toasts.map((t) => t.id)).toEqual([a, c]);
  });
});

describe('theme', () => {
  it('starts dark, then takes a stored light theme in initTheme', async () => {
    fakeMedia(true);
    localStorage.setItem('theme', 'light');
    const ui = useUiStore();
    expect(root().contains('dark')).toBe(true);
    await ui.initTheme();
    expect(ui.theme).toBe('light');
    expect([root().contains('light'), root().contains('dark')]).toEqual([true, false]);
  });

  it('with nothing stored stays dark', async () => {
    fakeMedia(false);
    const ui = useUiStore();
    await ui.initTheme();
    expect(ui.theme).toBe('dark');
    expect(root().contains('dark')).toBe(true);
  });

  it('setTheme stores, applies and emits; the echo of its own event changes nothing', async () => {
    const ui = useUiStore();
    await ui.initTheme();
    ui.setTheme('light');
    await flush();
    expect(localStorage.getItem('theme')).toBe('light');
    expect(shell.emitted).toEqual([{ event: 'tw-theme-update', payload: 'light' }]);
    expect(root().contains('light')).toBe(true);
    expect(ui.theme).toBe('light');
  });

  it('follows another window through the shell event and the storage event, without echoing', async () => {
    const ui = useUiStore();
    await ui.initTheme();
    shell.deliver('tw-theme-update', 'light');
    expect(ui.theme).toBe('light');
    window.dispatchEvent(new StorageEvent('storage', { key: 'theme', newValue: 'dark' }));
    expect(ui.theme).toBe('dark');
    window.dispatchEvent(new StorageEvent('storage', { key: 'theme', newValue: null }));
    expect(ui.theme).toBe('dark');
    expect(shell.emitted).toEqual([]);
    expect(localStorage.getItem('theme')).toBeNull();
  });

  it.each([
    ['system', true, 'light'],
    ['dark', false, 'dark'],
    ['light', false, 'light'],
  ])('theme %s follows a system switch: %s', async (theme, _follows, after) => {
    const mq = fakeMedia(true);
    const ui = useUiStore();
    ui.setTheme(theme);
    mq.set(false);
    expect(ui.resolvedTheme).toBe(after);
    expect(root().contains('light')).toBe(after === 'light');
  });

  it('an unknown stored theme takes the system scheme once and is the resolved theme itself', async () => {
    const mq = fakeMedia(false);
    localStorage.setItem('theme', 'blue');
    const ui = useUiStore();
    await ui.initTheme();
    expect(ui.resolvedTheme).toBe('blue');
    expect(root().contains('light')).toBe(true);
    mq.set(true);
    expect(root().contains('light')).toBe(true);
  });

  it('a refused event registration fails initTheme after the stored theme was taken', async () => {
    shell.listenFails = true;
    localStorage.setItem('theme', 'light');
    const ui = useUiStore();
    await expect(ui.initTheme()).rejects.toBeTruthy();
    expect(ui.theme).toBe('light');
    window.dispatchEvent(new StorageEvent('storage', { key: 'theme', newValue: 'dark' }));
    expect(ui.theme).toBe('light');
  });
});

describe('history popup', () => {
  const entry = { id: 'h1', query: 'SELECT 1', timestamp: 't', connectionId: 'c', durationMs: 1, status: 'success', affectedRows: 0 };

  it('focuses an open history-detail window and sends the entry', async () => {
    shell.handlers['plugin:window|get_all_windows'] = () => ['main', 'history-detail'];
    shell.handlers['plugin:window|set_focus'] = () => null;
    const ui = useUiStore();
    await ui.openHistoryPopup(entry);
    expect(shell.callsOf('plugin:window|set_focus')).toEqual([{ label: 'history-detail' }]);
    expect(shell.emitted).toEqual([{ event: 'tw-history-detail-update', payload: entry }]);
    expect(shell.callsOf('plugin:webview|create_webview_window')).toEqual([]);
  });

  it('creates the window and sends the latest entry when it reports ready', async () => {
    shell.handlers['plugin:window|get_all_windows'] = () => ['main'];
    shell.handlers['plugin:webview|create_webview_window'] = () => null;
    const ui = useUiStore();
    await ui.openHistoryPopup(entry);
    await ui.openHistoryPopup({ ...entry, id: 'h2' });
    shell.deliver('tw-history-detail-ready', null, 'history-detail');
    expect(shell.emitted.map((e) => (e.payload as { id: string }).id)).toEqual(['h2']);
    expect(shell.callsOf('plugin:webview|create_webview_window')[0]).toMatchObject({
      options: { label: 'history-detail', url: '/history-detail', title: 'Query History Detail', width: 600, height: 700 },
    });
  });
});
