import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { createMemoryHistory } from 'vue-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import AiSettings from '@/components/settings/AiSettings.vue';
import DisplaySettings from '@/components/settings/DisplaySettings.vue';
import GeneralSettings from '@/components/settings/GeneralSettings.vue';
import SessionHistorySettings from '@/components/settings/SessionHistorySettings.vue';
import { createAppRouter } from '@/router';
import { useSessionStore } from '@/stores/session';
import { useSettingsStore } from '@/stores/settings';
import { useUiStore } from '@/stores/ui';
import SettingsView from '@/views/SettingsView.vue';
import type { AppSettings } from '@/types';
import { flush, installFakeShell, removeFakeShell, type FakeShell } from './fakeShell';

// The workspace hosts the code editor, which a canvas-less DOM cannot run.
vi.mock('@/editor/monaco', () => import('./editor/fakeMonaco'));

let shell: FakeShell;
let stored: AppSettings;

beforeEach(() => {
  localStorage.clear();
  stored = {
    appDataPath: '/data',
    schemaCacheTtl: null,
    aiMode: 'cloud',
    historyMaxTotal: 500,
    enableHistoryRetentionTotal: true,
    ollamaModel: '',
  };
  shell = installFakeShell({
    get_app_settings: () => ({ ...stored }),
    update_app_settings: async (args) => {
      // A slow store, as the back end is: it merges a change into what it holds
      // when the call arrives, and replaces the whole record when given one.
      await new Promise((r) => setTimeout(r, 5));
      stored = args.changes ? { ...stored, ...(args.changes as AppSettings) } : (args.settings as AppSettings);
      return null;
    },
    clear_query_history: () => null,
    list_local_models: () => ['qwen.gguf'],
    'plugin:dialog|message': () => null,
    'plugin:dialog|confirm': () => true,
  });
  setActivePinia(createPinia());
});
afterEach(removeFakeShell);

const settle = async () => {
  for (let i = 0; i < 8; i++) await flush();
  await new Promise((r) => setTimeout(r, 30));
};

describe('General pane', () => {
  it('shows 60 for an unset TTL; saving keeps other keys and stores null and 0 for emptied fields', async () => {
    const w = mount(GeneralSettings);
    await settle();
    expect((w.find('[data-field="schemaCacheTtl"]').element as HTMLInputElement).value).toBe('60');
    await w.find('[data-field="appDataPath"]').setValue('');
    await w.find('[data-field="schemaCacheTtl"]').setValue('');
    await w.find('[data-action="save-path"]').trigger('click');
    await vi.waitFor(() => expect(shell.callsOf('plugin:dialog|message').length).toBe(1), { timeout: 5000 });
    expect(stored).toMatchObject({ appDataPath: null, schemaCacheTtl: 0, oracleLibDir: null, aiMode: 'cloud', historyMaxTotal: 500 });
    expect(shell.callsOf('update_app_settings')).toEqual([{ changes: { appDataPath: null, schemaCacheTtl: 0, oracleLibDir: null } }]);
    expect(shell.callsOf('plugin:dialog|message')[0]).toMatchObject({ message: 'Settings saved. Some changes may require app restart.' });
  });

  it('a refused save shows the error text in a message box', async () => {
    shell.handlers.update_app_settings = () => {
      throw 'invalid args `changes` for command `update_app_settings`: invalid value: integer `-1`, expected u32';
    };
    const w = mount(GeneralSettings);
    await settle();
    await w.find('[data-field="schemaCacheTtl"]').setValue('-1');
    await w.find('[data-action="save"]').trigger('click');
    await vi.waitFor(() => expect(shell.callsOf('plugin:dialog|message').length).toBe(1), { timeout: 5000 });
    expect(shell.callsOf('plugin:dialog|message')[0].message).toBe(
      'Failed to save settings: invalid args `changes` for command `update_app_settings`: invalid value: integer `-1`, expected u32',
    );
  });
});

