// The front end's own records: an open editor tab and a toast.

export type TabType =
  | 'table_data'
  | 'table_structure'
  | 'sql_query'
  | 'script_list'
  | 'routine_editor'
  | 'routine_list'
  | 'view_editor'
  | 'ai_sql'
  | 'ai_routine_editor'
  | 'table_list';

/** Tab types that the session keeps across a restart. */
export const PERSISTED_TAB_TYPES: readonly string[] = ['sql_query', 'ai_sql', 'routine_editor', 'view_editor', 'table_data'];

export interface TabMetadata {
  tableName?: string;
  /** The kind of object a `table_data` tab shows when it is not a table ("view"). */
  objectType?: string;
  catalog?: string | null;
  schema?: string | null;
  name?: string;
  routineType?: string;
}

export interface TabPagination {
  page: number;
  pageSize: number;
  total?: number;
}

export interface Tab {
  id: string;
  title: string;
  /** One of TabType; a restored session may carry other values. */
  type: TabType | string;
  /** "" when the tab belongs to no connection. */
  connectionId: string;
  database?: string | null;
  schema?: string | null;
  content?: string;
  filePath?: string;
  metadata?: TabMetadata;
  pagination?: TabPagination;
  isDirty?: boolean;
  isDetached?: boolean;
  showDetail?: boolean;
  /** A saved version to put into a routine or view editor once it has loaded; the editor takes and clears it. */
  restoreText?: string;
}

export interface Toast {
  id: string;
  message: string;
  /** "success", "error", "warning" or "info"; other values draw as info. */
  type: string;
  duration: number;
}
