// Schema object records: one entry of get_objects (DbObject) and its columns.

export interface ColumnInfo {
  name: string;
  dataType: string;
}

export interface DbObject {
  name: string;
  /** "table", "view", "procedure", "function" or "collection". */
  objectType: string;
  schema?: string | null;
  catalog?: string | null;
  description?: string | null;
  parent?: string | null;
  columns?: ColumnInfo[] | null;
}
