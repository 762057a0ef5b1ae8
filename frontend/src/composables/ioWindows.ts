// The import and export windows, opened on a connection's table (or, for an
// import, on a database or schema with the table still to choose).

import { openExport, openImport, type ArgsOf } from '@/commands';

/** Opens the import window on `target` (a null `tableName` lets the user pick or make the table). */
export async function openImportWindow(target: ArgsOf<'open_import'>): Promise<void> {
  await openImport(target);
}

/** Opens the export window on `target`. */
export async function openExportWindow(target: ArgsOf<'open_export'>): Promise<void> {
  await openExport(target);
}
