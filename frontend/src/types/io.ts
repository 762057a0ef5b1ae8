// Import and export records: the requests of perform_import, perform_multi_import
// and perform_export, the "import-progress" payload and the file preview.

export interface ImportConfig {
  connectionId: string;
  filePath: string;
  targetTable: string;
  catalog?: string | null;
  schema?: string | null;
  columnMappings: Record<string, string>;
  columnTypes: Record<string, string>;
  sheetName?: string | null;
  hasHeader: boolean;
  delimiter?: string | null;
}

export interface SheetMapping {
  sheetName: string;
  targetTable: string;
}

export interface MultiSheetImportConfig {
  connectionId: string;
  filePath: string;
  catalog?: string | null;
  schema?: string | null;
  sheetMappings: SheetMapping[];
  hasHeader: boolean;
}

export interface ExportConfig {
  connectionId: string;
  sourceType: string;
  sourceName?: string | null;
  catalog?: string | null;
  schema?: string | null;
  query?: string | null;
  data?: unknown[] | null;
  outputFormat: string;
  outputPath: string;
  columns?: string[] | null;
  sourceTables?: string[] | null;
}

export interface ImportProgress {
  total: number;
  current: number;
  successCount: number;
  errorCount: number;
  isFinished: boolean;
  message: string;
  logs: string[];
  /** The run the event belongs to, as perform_import answered it. */
  runId?: string;
  /** True only on the event that ends a run that failed. */
  failed?: boolean;
}

export interface FilePreview {
  columns: string[];
  rows: string[][];
  sheets?: string[] | null;
}
