/* A native client of FreeTDS db-lib for the type matrix: runs the SQL read
 * from standard input and prints each row as a JSON array, a cell as null
 * or as db-lib's own text of it (dbconvert to SYBCHAR, the form FreeTDS's
 * tools print), and each column's type as db-lib names it on the first
 * line. Dates and times are printed from dbanydatecrack's parts in ISO
 * order with the digits of the column's scale (dbconvert's text of them
 * follows the locale and keeps no fraction), plus the offset it reports.
 *
 *   usage: TDSPASSWORD=… dbcells HOST:PORT USER DATABASE < statement.sql
 */
#include <sybfront.h>
#include <sybdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failed = 0;

static int on_error(DBPROCESS* dbproc, int severity, int dberr, int oserr, char* text, char* ostext) {
  (void)dbproc, (void)severity, (void)oserr, (void)ostext;
  if (dberr != SYBESMSG) fprintf(stderr, "db-lib error %d: %s\n", dberr, text);
  failed = 1;
  return INT_CANCEL;
}

static int on_message(DBPROCESS* dbproc, DBINT number, int state, int severity, char* text, char* server, char* proc,
                      int line) {
  (void)dbproc, (void)state, (void)server, (void)proc, (void)line;
  if (severity > 10) {
    fprintf(stderr, "Msg %d: %s\n", (int)number, text);
    failed = 1;
  }
  return 0;
}

static void json_string(const char* s, size_t n) {
  putchar('"');
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)s[i];
    if (c == '"' || c == '\\')
      printf("\\%c", c);
    else if (c < 0x20)
      printf("\\u%04x", c);
    else
      putchar(c);
  }
  putchar('"');
}

static int is_date_type(int type) {
  return type == SYBDATETIME || type == SYBDATETIME4 || type == SYBDATETIMN || type == SYBMSDATE || type == SYBMSTIME ||
         type == SYBMSDATETIME2 || type == SYBMSDATETIMEOFFSET;
}

/* The fractional digits a date/time column shows: its scale, 3 for datetime, none for smalldatetime. */
static int date_digits(DBPROCESS* dbproc, int col, int type) {
  if (type == SYBDATETIME || type == SYBDATETIMN) return dbcollen(dbproc, col) == 4 ? 0 : 3;
  if (type == SYBDATETIME4 || type == SYBMSDATE) return 0;
  DBTYPEINFO* info = dbcoltypeinfo(dbproc, col);
  return info ? info->scale : 7;
}

static void date_cell(DBPROCESS* dbproc, int col, int type, BYTE* data) {
  DBDATEREC2 d;
  memset(&d, 0, sizeof d);
  if (dbanydatecrack(dbproc, &d, type, data) != SUCCEED) {
    printf("\"(no date)\"");
    return;
  }
  char text[80];
  int n = 0;
  if (type != SYBMSTIME)
    n += snprintf(text + n, sizeof text - n, "%04d-%02d-%02d", d.dateyear, d.datemonth + 1, d.datedmonth);
  if (type != SYBMSDATE) {
    n += snprintf(text + n, sizeof text - n, "%s%02d:%02d:%02d", n ? " " : "", d.datehour, d.dateminute, d.datesecond);
    int digits = date_digits(dbproc, col, type);
    if (digits > 0) {
      char frac[16];
      snprintf(frac, sizeof frac, "%09d", d.datensecond);
      n += snprintf(text + n, sizeof text - n, ".%.*s", digits, frac);
    }
  }
  if (type == SYBMSDATETIMEOFFSET) {
    int off = d.datetzone;
    n += snprintf(text + n, sizeof text - n, " %c%02d:%02d", off < 0 ? '-' : '+', abs(off) / 60, abs(off) % 60);
  }
  json_string(text, (size_t)n);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: TDSPASSWORD=... dbcells HOST:PORT USER DATABASE < statement.sql\n");
    return 2;
  }
  static char sql[1 << 20];
  size_t len = fread(sql, 1, sizeof sql - 1, stdin);
  sql[len] = 0;
  if (dbinit() == FAIL) return 1;
  dberrhandle(on_error);
  dbmsghandle(on_message);
  LOGINREC* login = dblogin();
  DBSETLUSER(login, argv[2]);
  DBSETLPWD(login, getenv("TDSPASSWORD") ? getenv("TDSPASSWORD") : "");
  DBSETLCHARSET(login, "UTF-8");
  DBSETLVERSION(login, DBVERSION_74);
  DBSETLDBNAME(login, argv[3]);
  DBPROCESS* dbproc = dbopen(login, argv[1]);
  if (!dbproc) return 1;
  if (dbcmd(dbproc, sql) == FAIL || dbsqlexec(dbproc) == FAIL) return 1;
  RETCODE rc;
  while ((rc = dbresults(dbproc)) != NO_MORE_RESULTS) {
    if (rc == FAIL) return 1;
    int cols = dbnumcols(dbproc);
    if (cols == 0) continue;
    putchar('[');
    for (int c = 1; c <= cols; c++) {
      if (c > 1) putchar(',');
      const char* name = dbprtype(dbcoltype(dbproc, c));
      json_string(name, strlen(name));
    }
    printf("]\n");
    while (dbnextrow(dbproc) != NO_MORE_ROWS) {
      putchar('[');
      for (int c = 1; c <= cols; c++) {
        if (c > 1) putchar(',');
        BYTE* data = dbdata(dbproc, c);
        int type = dbcoltype(dbproc, c);
        if (!data) {
          printf("null");
          continue;
        }
        DBINT n = dbdatlen(dbproc, c);
        if (is_date_type(type)) {
          date_cell(dbproc, c, type, data);
          continue;
        }
        if (n == 0) { /* an empty value: dbconvert would fill the whole buffer with blanks */
          json_string("", 0);
          continue;
        }
        static char text[1 << 20];
        DBINT got = dbconvert(dbproc, type, data, n, SYBCHAR, (BYTE*)text, sizeof text);
        if (got < 0) {
          printf("\"(no text)\"");
          continue;
        }
        while (got > 0 && text[got - 1] == '\0') got--;
        json_string(text, (size_t)got);
      }
      printf("]\n");
    }
  }
  dbexit();
  return failed;
}
