// Turning SQLite result rows into the cells of a `QueryResult`.
//
// A column's type name is fixed when the statement is prepared, from the
// declared type of the table column it comes from (the rules of
// `type_for_declared`; a declared type those rules do not read is named as
// declared, and its cells are read as text). Each cell is then read by that type name and by the
// storage class of its value, which SQLite lets differ from the declared
// type: a value that does not fit its column's type (1.5 in an INTEGER
// column) falls back to its text. Columns without a declared type
// (expressions, literals, aggregates, PRAGMA results) are read by storage
// class, so a count answers a number.
//
// Every cell shows the value whole: a blob is "0x…" in every column (also
// when its bytes happen to be text), and so is text that is not UTF-8; a
// real is written in its shortest round-trip digits, a number where the
// column reads it as one and a string elsewhere (NUMERIC, DATETIME), never
// through SQLite's 15-digit text; the infinities are "Infinity" and
// "-Infinity" (db/common/float_cell.hpp); a BOOLEAN column shows 0 and 1 as
// false and true and any other integer as that integer.
//
// Rows are written as JSON text straight from the statement by the shared
// row writer: a million rows of ten columns cost about the size of their
// JSON text, once. An export takes the same cells typed, each with its
// storage class, and no JSON.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/text.hpp"
#include "db/common/row_writer.hpp"
#include "db/common/value_kinds.hpp"
#include "json/json.hpp"
#include "models/query_result.hpp"

namespace tw::sqlite {

//! The type names a result column can have.
enum class CellType { Null, Integer, Real, Text, Blob, Boolean, Date, Time, DateTime };

//! "NULL", "INTEGER", "REAL", "TEXT", "BLOB", "BOOLEAN", "DATE", "TIME" or
//! "DATETIME".
std::string_view type_name(CellType t);

//! The type name of a column declared as `declared` (null or an unmatched
//! type give `Null`).
CellType type_for_declared(const char* declared);

//! True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or
//! code points past U+10FFFF).
inline bool is_valid_utf8(const unsigned char* bytes, std::size_t n) {
  return tw::is_valid_utf8({reinterpret_cast<const char*>(bytes), n});
}

//! Appends `s` as a JSON string literal; `s` must be valid UTF-8.
inline void append_json_string(std::string& out, std::string_view s) { json::append_quoted(out, s); }

//! Puts column `i` of the current row of `stmt`, of type `type`
//! (`declared`: the column has a declared type), into `out`: its JSON
//! (`std::string`) or its typed cell with its storage class
//! (`db::CellOut`); answers the value's kind (its storage class; text that
//! is no UTF-8 apart). Never fails.
template <class Out>
db::ValueKind append_cell(Out& out, sqlite3_stmt* stmt, int i, CellType type, bool declared);

//! Collects the rows of one statement into the fields of a `QueryResult`
//! through the shared row writer (db/common/row_writer.hpp).
class RowsBuilder {
 public:
  //! Whether the result tells its cells' kinds (`valueKinds`).
  enum class Kinds { Untold, Told };

  //! Reads the statement's columns (names and type names); `stmt` must
  //! outlive the builder, and so must `sink`, which (when given) takes the
  //! rows as typed cells instead of the builder keeping them.
  explicit RowsBuilder(sqlite3_stmt* stmt, db::RowSink* sink = nullptr, Kinds kinds = Kinds::Untold);

  //! Appends the current row of the statement.
  void add_row() {
    // The storage class of each cell, which the JSON of a cell does not
    // always tell (an integer in a BLOB column reads as text), goes with its
    // typed cell, and into a result that tells it.
    writer_.add_row([this](auto& out, std::size_t c) {
      db::ValueKind kind = append_cell(out, stmt_, static_cast<int>(c), types_[c], declared_[c]);
      if (kinds_) kinds_->add(c, kind);
    });
  }

  //! Rows added so far.
  std::size_t row_count() const { return writer_.row_count(); }

  //! Moves the columns, type names, rows and (when told) kinds into `out`.
  void finish(QueryResult& out) {
    writer_.finish(out);
    if (kinds_) out.valueKinds = std::move(*kinds_).finish();
  }

 private:
  static std::vector<std::string> column_names(sqlite3_stmt* stmt);
  static std::vector<std::string> column_type_names(sqlite3_stmt* stmt);

  sqlite3_stmt* stmt_;
  std::vector<CellType> types_;
  std::vector<bool> declared_;
  db::RowWriter writer_;
  std::optional<db::ValueKindColumns> kinds_;
};

}  // namespace tw::sqlite