describe('Session & History pane and the session store', () => {
  it('shows the stored limits; each change sends only the changed setting', async () => {
    const w = mount(SessionHistorySettings);
    await settle();
    expect((w.find('[data-field="historyMaxTotal"]').element as HTMLInputElement).value).toBe('500');
    expect(shell.callsOf('update_app_settings')).toEqual([]);
    await w.find('[data-field="enableHistoryRetentionTotal"]').setValue(false);
    await vi.waitFor(() => expect(stored.enableHistoryRetentionTotal).toBe(false), { timeout: 5000 });
    expect(stored).toMatchObject({ enableHistoryRetentionTotal: false, historyMaxTotal: 500, appDataPath: '/data' });
    expect(shell.callsOf('update_app_settings')).toEqual([{ changes: { enableHistoryRetentionTotal: false } }]);
  });

  it('an emptied number field is sent as typed, refused, and leaves the stored value', async () => {
    shell.handlers.update_app_settings = (args) => {
      if (typeof (args.changes as AppSettings).historyMaxTotal !== 'number')
        throw 'invalid args `changes` for command `update_app_settings`: invalid type: string "", expected u32';
      return null;
    };
    const session = useSessionStore();
    session.historyMaxTotal = '';
    await vi.waitFor(() => expect(shell.callsOf('update_app_settings')).toEqual([{ changes: { historyMaxTotal: '' } }]), { timeout: 5000 });
    expect(stored.historyMaxTotal).toBe(500);
  });

  it('overlapping write-backs run in order, so the last change is what stays stored', async () => {
    const session = useSessionStore();
    session.historyMaxTotal = 1;
    session.historyMaxTotal = 12;
    session.historyMaxTotal = 123;
    session.historyMaxPerConnection = 7;
    await vi.waitFor(() => expect(stored).toMatchObject({ historyMaxTotal: 123, historyMaxPerConnection: 7 }), { timeout: 5000 });
    await settle();
    expect(stored).toMatchObject({ historyMaxTotal: 123, historyMaxPerConnection: 7 });
  });

  it('the session switches are written to local storage as text', async () => {
    const session = useSessionStore();
    session.enableSnapshots = true;
    session.snapshotRetentionLimit = 42;
    expect(localStorage.getItem('enableSnapshots')).toBe('true');
    expect(localStorage.getItem('snapshotRetentionLimit')).toBe('42');
    expect(localStorage.getItem('enableSessionRestore')).toBe('true');
  });

  it('clearing the history asks first and reports the outcome', async () => {
    const w = mount(SessionHistorySettings);
    await settle();
    await w.find('.button-danger').trigger('click');
    await vi.waitFor(() => expect(useUiStore().toasts.length).toBe(1), { timeout: 5000 });
    expect(useUiStore().toasts.map((t) => [t.message, t.type])).toEqual([['Query history cleared', 'success']]);
    shell.handlers.clear_query_history = () => {
      throw 'locked';
    };
    await w.find('.button-danger').trigger('click');
    await vi.waitFor(() => expect(useUiStore().toasts.length).toBe(2), { timeout: 5000 });
    expect(useUiStore().toasts.map((t) => t.type)).toEqual(['success', 'error']);
  });
});

describe('session saving', () => {
  it('does not save before the restore has run, then saves two seconds after the last change', async () => {
    vi.useFakeTimers();
    shell.handlers.save_session = () => null;
    shell.handlers.load_session = () => null;
    const session = useSessionStore();
    const { useTabsStore } = await import('@/stores/tabs');
    const tabs = useTabsStore();
    tabs.addTab({ id: 'q', title: 'Q', type: 'sql_query', connectionId: 'c', content: 'x' });
    await vi.advanceTimersByTimeAsync(5000);
    expect(shell.callsOf('save_session')).toEqual([]);
    await session.restoreSession();
    tabs.tabs[0].content = 'y';
    await vi.advanceTimersByTimeAsync(1900);
    expect(shell.callsOf('save_session')).toEqual([]);
    await vi.advanceTimersByTimeAsync(200);
    expect(shell.callsOf('save_session')).toEqual([
      { state: { tabs: [{ id: 'q', title: 'Q', tabType: 'sql_query', connectionId: 'c', content: 'y' }], activeTabId: 'q' } },
    ]);
    vi.useRealTimers();
  });
});

describe('two windows', () => {
  // Each window runs its own stores; the fake back end is the one both share.
  function newWindow() {
    const pinia = createPinia();
    setActivePinia(pinia);
    return { settings: useSettingsStore(pinia), session: useSessionStore(pinia) };
  }

  it('changing different settings at once keeps both, also after reading the record before the other wrote', async () => {
    const settingsWindow = newWindow();
    const mainWindow = newWindow();
    // Both read the record first, as the panes do when they open.
    await Promise.all([settingsWindow.settings.load(), mainWindow.session.fetchAppSettings()]);
    const aiSave = settingsWindow.settings.update({ aiMode: 'builtin', ollamaModel: 'llama3' });
    mainWindow.session.historyMaxTotal = 42;
    await aiSave;
    await vi.waitFor(() => expect(shell.callsOf('update_app_settings')).toHaveLength(2), { timeout: 5000 });
    await settle();
    expect(stored).toMatchObject({
      aiMode: 'builtin',
      ollamaModel: 'llama3',
      historyMaxTotal: 42,
      appDataPath: '/data',
      enableHistoryRetentionTotal: true,
    });
    // A later write of either window still keeps the other's change.
    await settingsWindow.settings.update({ appDataPath: '/other' });
    expect(stored).toMatchObject({ aiMode: 'builtin', historyMaxTotal: 42, appDataPath: '/other' });
  });

  it("a failed change is not taken into the window's copy of the settings", async () => {
    const w = newWindow();
    await w.settings.load();
    shell.handlers.update_app_settings = () => {
      throw 'disk full';
    };
    await expect(w.settings.update({ aiMode: 'cloud2' })).rejects.toBe('disk full');
    expect(w.settings.settings.aiMode).toBe('cloud');
    // The queue goes on after a failure.
    shell.handlers.update_app_settings = () => null;
    await expect(w.settings.update({ aiMode: 'builtin' })).resolves.toBeUndefined();
    expect(w.settings.settings.aiMode).toBe('builtin');
  });
});

