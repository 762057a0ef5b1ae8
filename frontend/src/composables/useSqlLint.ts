// The schema knowledge of one SQL editor: the connection's schema list (read
// from the schema cache) that completion and the linter use, and the linting
// itself, 500 ms after the last change and again whenever the list changes.
// Markers go to the editor's model under the owner "sql-linter".

import { shallowRef, watch } from 'vue';
import { monaco } from '@/editor/monaco';
import { loadSchemaList as loadCachedSchema } from '@/sql/schemaList';
import { lintSqlAgainstSchema } from '@/sql/linter';
import type { DbObject } from '@/types';

const LINT_DELAY_MS = 500;
const LINT_OWNER = 'sql-linter';

/**
 * `editor` answers the live editor (or null before it exists / after it is gone);
 * `connectionId` the tab's connection. Call `dispose` when the editor unmounts.
 */
export function useSqlLint(editor: () => monaco.editor.IStandaloneCodeEditor | null, connectionId: () => string | undefined) {
  const schemaList = shallowRef<DbObject[]>([]);
  let timer: ReturnType<typeof setTimeout> | null = null;
  let disposed = false;

  function lintNow() {
    const model = editor()?.getModel();
    if (!model) return;
    try {
      const markers = lintSqlAgainstSchema(model, schemaList.value);
      monaco.editor.setModelMarkers(model, LINT_OWNER, markers as monaco.editor.IMarkerData[]);
    } catch (err) {
      console.error('SQL lint failed:', err);
    }
  }

  function scheduleLint() {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      lintNow();
    }, LINT_DELAY_MS);
  }

  watch(schemaList, lintNow);

  async function loadSchemaList() {
    const id = connectionId();
    if (!id) return;
    const list = await loadCachedSchema(id, schemaList.value);
    if (!disposed) schemaList.value = list;
  }

  function dispose() {
    disposed = true;
    if (timer) clearTimeout(timer);
    timer = null;
  }

  return { schemaList, lintNow, scheduleLint, loadSchemaList, dispose };
}
