// Saving an SQL tab's text as a script: a tab with a file saves under its title
// at once; a new one asks for a name first (the webview's own blocking prompt)
// and then carries the saved script's path and name. Reports through toasts.

import { call } from '@/commands';
import { errorText } from '@/bridge';
import { proposedScriptName } from '@/editor/sqlEditorState';
import { useUiStore } from '@/stores/ui';
import type { Tab } from '@/types';

/** Saves `content` as the tab's script; never rejects. */
export async function saveTabScript(t: Tab, content: string): Promise<void> {
  const ui = useUiStore();
  const args = { connectionId: t.connectionId, content, database: t.database ?? null, schema: t.schema ?? null };
  if (t.filePath) {
    try {
      await call('save_script', { ...args, name: t.title });
      t.isDirty = false;
      ui.showToast(`Script "${t.title}" saved successfully.`);
    } catch (err) {
      ui.showToast(`Failed to save script: ${errorText(err)}`, 'error');
    }
    return;
  }
  const answer = window.prompt('Enter a name for this script:', proposedScriptName(t.title));
  const name = answer?.trim();
  if (!name) return;
  try {
    const info = await call('save_script', { ...args, name });
    if (info?.path) t.filePath = info.path;
    if (info?.name) t.title = info.name;
    t.isDirty = false;
    ui.showToast(`Script "${name}" saved successfully.`);
  } catch (err) {
    ui.showToast(`Failed to save script: ${errorText(err)}`, 'error');
  }
}
