// The schema list of an SQL, routine or view editor: the connection's objects
// (`DbObject` records) as the schema cache last stored them. Completion, the
// schema linter and the SQL help panel read it; it is empty until something
// fresh is cached.
//
// `get_schema_cache` answers the cached JSON text as one string, or null when
// nothing fresh is cached: null leaves the editor's list as it was. The text is
// written by the back end, but a damaged cache row must not break an editor, so
// the parse keeps only entries that have a name and tolerates missing fields.

import { getSchemaCache } from '@/commands';
import type { ColumnInfo, DbObject } from '@/types';

function isRecord(v: unknown): v is Record<string, unknown> {
  return !!v && typeof v === 'object' && !Array.isArray(v);
}

function normalizeColumns(value: unknown): ColumnInfo[] | null {
  if (!Array.isArray(value)) return null;
  const out: ColumnInfo[] = [];
  for (const c of value) {
    if (!isRecord(c) || typeof c.name !== 'string') continue;
    out.push({ ...c, name: c.name, dataType: typeof c.dataType === 'string' ? c.dataType : '' } as ColumnInfo);
  }
  return out;
}

/**
 * Turns the answer of `get_schema_cache` into a schema list: null (or nothing)
 * gives null, meaning "keep the current list"; a JSON text or an already parsed
 * list gives the objects that have a name, with `objectType` and column
 * `dataType` defaulting to "". Throws an Error with a clear text when the
 * answer is not JSON or not a list.
 */
export function parseSchemaList(answer: unknown): DbObject[] | null {
  if (answer === null || answer === undefined) return null;
  let value = answer;
  if (typeof answer === 'string') {
    try {
      value = JSON.parse(answer);
    } catch (err) {
      throw new Error(`The schema cache is not valid JSON: ${err instanceof Error ? err.message : String(err)}`, { cause: err });
    }
    if (value === null) return null;
  }
  if (!Array.isArray(value)) throw new Error('The schema cache does not hold a list of objects');
  const out: DbObject[] = [];
  for (const o of value) {
    if (!isRecord(o) || typeof o.name !== 'string') continue;
    out.push({
      ...o,
      name: o.name,
      objectType: typeof o.objectType === 'string' ? o.objectType : '',
      columns: normalizeColumns(o.columns),
    } as DbObject);
  }
  return out;
}

/**
 * Reads the cached schema list of a connection. Resolves with null when the
 * editor has no connection or nothing fresh is cached; rejects with the error
 * text when the command fails or the cache text cannot be read.
 */
export async function fetchSchemaList(connectionId: string | null | undefined): Promise<DbObject[] | null> {
  if (!connectionId) return null;
  const answer = await getSchemaCache({ id: connectionId });
  try {
    return parseSchemaList(answer);
  } catch (err) {
    throw err instanceof Error ? err.message : String(err);
  }
}

/**
 * The editor's next schema list: the cached one when there is a fresh one,
 * otherwise `current` unchanged. A failure is logged ("Failed to load schema
 * cache:") and also keeps `current`: the editor works on without schema.
 */
export async function loadSchemaList(connectionId: string | null | undefined, current: DbObject[] = []): Promise<DbObject[]> {
  try {
    return (await fetchSchemaList(connectionId)) ?? current;
  } catch (err) {
    console.error('Failed to load schema cache:', err);
    return current;
  }
}
