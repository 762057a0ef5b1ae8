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

/** The payload of an "ai-progress" event: one status text of a generation. */
export interface AiProgressEvent {
  generationId: string;
  tabId: string | null;
  message: string;
}

/** The payload of an "ai-token" event: one piece of a generation's answer. */
export interface AiTokenEvent {
  generationId: string;
  tabId: string | null;
  token: string;
}
