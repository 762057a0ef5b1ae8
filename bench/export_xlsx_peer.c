/* The peer of bench/export_xlsx.sh: writes the rows of a SQLite table into
 * an xlsx file with libxlsxwriter in constant-memory mode, the cells the
 * export writes (an integer or a real a number cell, a text a text cell, a
 * NULL no cell), the column names in row 0.
 *   export_xlsx_peer DB TABLE OUT.xlsx */
#include <sqlite3.h>
#include <stdio.h>
#include <xlsxwriter.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: export_xlsx_peer DB TABLE OUT.xlsx\n");
    return 2;
  }
  sqlite3* db = NULL;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, NULL) != SQLITE_OK) return 1;
  char* sql = sqlite3_mprintf("SELECT * FROM \"%w\"", argv[2]);
  sqlite3_stmt* st = NULL;
  if (sqlite3_prepare_v2(db, sql, -1, &st, NULL) != SQLITE_OK) return 1;
  lxw_workbook_options opts = {.constant_memory = LXW_TRUE};
  lxw_workbook* wb = workbook_new_opt(argv[3], &opts);
  lxw_worksheet* ws = workbook_add_worksheet(wb, NULL);
  int cols = sqlite3_column_count(st);
  for (int c = 0; c < cols; ++c) worksheet_write_string(ws, 0, (lxw_col_t)c, sqlite3_column_name(st, c), NULL);
  lxw_row_t r = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    ++r;
    for (int c = 0; c < cols; ++c) {
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
          worksheet_write_number(ws, r, (lxw_col_t)c, sqlite3_column_double(st, c), NULL);
          break;
        case SQLITE_NULL:
          break;
        default:
          worksheet_write_string(ws, r, (lxw_col_t)c, (const char*)sqlite3_column_text(st, c), NULL);
      }
    }
  }
  sqlite3_finalize(st);
  sqlite3_free(sql);
  sqlite3_close(db);
  return workbook_close(wb) == LXW_NO_ERROR ? 0 : 1;
}
