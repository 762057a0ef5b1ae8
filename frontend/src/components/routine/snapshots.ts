// The routine and view editors' way to the snapshot services: the session
// store's `saveSnapshot` and the `SnapshotManager` panel.
//
// Both belong to the snapshot feature, which a build may not contain yet. The
// panel is looked up with a glob, so a build without it still compiles, and the
// store action is called only when the store has it; without them the editors
// keep working and the snapshot buttons do nothing harmful.

import { defineAsyncComponent, type Component } from 'vue';
import { useSessionStore } from '@/stores/session';

type SnapshotStore = { saveSnapshot?: (options?: { asked?: boolean }) => unknown };

/** Runs the session store's saveSnapshot when this build has it; `asked` as there. */
export async function saveSessionSnapshot(asked = false): Promise<void> {
  const session = useSessionStore() as unknown as SnapshotStore;
  if (typeof session.saveSnapshot !== 'function') return;
  try {
    await session.saveSnapshot({ asked });
  } catch (err) {
    // The store reports its own failures; nothing reaches the editor.
    console.error('Failed to save snapshot:', err);
  }
}

const panels = import.meta.glob('../../editor/SnapshotManager.vue');
const loader = Object.values(panels)[0] as (() => Promise<{ default: Component }>) | undefined;

/** The SnapshotManager component, or null when this build has none. */
export const SnapshotPanel: Component | null = loader ? defineAsyncComponent(loader) : null;
