// Turning MySQL and MariaDB result cells into the JSON cells of a
// `QueryResult`.
//
// A column's type name comes from its protocol metadata (type, flags,
// charset, length), the way the result grid names it ("INT UNSIGNED",
// "VARBINARY", "JSON", …); the upper-cased name then picks how each cell is
// read. Cells arrive as the protocol's text (the text protocol for the
// editor's statements; our prepared statements fetch every column as a
// string, which the library writes in the same form; a MariaDB result with
// a FLOAT or a DOUBLE is turned into the text protocol's cells,
// exact_floats.hpp), so
// one decoder serves all. Every cell shows what the server holds:
//
//   integers, YEAR, BIT   JSON integers, exact (unsigned 64-bit included)
//   BOOLEAN (TINYINT(1))  true / false for 1 / 0; any other value (2, -1,
//                         -128) is that integer
//   FLOAT, DOUBLE         `db::append_float_cell` (FLOAT by its shortest
//                         32-bit text, the largest floats by their value,
//                         as that text lies past them; a FLOAT of declared
//                         scale by the server's text of that scale,
//                         "1234567.125", whose digits the shortest text
//                         would drop)
//   DECIMAL               text, keeping its scale ("5.00")
//   DATE, TIME, DATETIME  the server's text, every fractional digit kept
//                         ("2024-05-01 13:45:00.500000")
//   TIMESTAMP             the same with the session's zone, "+00:00" (the
//                         connections run in UTC): an instant is never
//                         shown in a zone it does not name
//   JSON                  the server's text of the document, as a string
//                         (big numbers, duplicate keys and layout kept)
//   byte strings          always "0x" + hex, also when the bytes happen to
//                         be valid UTF-8 (a binary column shows bytes)
//   GEOMETRY              "0x" + hex of the server's value
//   everything else       its text
//
// A cell that does not read as its type falls back to its text; bytes that
// are no UTF-8 in a binary column are written as "0x…" so nothing is lost.
// Decoding never fails.
//
// Rows are written as JSON text by the shared row writer, never as one
// `json::Value` per row; an export takes the same cells typed, no JSON.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/text.hpp"
#include "db/common/row_writer.hpp"
#include "db/mysql/connection.hpp"
#include "db/sql_text.hpp"
#include "json/json.hpp"
#include "models/query_result.hpp"

namespace tw::mysql {

//! The count of decimals by which the server marks a FLOAT or DOUBLE
//! column without a declared scale (NOT_FIXED_DEC); a scaled one, FLOAT(10,3),
//! has its scale.
inline constexpr unsigned kNotFixedDecimals = 31;

//! The result grid's type name of a column ("BIGINT UNSIGNED", "TEXT", …).
std::string type_name(const ColumnMeta& c);

//! How the cells of a column are read.
enum class CellKind {
  Boolean,
  Integer,
  Bit,
  Date,
  Time,
  Year,
  Json,
  Float,
  Double,
  Decimal,
  DateTime,
  Timestamp,
  Bytes,
  Generic
};

//! The reading for a type name (compared upper-cased).
CellKind cell_kind(std::string_view type_name);

using tw::is_valid_utf8;

using sql::lossy_utf8;

//! Appends `s` (valid UTF-8) as a JSON string literal.
inline void append_json_string(std::string& out, std::string_view s) { json::append_quoted(out, s); }

//! Puts one cell into `out`: its JSON, or its typed cell (cell_out.hpp;
//! the bytes at `p` must live as long as the row); `p == nullptr` is SQL
//! NULL.
template <class Out>
void append_cell(Out& out, CellKind kind, const ColumnMeta& meta, const char* p, std::size_t n);

//! Collects MySQL rows into the `columns`, `columnTypes` and `rows` of a
//! result through the shared row writer (db/common/row_writer.hpp).
class RowsBuilder {
 public:
  //! `sink` (when given, it must outlive the builder) takes the rows as
  //! typed cells instead of the builder keeping them.
  //! With `datetimes_in_session_zone` a DATETIME reads as a TIMESTAMP
  //! does, with the session's "+00:00": for catalog columns such as
  //! information_schema's CREATED, which the server gives in the session's
  //! zone.
  explicit RowsBuilder(std::vector<ColumnMeta> columns, db::RowSink* sink = nullptr,
                       bool datetimes_in_session_zone = false);

  //! One row of cells as the library hands them (`cells[i]` null for SQL
  //! NULL, `lengths[i]` its byte count); both hold one entry per column.
  void add_row(const char* const* cells, const unsigned long* lengths) {
    writer_.add_row([&](auto& out, std::size_t c) {
      append_cell(out, kinds_[c], columns_[c], cells[c], cells[c] ? lengths[c] : 0);
    });
  }
  //! One row of a `Rows` result (missing cells count as NULL).
  void add_row(const std::vector<std::optional<std::string>>& cells);

  //! Rows added so far.
  std::size_t row_count() const { return writer_.row_count(); }

  //! Moves the columns, type names and rows into `out`.
  void finish(QueryResult& out) { writer_.finish(out); }

 private:
  static std::vector<std::string> names_of(const std::vector<ColumnMeta>& columns);
  static std::vector<std::string> type_names_of(const std::vector<ColumnMeta>& columns);

  std::vector<ColumnMeta> columns_;
  std::vector<CellKind> kinds_;
  db::RowWriter writer_;
};

//! The `QueryResult` of a whole `Rows` result (table and routine lists):
//! `affectedRows` 0 and the other fields as handed in. Without columns the
//! fallback names are the columns, each of type "TEXT". The catalog's
//! DATETIME columns are times in the session's zone and carry "+00:00".
QueryResult rows_to_query_result(const Rows& rows, unsigned __int128 elapsed_ms, std::vector<std::string> primary_keys,
                                 std::optional<std::string> table_name, std::vector<std::string> fallback_columns);

}  // namespace tw::mysql
