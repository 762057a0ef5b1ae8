// What the sidebar remembers about its trees while their rows come and go: the
// expanded nodes of every connection's object tree and each tree's quick-find
// text. A connection hidden by the connection filter unmounts its tree; kept
// here, on the sidebar that stays mounted, its nodes open again as they were
// once the filter is cleared.
//
// One state per sidebar (provided by it, injected by its rows and nodes), so
// two mounted sidebars, or two tests, never share expanded nodes.

import { inject, provide, reactive, type InjectionKey } from 'vue';

export interface SidebarState {
  /** Keys of expanded tree nodes (see nodeKey). */
  expanded: Set<string>;
  /** Quick-find text per connection id. */
  quickFind: Record<string, string>;
}

const KEY: InjectionKey<SidebarState> = Symbol('sidebar-state');

/** The key of a tree node of one connection: node ids are unique only within a tree. */
export function nodeKey(connectionId: string, nodeId: string): string {
  return `${connectionId}\u0000${nodeId}`;
}

/** Creates the sidebar's state and provides it to its descendants; call in the sidebar's setup. */
export function provideSidebarState(): SidebarState {
  const state = reactive<SidebarState>({ expanded: new Set(), quickFind: {} });
  provide(KEY, state);
  return state;
}

/** The state of the enclosing sidebar; a node mounted alone gets a state of its own. */
export function useSidebarState(): SidebarState {
  return inject(KEY, () => reactive<SidebarState>({ expanded: new Set(), quickFind: {} }), true);
}
