// Saved-script and AI result records.

export interface ScriptInfo {
  name: string;
  path: string;
  database?: string | null;
  schema?: string | null;
  createdAt: string;
  modifiedAt: string;
}

export interface AiSqlResult {
  sql: string;
  tokensIn: number;
  tokensOut: number;
  timeMs: number;
  model: string;
  tableCount: number;
}
