// Where the SQL editor's chunk comes from. The chunk holds the code editor, a
// few megabytes that the first paint does not wait for; it is fetched when the
// first SQL tab is shown. Tests replace `load` to decide when it arrives.

import type { Component } from 'vue';

/** Where the text cursor and selection of the stand-in were when the editor took over. */
export interface EditorHandOver {
  /** Offsets into the text: the anchor of the selection and its moving end. */
  anchor: number;
  active: number;
  /** Whether the stand-in had the keyboard focus. */
  focus: boolean;
}

let chunk: Promise<Component> | null = null;

export const editorChunk: {
  /** The editor once its chunk has arrived, so later tabs show it from their first frame. */
  loaded: Component | null;
  load(): Promise<Component>;
} = {
  loaded: null,
  load() {
    chunk ??= import('../SqlEditor.vue').then((m) => (editorChunk.loaded = m.default as Component));
    // A failed fetch may succeed when the next tab asks again.
    chunk.catch(() => (chunk = null));
    return chunk;
  },
};
