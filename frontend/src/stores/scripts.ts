// Saving and opening the SQL scripts of a connection. A tab that came from a
// script file writes back to that file; a new name that is already taken is
// replaced only after the user agreed.

import { proposedScriptName } from '@/utils/scriptName';
import { defineStore } from 'pinia';
import { ref } from 'vue';
import { errorText } from '@/bridge';
import { readScript, saveScript } from '@/commands';
import type { ScriptInfo, Tab } from '@/types';
import { useTabsStore } from './tabs';
import { useUiStore } from './ui';

/** The back end's answer when a new script's name is taken. */
export const SCRIPT_EXISTS = 'Script already exists';

/** Tab id of an opened script file; one tab per file. */
export function scriptTabId(path: string): string {
  return `query-file-${path}`;
}

export const useScriptsStore = defineStore('scripts', () => {
  /**
   * The last script saved in this window, with a count that changes on every
   * save: the open script lists watch it and load their connection's list again.
   */
  const lastSaved = ref<{ connectionId: string; count: number } | null>(null);

  /**
   * Saves `content` as the tab's script: back to its file when it has one, else
   * under `name` (asked for when absent). Answers the saved script, or null when
   * the user gave up or the save failed (a toast says why). Never rejects.
   */
  async function saveTabScript(tab: Tab, content: string, name?: string | null): Promise<ScriptInfo | null> {
    const ui = useUiStore();
    const chosen = (
      tab.filePath ? tab.title : (name ?? window.prompt('Enter a name for this script:', proposedScriptName(tab.title)))
    )?.trim();
    if (!chosen) return null;
    const args = {
      connectionId: tab.connectionId,
      name: chosen,
      content,
      database: tab.database || null,
      schema: tab.schema || null,
      path: tab.filePath || null,
    };
    try {
      let info: ScriptInfo;
      try {
        info = await saveScript(args);
      } catch (err) {
        if (!errorText(err).includes(SCRIPT_EXISTS)) throw err;
        if (!window.confirm(`A script named "${chosen}" already exists. Replace it?`)) return null;
        info = await saveScript({ ...args, overwrite: true });
      }
      if (info?.path) tab.filePath = info.path;
      if (info?.name) tab.title = info.name;
      tab.content = content;
      tab.isDirty = false;
      ui.showToast(`Script "${chosen}" saved successfully.`);
      lastSaved.value = { connectionId: tab.connectionId, count: (lastSaved.value?.count ?? 0) + 1 };
      return info;
    } catch (err) {
      console.error('Failed to save script:', err);
      ui.showToast(`Failed to save script: ${errorText(err)}`, 'error');
      return null;
    }
  }

  /**
   * Opens a listed script in its own SQL tab (or activates the tab already
   * showing it). `from` is the script list's tab, whose context fills in what
   * the script lacks. Answers false after a failed read (an alert says why).
   */
  async function openScript(from: Tab, info: ScriptInfo): Promise<boolean> {
    const tabs = useTabsStore();
    const id = scriptTabId(info.path);
    if (tabs.tabs.some((t) => t.id === id)) {
      tabs.activateTab(id);
      return true;
    }
    try {
      const content = await readScript({ connectionId: from.connectionId, name: info.path });
      tabs.addTab({
        id,
        title: info.name,
        type: 'sql_query',
        connectionId: from.connectionId,
        database: info.database || from.database || undefined,
        schema: info.schema || from.schema || undefined,
        content: typeof content === 'string' ? content : '',
        filePath: info.path,
        isDirty: false,
      });
      return true;
    } catch (err) {
      console.error('Failed to read script:', err);
      window.alert(`Failed to read script: ${errorText(err)}`);
      return false;
    }
  }

  return { lastSaved, saveTabScript, openScript };
});
