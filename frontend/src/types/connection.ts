// Connection records as the back end answers and accepts them (the JSON form of
// ConnectionConfig, DbType, ConnectResult and DriverCapabilities). Optional
// fields arrive as null.

export type DbType = 'mySQL' | 'postgreSQL' | 'sqlServer' | 'sqlite' | 'oracle' | 'mongoDB';

/** The six kinds in declaration order. */
export const DB_TYPES: readonly DbType[] = ['mySQL', 'postgreSQL', 'sqlServer', 'sqlite', 'oracle', 'mongoDB'];

/**
 * Sent by the back end in place of a secret (`password`, `cloudApiKey`) that is
 * stored but cannot be read right now (key file away, keyring locked). Sending
 * it back in a save keeps the stored secret; any other value replaces it.
 */
export const LOCKED_SECRET = 'tw-secret:locked';
/** What the settings answer in place of a saved API key; sent back, it keeps the key. */
export const STORED_SECRET = 'tw-secret:stored';

export interface ConnectionConfig {
  id: string;
  name: string;
  dbType: DbType;
  /** Host name or address; for sqlite the path of the database file. */
  host: string;
  port: number;
  user: string;
  /** In clear, or LOCKED_SECRET. */
  password?: string | null;
  database?: string | null;
  sslMode?: string | null;
  serverVersion?: string | null;
  group?: string | null;
  environment?: string | null;
}

/** What a live connection's driver can do (DriverCapabilities), reported at connect. */
export interface DriverCapabilities {
  /** Tables can be created. */
  createTable: boolean;
  /** A table's columns can be changed (and the change previewed). */
  alterTable: boolean;
  /** Stored procedures and functions can be read and saved. */
  routines: boolean;
  /** Views can be read and saved. */
  views: boolean;
  /**
   * A changed table takes its columns in the order given (false: added
   * columns go after the existing ones, whose order stays).
   */
  columnOrder: boolean;
}

export interface ConnectResult {
  serverVersion: string | null;
  /** Absent from `test_connection` (its driver is closed again) and from older builds. */
  capabilities?: DriverCapabilities | null;
}
