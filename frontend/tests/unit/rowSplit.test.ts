// The splitter between an SQL tab's editor and its result pane: a drag sets
// the top pane's share from where the mouse is in the split, within its
// bounds; the share is a model, so two splits on one share move together;
// the drag ends on mouse-up and on unmount.
import { mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { defineComponent, h, ref } from 'vue';
import RowSplit from '@/components/RowSplit.vue';

const wrappers: VueWrapper[] = [];
afterEach(() => {
  for (const w of wrappers.splice(0)) w.unmount();
});

/** Two splits on one share, each 200 px high and starting 100 px down the page. */
function mountShared(props: Record<string, unknown> = {}) {
  const share = ref(60);
  const w = mount(
    defineComponent({
      setup: () => () =>
        [0, 1].map((i) =>
          h(
            RowSplit,
            { key: i, share: share.value, 'onUpdate:share': (v: number) => (share.value = v), ...props },
            { top: () => h('p', { class: 'top' }, 'editor'), bottom: () => h('p', { class: 'bottom' }, 'results') },
          ),
        ),
    }),
    { attachTo: document.body },
  );
  wrappers.push(w);
  for (const el of w.findAll('.row-split')) {
    (el.element as HTMLElement).getBoundingClientRect = () => ({
      top: 100,
      height: 200,
      bottom: 300,
      left: 0,
      right: 0,
      width: 0,
      x: 0,
      y: 100,
      toJSON: () => ({}),
    });
  }
  return { w, share };
}

function mouse(type: string, clientY: number) {
  document.dispatchEvent(new MouseEvent(type, { clientY, bubbles: true }));
}

describe('RowSplit', () => {
  it('lays the slots out at the share, top and bottom', () => {
    const { w } = mountShared();
    const split = w.findAll('.row-split')[0];
    expect(split.find('.pane-top').attributes('style')).toContain('height: 60%');
    expect(split.find('.pane-bottom').attributes('style')).toContain('height: 40%');
    expect(split.find('.pane-top .top').exists()).toBe(true);
    expect(split.find('.pane-bottom .bottom').exists()).toBe(true);
  });

  it.each([
    ['the middle', 200, {}, 50],
    ['above the least share', 105, {}, 10],
    ['below the greatest share', 299, {}, 90],
    ['above bounds of its own', 110, { min: 20, max: 80 }, 20],
    ['below bounds of its own', 290, { min: 20, max: 80 }, 80],
  ])('a drag to %s sets the share of both splits', async (_n, y, bounds, expected) => {
    const { w, share } = mountShared(bounds);
    const [first, second] = w.findAll('.row-split');
    await first.find('[data-test="splitter"]').trigger('mousedown');
    expect(first.classes()).toContain('dragging');
    mouse('mousemove', y);
    expect(share.value).toBeCloseTo(expected);
    await w.vm.$nextTick();
    expect(second.find('.pane-top').attributes('style')).toContain(`height: ${share.value}%`);
    mouse('mouseup', y);
    await w.vm.$nextTick();
    expect(first.classes()).not.toContain('dragging');
  });

  it('the mouse moving after mouse-up or after unmount changes nothing', async () => {
    const { w, share } = mountShared({ splitterTest: 'ai-splitter' });
    await w.find('[data-test="ai-splitter"]').trigger('mousedown');
    mouse('mousemove', 150);
    mouse('mouseup', 150);
    mouse('mousemove', 250);
    expect(share.value).toBeCloseTo(25);
    await w.find('[data-test="ai-splitter"]').trigger('mousedown');
    w.unmount();
    wrappers.splice(0);
    mouse('mousemove', 250);
    expect(share.value).toBeCloseTo(25);
  });
});
