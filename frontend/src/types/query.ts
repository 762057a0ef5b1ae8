// Records of the database commands: query results, row changes, table, index,
// routine and view definitions. Cells are JSON values; integers beyond 2^53
// arrive as bigint (the bridge parses answers losslessly).

export type CellValue = string | number | bigint | boolean | null | CellValue[] | { [key: string]: CellValue };

export interface QueryResult {
  columns: string[];
  columnTypes: string[];
  /** One value per row; the SQL drivers write an object keyed by column name. */
  rows: CellValue[];
  affectedRows: number | bigint;
  executionTimeMs: number | bigint;
  primaryKeys: string[];
  tableName?: string | null;
  /**
   * The further result sets of a statement that answered several (a SQL Server
   * batch), in order, each with its own columns, types and rows; absent when
   * there is one.
   */
  moreResults?: QueryResult[] | null;
  /**
   * The kinds of the cells where their JSON does not tell them (SQLite's storage
   * classes), per column: one letter for the whole column (its cells that are not
   * NULL), or one per row. N null, I integer, R real, T text, H text that is no
   * UTF-8, B bytes, ? not known. Absent for the other engines.
   */
  valueKinds?: string[] | null;
  /** The statement's text, added by the query store to each result of a run. */
  query?: string;
}

export interface RowChangeResult {
  affectedRows: number | bigint;
  query: string;
  /**
   * update_row only: the edited row as the database holds it afterwards, keyed
   * by column name, each cell as execute_query shows it; absent when it could
   * not be read back.
   */
  row?: Record<string, CellValue>;
}

export interface TableColumn {
  name: string;
  dataType: string;
  isNullable: boolean;
  isPrimaryKey: boolean;
  isAutoIncrement: boolean;
  defaultValue?: string | null;
  comment?: string | null;
  length?: string | null;
  collation?: string | null;
  /**
   * The column's name when the table editor loaded the table; absent (or null)
   * for a column added in the editor. An alter renames a column only when this
   * names a column of the old table; a changed name without it is a drop and an add.
   */
  originalName?: string | null;
  /** A generated column's expression (GENERATED ALWAYS AS (...) STORED), as the server prints it. */
  generationExpression?: string | null;
  /** An identity column's kind: "ALWAYS" or "BY DEFAULT". */
  identityGeneration?: string | null;
}

export interface TableDefinition {
  name: string;
  columns: TableColumn[];
  catalog?: string | null;
  schema?: string | null;
  comment?: string | null;
  collation?: string | null;
}

export interface IndexInfo {
  name: string;
  indexType: string;
  method: string;
  columns: string[];
}

export interface ForeignKeyInfo {
  name: string;
  columns: string[];
  referencedTable: string;
  referencedColumns: string[];
  onUpdate: string;
  onDelete: string;
}

export interface TableIndexes {
  indexes: IndexInfo[];
  foreignKeys: ForeignKeyInfo[];
}

export interface RoutineDefinition {
  name: string;
  routineType: string;
  definition: string;
  catalog?: string | null;
  schema?: string | null;
}

export interface ViewDefinition {
  name: string;
  definition: string;
  catalog?: string | null;
  schema?: string | null;
}
