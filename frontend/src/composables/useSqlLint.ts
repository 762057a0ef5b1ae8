// The schema knowledge of one SQL, routine or view editor: the connection's
// schema list (read from the schema cache) that completion and the linter use,
// and the linting itself, 500 ms after the last change and again whenever the
// list changes. Markers go to the editor's model under the owner "sql-linter".

import { shallowRef, watch } from 'vue';
import { monaco } from '@/editor/monaco';
import { fetchSchemaList, loadSchemaList as loadCachedSchema } from '@/sql/schemaList';
import { lintSqlAgainstSchema, SQL_LINTER_OWNER } from '@/sql/linter';
import type { DbObject } from '@/types';

const LINT_DELAY_MS = 500;

export interface SqlLintOptions {
  /**
   * A schema cache that cannot be read leaves the list as it was without a
   * word (the view editor); by default the failure is logged.
   */
  quietSchemaFailures?: boolean;
}

/**
 * `editor` answers the live editor (or null before it exists / after it is gone);
 * `connectionId` the tab's connection. Call `dispose` when the editor unmounts.
 */
export function useSqlLint(
  editor: () => monaco.editor.IStandaloneCodeEditor | null,
  connectionId: () => string | undefined,
  options: SqlLintOptions = {},
) {
  const schemaList = shallowRef<DbObject[]>([]);
  let timer: ReturnType<typeof setTimeout> | null = null;
  let disposed = false;

  function lintNow() {
    const model = editor()?.getModel();
    if (!model) return;
    try {
      const markers = lintSqlAgainstSchema(model, schemaList.value);
      monaco.editor.setModelMarkers(model, SQL_LINTER_OWNER, markers as monaco.editor.IMarkerData[]);
    } catch (err) {
      // A linter fault must not break editing; the old markers stay.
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

  async function readSchemaList(id: string): Promise<DbObject[]> {
    const current = schemaList.value;
    if (!options.quietSchemaFailures) return loadCachedSchema(id, current);
    try {
      return (await fetchSchemaList(id)) ?? current;
    } catch {
      return current;
    }
  }

  async function loadSchemaList() {
    const id = connectionId();
    if (!id) return;
    const list = await readSchemaList(id);
    if (!disposed) schemaList.value = list;
  }

  function dispose() {
    disposed = true;
    if (timer) clearTimeout(timer);
    timer = null;
  }

  return { schemaList, lintNow, scheduleLint, loadSchemaList, dispose };
}
