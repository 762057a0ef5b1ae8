// The application settings record (settings.json), all nineteen keys optional.
// Windows write only the keys they change (see stores/settings.ts); the back
// end merges them into the stored record.

export interface AppSettings {
  appDataPath?: string | null;
  schemaCacheTtl?: number | null;
  aiMode?: string | null;
  ollamaUrl?: string | null;
  ollamaModel?: string | null;
  cloudProvider?: string | null;
  /** In clear, or LOCKED_SECRET (see connection.ts). */
  cloudApiKey?: string | null;
  cloudModel?: string | null;
  cloudBaseUrl?: string | null;
  aiExcludePatterns?: string | null;
  oracleLibDir?: string | null;
  historyMaxTotal?: number | null;
  historyMaxPerConnection?: number | null;
  historyMaxLifetimeDays?: number | null;
  historyMaxLifetimeHours?: number | null;
  historyMaxLifetimeMinutes?: number | null;
  enableHistoryRetentionTotal?: boolean | null;
  enableHistoryRetentionPerConnection?: boolean | null;
  enableHistoryRetentionLifetime?: boolean | null;
}
