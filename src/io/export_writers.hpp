// The export file writers: CSV, SQL INSERT statements, and xlsx
// workbooks (libxlsxwriter in constant-memory mode, which writes each row
// out as it comes instead of keeping the sheet).
//
// Every writer writes to a temporary file beside the target and renames
// it over the target only when the file is complete (`OutputFile`).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/common/dialect.hpp"
#include "json/json.hpp"
#include "models/query_result.hpp"

namespace tw::io {

//! Calls `fn` with each top-level element of the compact JSON array
//! `rows`, parsed one at a time (the whole array is never parsed at
//! once). Throws `IoError` for a text that is not such an array.
void for_each_row(const json::RawJsonArray& rows, const std::function<void(const json::Value&)>& fn);

//! The positions in `columns` of the `requested` names, in request order;
//! a name no column has is dropped, a name asked twice gives its position
//! twice. All positions when `requested` is none.
std::vector<std::size_t> column_indexes_by_name(const std::optional<std::vector<std::string>>& requested,
                                                const std::vector<std::string>& columns);

//! How SQL text is written for the connection an export reads from.
struct SqlStyle {
  db::Dialect dialect;
};

//! The SQL style of a connection kind: MySQL's, SQLite's, else standard
//! SQL (double-quoted names, quotes doubled, X'..' bytes).
SqlStyle sql_style_for(const std::optional<db::Dialect>& dialect);

//! A string literal in `style`: quotes doubled; with the dialect's
//! backslash escapes also \\ for a backslash, \0 for NUL, \n, \r and \Z escaped.
std::string sql_string_literal(const SqlStyle& style, std::string_view text);

//! True for a column type name that holds bytes (BLOB, BINARY, VARBINARY,
//! BYTEA, IMAGE …), whose "0x…" cells are written as byte literals.
bool is_binary_type(std::string_view type);

//! The CSV field of a cell (before quoting).
std::string csv_field(const json::Value& v);
//! Appends one CSV record: fields quoted when they hold a comma, quote,
//! CR or LF; a record of no characters as "" (so it is not a blank line).
void append_csv_record(std::string& out, const std::vector<std::string>& fields);

//! Blocking. Writes the CSV export of `result` to `path`. Throws `IoError`.
void write_csv_export(const QueryResult& result, const std::optional<std::vector<std::string>>& columns,
                      const std::string& path);

//! Blocking. Writes one INSERT per row object into `table` (already
//! quoted and qualified) to `path`. Throws `IoError`.
void write_sql_export(const QueryResult& result, const SqlStyle& style, const std::string& table,
                      const std::string& path);

//! The worksheet name of a table: its first 31 characters with
//! * / : ? [ \ ] replaced by "_".
std::string sanitize_sheet_name(std::string_view name);

//! An xlsx workbook being written (constant memory). Move-only.
class XlsxExport {
 public:
  //! Blocking. Starts the workbook for `path`; throws `IoError`.
  explicit XlsxExport(const std::string& path);
  ~XlsxExport();
  XlsxExport(const XlsxExport&) = delete;
  XlsxExport& operator=(const XlsxExport&) = delete;

  //! Adds a worksheet (`name` none: the default "Sheet1") filled with the
  //! header and rows of `result` at `positions`. Throws `IoError` with the
  //! workbook writer's text.
  void add_sheet(const std::optional<std::string>& name, const QueryResult& result,
                 const std::vector<std::size_t>& positions);
  //! Blocking. Saves and moves the file into place; throws `IoError`.
  void save();

 private:
  struct State;
  State* s_;
};

//! Blocking. `XlsxExport` with one sheet "Sheet1".
void write_excel_export(const QueryResult& result, const std::optional<std::vector<std::string>>& columns,
                        const std::string& path);

}  // namespace tw::io
