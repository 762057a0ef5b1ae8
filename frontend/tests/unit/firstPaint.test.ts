import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import ConnectionModal from '@/components/ConnectionModal.vue';
import { useConnectionsStore } from '@/stores/connections';
import { afterFirstPaint, FIRST_PAINT_WAIT_MS, resetFirstPaint } from '@/utils/firstPaint';
import MainView from '@/views/MainView.vue';
import { flush, installFakeShell, removeFakeShell } from './fakeShell';

vi.mock('@/editor/monaco', () => import('./editor/fakeMonaco'));

// Animation frames run only when a test draws one.
let frames: FrameRequestCallback[] = [];
function drawFrame() {
  const due = frames;
  frames = [];
  for (const cb of due) cb(performance.now());
}

beforeEach(() => {
  frames = [];
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb));
  resetFirstPaint();
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
});

describe('afterFirstPaint', () => {
  it.each([
    ['in the task after the first frame', true, 0],
    ['after the longest wait when no frame comes', false, FIRST_PAINT_WAIT_MS],
  ])('resolves %s', async (_name, frame, wait) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    let done = false;
    void afterFirstPaint().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(FIRST_PAINT_WAIT_MS - 1);
    if (frame) drawFrame();
    await Promise.resolve();
    // The frame's own callbacks run before it is drawn: not yet.
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(wait === 0 ? 0 : 1);
    expect(done).toBe(true);
    // Later callers share the resolved promise.
    await expect(afterFirstPaint()).resolves.toBeUndefined();
  });
});

describe('the connection dialog of the main view', () => {
  async function mountMain() {
    installFakeShell({ get_connections: () => [] });
    setActivePinia(createPinia());
    const w = mount(MainView, { attachTo: document.body });
    await flush();
    return w;
  }

  it('is loaded once the first frame is drawn, closed', async () => {
    const w = await mountMain();
    expect(w.findComponent(ConnectionModal).exists()).toBe(false);
    drawFrame();
    await vi.waitFor(async () => {
      await flushPromises();
      expect(w.findComponent(ConnectionModal).exists()).toBe(true);
    });
    expect(w.find('[data-test="connection-modal"]').exists()).toBe(false);
    w.unmount();
  });

  it('opens at once when asked for before the first frame', async () => {
    const w = await mountMain();
    useConnectionsStore().openNewConnectionModal('sqlite');
    await vi.waitFor(async () => {
      await flushPromises();
      expect(w.find('[data-test="connection-modal"]').exists()).toBe(true);
    });
    expect(w.find('.modal-title').text()).toBe('New sqlite Connection');
    w.unmount();
  });
});
