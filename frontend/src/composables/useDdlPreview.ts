// The DDL preview of the table editor: the statements a save would run, asked
// from the connection's driver through generate_table_sql while the preview is
// open, again after every change of the definition (row flags included).
//
// Requests are neither debounced nor cancelled; an answer is shown only when no
// later request has been answered already, so a slow early answer can never
// replace the preview of a later state.

import { call } from '@/commands';
import { ref, watch } from 'vue';
import { errorText } from '@/bridge';
import { definitionOf, snapshotDefinition } from '@/components/tableeditor/model';
import type { TableEditorState } from './useTableEditor';

export function useDdlPreview(editor: TableEditorState) {
  const previewText = ref('');
  const previewVisible = ref(false);
  const previewMode = ref<'create' | 'alter'>('create');
  const previewLoading = ref(false);

  let issued = 0;
  let shown = 0;

  async function requestPreview() {
    const t = editor.tab.value;
    if (!t || !editor.tableName.value.trim()) return;
    const seq = ++issued;
    previewLoading.value = true;
    const useOld = previewMode.value === 'alter' && editor.editMode.value && !!editor.snapshot.value;
    try {
      const oldDefinition = useOld ? snapshotDefinition(editor.snapshot.value) : null;
      const text = await call('generate_table_sql', {
        id: t.connectionId,
        oldDefinition,
        newDefinition: definitionOf(editor.state()),
        sessionKey: t.id,
      });
      if (seq > shown) {
        shown = seq;
        previewText.value = typeof text === 'string' ? text : String(text ?? '');
      }
    } catch (err) {
      console.error('Failed to generate preview SQL:', err);
      if (seq > shown) {
        shown = seq;
        previewText.value = `-- Error generating preview: ${errorText(err)}`;
      }
    } finally {
      if (seq === issued) previewLoading.value = false;
    }
  }

  /** Opens the preview in `mode`, or closes it when it already shows that mode. */
  function togglePreview(mode: 'create' | 'alter') {
    if (previewVisible.value && previewMode.value === mode) {
      previewVisible.value = false;
      return;
    }
    previewMode.value = mode;
    previewVisible.value = true;
  }

  watch(
    [editor.tableName, editor.columns, editor.catalog, editor.schema, previewMode, previewVisible],
    () => {
      if (previewVisible.value) void requestPreview();
    },
    { deep: true },
  );

  return { previewText, previewVisible, previewMode, previewLoading, togglePreview };
}
