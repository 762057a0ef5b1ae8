// Connection records as the back end answers and accepts them (the JSON form of
// ConnectionConfig, DbType and ConnectResult). Optional fields arrive as null.

export type DbType = 'mySQL' | 'postgreSQL' | 'sqlServer' | 'sqlite' | 'oracle' | 'mongoDB';

/** The six kinds in declaration order. */
export const DB_TYPES: readonly DbType[] = ['mySQL', 'postgreSQL', 'sqlServer', 'sqlite', 'oracle', 'mongoDB'];

export interface ConnectionConfig {
  id: string;
  name: string;
  dbType: DbType;
  /** Host name or address; for sqlite the path of the database file. */
  host: string;
  port: number;
  user: string;
  password?: string | null;
  database?: string | null;
  sslMode?: string | null;
  serverVersion?: string | null;
  group?: string | null;
  environment?: string | null;
}

export interface ConnectResult {
  serverVersion: string | null;
}
