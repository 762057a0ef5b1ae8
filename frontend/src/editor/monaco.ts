// The one place that loads the code editor. Everything else imports `monaco`
// from here, so the editor, its features and the SQL language are bundled once
// and its web worker comes from our own origin (Vite emits it as a chunk under
// /assets, which the content-security policy's worker-src 'self' allows).
//
// Unit tests never load this module (a canvas-less DOM cannot host the editor);
// they mock it.

import * as monaco from 'monaco-editor/editor/editor.api';
import 'monaco-editor/features/register.all';
import 'monaco-editor/languages/definitions/sql/register';
import EditorWorker from 'monaco-editor/editor/editor.worker?worker';

declare global {
  interface Window {
    MonacoEnvironment?: { getWorker(workerId: string, label: string): Worker };
  }
}

// JSON is shown read-only (cell detail, snapshots) and needs no language
// service; the generic worker serves every label.
self.MonacoEnvironment = { getWorker: () => new EditorWorker() };

if (!monaco.languages.getLanguages().some((l) => l.id === 'json')) {
  monaco.languages.register({ id: 'json', extensions: ['.json'], aliases: ['JSON'] });
}

/** The editor theme for a resolved interface theme ("light" or "dark"). */
export function editorTheme(resolvedTheme: string): 'vs' | 'vs-dark' {
  return resolvedTheme === 'light' ? 'vs' : 'vs-dark';
}

export { monaco };
export type Monaco = typeof monaco;
