// Document formatting of the SQL editors. `formatSql` lays a text out with the
// formatter dialect of the connection's database kind (two-space indent,
// upper-case keywords); `registerSqlFormatter` hooks it into the code editor as
// the formatting provider of the "sql" language, once per page, so every SQL,
// routine and view editor formats through the same provider.
//
// The formatter throws on a text it cannot parse (an unclosed quote, a dialect
// construct it does not know). Such a text is never replaced or shortened: the
// editor keeps it as typed, and the provider tells the user why nothing moved.

import { format, type SqlLanguage } from 'sql-formatter';
import { errorText } from '@/bridge';
import { DEFAULT_DIALECT, engineOf } from '@/engines';
import { monaco } from '@/editor/monaco';
import { useConnectionsStore } from '@/stores/connections';
import { useTabsStore } from '@/stores/tabs';
import { useUiStore } from '@/stores/ui';

/** The dialect used when a tab has no connection. */
export { DEFAULT_DIALECT };

/**
 * The formatter dialect for a database kind (engines.ts): a MySQL-kind
 * connection whose server version says MariaDB formats as MariaDB, which also
 * knows MariaDB's own syntax such as RETURNING; an unknown kind as plain SQL.
 */
export function getFormatterLanguage(dbType: string | null | undefined, serverVersion?: string | null): SqlLanguage {
  return engineOf(dbType).formatter(serverVersion);
}

export type FormatOutcome = { ok: true; text: string } | { ok: false; text: string; error: string };

/** Formats a text; on a formatter error the outcome carries the text unchanged and the reason. */
export function tryFormatSql(text: string, dbType: string | null | undefined, serverVersion?: string | null): FormatOutcome {
  try {
    const formatted = format(text, {
      language: getFormatterLanguage(dbType, serverVersion),
      tabWidth: 2,
      useTabs: false,
      keywordCase: 'upper',
    });
    return { ok: true, text: formatted };
  } catch (err) {
    console.error('SQL Formatting failed, falling back to original SQL:', err);
    return { ok: false, text, error: errorText(err) };
  }
}

/** The formatted text, or the text unchanged when the formatter rejects it. */
export function formatSql(text: string, dbType: string | null | undefined, serverVersion?: string | null): string {
  return tryFormatSql(text, dbType, serverVersion).text;
}

/** The database kind and server version that formatting of the active tab uses. */
export function activeTabDialect(): { dbType: string; serverVersion: string | null } {
  const tab = useTabsStore().activeTab;
  const conn = tab?.connectionId ? useConnectionsStore().connections.find((c) => c.id === tab.connectionId) : undefined;
  return { dbType: conn?.dbType ?? DEFAULT_DIALECT, serverVersion: conn?.serverVersion ?? null };
}

/** The edits of one format-document request: the whole text replaced, or none. */
export function formattingEdits(model: Pick<monaco.editor.ITextModel, 'getValue' | 'getFullModelRange'>): monaco.languages.TextEdit[] {
  try {
    if (!useTabsStore().activeTab) return [];
    const { dbType, serverVersion } = activeTabDialect();
    const source = model.getValue();
    const outcome = tryFormatSql(source, dbType, serverVersion);
    if (!outcome.ok) {
      useUiStore().showToast(`Could not format the SQL: ${outcome.error}`, 'warning', 5000);
      return [];
    }
    if (outcome.text === source) return [];
    return [{ range: model.getFullModelRange(), text: outcome.text }];
  } catch (err) {
    console.error('Failed to format document in global formatting provider:', err);
    return [];
  }
}

let registered = false;

/** Registers the formatting provider of the "sql" language; later calls do nothing. */
export function registerSqlFormatter(): void {
  if (registered) return;
  registered = true;
  monaco.languages.registerDocumentFormattingEditProvider('sql', {
    provideDocumentFormattingEdits: (model) => formattingEdits(model),
  });
}

/** For tests: forget the registration so the next call registers again. */
export function resetSqlFormatterRegistration(): void {
  registered = false;
}
