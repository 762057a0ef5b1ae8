// The application settings record (settings.json), all nineteen keys optional.
// update_app_settings replaces the whole record, so callers read, change their
// own keys and send everything back.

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
