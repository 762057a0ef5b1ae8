import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { createMemoryHistory } from 'vue-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import App from '@/App.vue';
import { createAppRouter } from '@/router';
import { useUiStore } from '@/stores/ui';
import { escapeHtml } from '@/utils/html';
import { flush, installFakeShell, removeFakeShell, type FakeShell } from './fakeShell';

// The workspace hosts the code editor, which a canvas-less DOM cannot run.
vi.mock('@/editor/monaco', () => import('./editor/fakeMonaco'));

let shell: FakeShell;

function setup(label: string) {
  shell = installFakeShell(
    {
      get_connections: () => [{ id: 'c1', name: 'One', dbType: 'sqlite', host: '/x.db', port: 0, user: '' }],
      load_session: () => ({
        tabs: [
          { id: 'q1', title: 'Q1', tabType: 'sql_query', connectionId: 'c1', content: 'SELECT 1' },
          { id: 'q2', title: 'Q2', tabType: 'sql_query', connectionId: 'gone', content: '' },
        ],
        activeTabId: 'q1',
      }),
      save_session: () => null,
    },
    label,
  );
}

async function mountApp(path = '/settings') {
  const pinia = createPinia();
  setActivePinia(pinia);
  const router = createAppRouter(createMemoryHistory());
  await router.push(path);
  await router.isReady();
  const wrapper = mount(App, { global: { plugins: [pinia, router] } });
  for (let i = 0; i < 5; i++) await flush();
  return wrapper;
}

beforeEach(() => localStorage.clear());
afterEach(removeFakeShell);

describe('start-up of a window', () => {
  it('the main window loads connections, then restores the session with unknown connections detached', async () => {
    setup('main');
    const w = await mountApp('/nowhere');
    const cmds = shell.calls.map((c) => c.cmd);
    expect(cmds.indexOf('get_connections')).toBeLessThan(cmds.indexOf('load_session'));
    const ui = useUiStore();
    expect(ui.toasts.map((t) => t.message)).toContain('Restored session. 1 tabs are in detached mode.');
    w.unmount();
  });

  it.each([
    ['main', ['get_connections', 'load_session']],
    ['setup', ['get_connections']],
  ])('the main page in the window %s reads the saved connections once', async (label, expected) => {
    setup(label);
    const w = await mountApp('/');
    const cmds = shell.calls.map((c) => c.cmd).filter((c) => c === 'get_connections' || c === 'load_session');
    expect(cmds).toEqual(expected);
    expect(w.text()).toContain('One');
    w.unmount();
  });

  it('a failing theme registration does not skip loading connections and restoring the session', async () => {
    setup('main');
    shell.listenFails = true;
    const w = await mountApp('/nowhere');
    const cmds = shell.calls.map((c) => c.cmd);
    expect(cmds).toContain('get_connections');
    expect(cmds).toContain('load_session');
    w.unmount();
  });

  it.each(['settings', 'history', 'import', 'export', 'history-detail'])(
    'the %s window loads neither connections nor session',
    async (label) => {
      setup(label);
      const w = await mountApp('/nowhere');
      // (A delayed session save left by an earlier test's main window may land here.)
      const cmds = shell.calls.map((c) => c.cmd);
      expect(cmds).not.toContain('get_connections');
      expect(cmds).not.toContain('load_session');
      w.unmount();
    },
  );

  it('confirming a dialog without a callback only closes it; with one it runs it', async () => {
    setup('settings');
    const w = await mountApp('/nowhere');
    const ui = useUiStore();
    ui.showConfirm('T', escapeHtml('M'), 'warning', null);
    await flush();
    (document.querySelector('.confirm-ok') as HTMLElement).click();
    await flush();
    expect(ui.confirmState.show).toBe(false);
    let ran = 0;
    ui.showConfirm('T', escapeHtml('M'), 'danger', () => ran++);
    await flush();
    expect(document.querySelector('.confirm-ok')!.textContent!.trim()).toBe('Confirm');
    expect(document.querySelector('.confirm-cancel')!.textContent!.trim()).toBe('Cancel');
    (document.querySelector('.confirm-ok') as HTMLElement).click();
    await flush();
    expect([ran, ui.confirmState.show]).toEqual([1, false]);
    w.unmount();
  });
});