describe('AI pane', () => {
  it('keeps initial values for empty settings and saves empty fields as empty text', async () => {
    const w = mount(AiSettings);
    await settle();
    expect(w.find('.mode-card.active').text()).toContain('Cloud');
    await w.find('.button-primary').trigger('click');
    await vi.waitFor(() => expect(useUiStore().toasts.length).toBe(1), { timeout: 5000 });
    expect(stored).toMatchObject({
      aiMode: 'cloud',
      ollamaModel: 'qwen2.5:7b',
      cloudApiKey: '',
      cloudModel: 'gemini-1.5-flash',
      appDataPath: '/data',
      historyMaxTotal: 500,
    });
    expect(Object.keys(shell.callsOf('update_app_settings')[0].changes as object).sort()).toEqual([
      'aiExcludePatterns',
      'aiMode',
      'cloudApiKey',
      'cloudBaseUrl',
      'cloudModel',
      'cloudProvider',
      'ollamaModel',
      'ollamaUrl',
    ]);
    expect(useUiStore().toasts[0].message).toBe('AI Settings saved successfully.');
  });

  it('a saved key is never shown; an empty field keeps it and a typed key replaces it', async () => {
    stored.cloudApiKey = 'tw-secret:stored';
    const w = mount(AiSettings);
    await settle();
    const key = w.find('input[type="password"]');
    expect((key.element as HTMLInputElement).value).toBe('');
    expect(key.attributes('placeholder')).toContain('A key is saved');
    await w.find('.button-primary').trigger('click');
    await vi.waitFor(() => expect(shell.callsOf('update_app_settings')).toHaveLength(1), { timeout: 5000 });
    expect((shell.callsOf('update_app_settings')[0].changes as Record<string, unknown>).cloudApiKey).toBe('tw-secret:stored');
    await vi.waitFor(() => expect(useUiStore().toasts.length).toBe(1), { timeout: 5000 });
    await key.setValue('sk-new');
    await w.find('.button-primary').trigger('click');
    await vi.waitFor(() => expect(shell.callsOf('update_app_settings')).toHaveLength(2), { timeout: 5000 });
    expect((shell.callsOf('update_app_settings')[1].changes as Record<string, unknown>).cloudApiKey).toBe('sk-new');
    // Once saved, the typed key leaves the field and a third save keeps it.
    await vi.waitFor(() => expect((key.element as HTMLInputElement).value).toBe(''), { timeout: 5000 });
    expect(key.attributes('placeholder')).toContain('A key is saved');
    await vi.waitFor(() => expect(useUiStore().toasts.length).toBe(2), { timeout: 5000 });
    await w.find('.button-primary').trigger('click');
    await vi.waitFor(() => expect(shell.callsOf('update_app_settings')).toHaveLength(3), { timeout: 5000 });
    expect((shell.callsOf('update_app_settings')[2].changes as Record<string, unknown>).cloudApiKey).toBe('tw-secret:stored');
  });

  it('choosing openai sets its model and shows the base address field', async () => {
    const w = mount(AiSettings);
    await settle();
    await w.find('select').setValue('openai');
    expect(w.findAll('input.w-full').map((i) => (i.element as HTMLInputElement).value)).toContain('gpt-4o-mini');
    expect(w.text()).toContain('Base URL');
    // The placeholder is the service's origin: the client adds the API path.
    const base = w.findAll('input').find((i) => i.attributes('placeholder')?.startsWith('https://api.openai.com'));
    expect(base?.attributes('placeholder')).toBe('https://api.openai.com');
    await w.find('select').setValue('claude');
    expect(w.text()).not.toContain('Base URL');
  });
});

describe('Settings frame and Display pane', () => {
  it.each([
    ['/settings?window=true', false],
    ['/settings', true],
  ])('at %s the back button shown: %s', async (path, shown) => {
    const router = createAppRouter(createMemoryHistory());
    await router.push(path);
    await router.isReady();
    const w = mount(SettingsView, { global: { plugins: [router] } });
    expect(w.text().includes('Back to App')).toBe(shown);
    expect(w.findAll('.nav-item').map((n) => n.text())).toEqual(['General', 'Display', 'Session & History', 'AI Assistant']);
  });

  it('a theme button sets the theme and marks itself active', async () => {
    const w = mount(DisplaySettings);
    await w.find('[data-theme="light"]').trigger('click');
    expect(useUiStore().theme).toBe('light');
    expect(localStorage.getItem('theme')).toBe('light');
    expect(w.find('.theme-option.active').attributes('data-theme')).toBe('light');
  });
});
