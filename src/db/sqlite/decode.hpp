// Turning SQLite result rows into the cells of a `QueryResult`.
//
// A column's type name is fixed when the statement is prepared, from the
// declared type of the table column it comes from (the rules of
// `type_for_declared`). Each cell is then read by that type name and by the
// storage class of its value, which SQLite lets differ from the declared
// type: a value that does not fit its column's type (1.5 in an INTEGER
// column) falls back to its text. Columns without a declared type
// (expressions, literals, aggregates, PRAGMA results) are read by storage
// class, so a count answers a number and a blob its "0x…" text.
//
// Rows are written as JSON text straight from the statement into a chunked
// buffer, never as one `json::Value` per row: a million rows of ten columns
// cost about the size of their JSON text, once.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/text.hpp"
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

//! Appends the JSON of column `i` of the current row of `stmt`. Never fails:
//! an unreadable cell becomes "[Decode Error: …]" and is logged.
void append_cell(std::string& out, sqlite3_stmt* stmt, int i, CellType type, bool declared,
                 std::string_view column_name);

//! An append-only text buffer in page-backed chunks that turns into one
//! string at the end, so building a large answer never holds two full
//! copies (or a doubling string's slack) at once.
class TextChunks {
 public:
  TextChunks() = default;
  TextChunks(const TextChunks&) = delete;
  TextChunks& operator=(const TextChunks&) = delete;
  ~TextChunks();

  void append(std::string_view s);
  std::size_t size() const { return total_; }

  //! The whole text as one string; the buffer is empty afterwards.
  std::string take();

 private:
  struct Chunk {
    char* data;
    std::size_t used;
    std::size_t size;
  };
  void release(Chunk& c);
  std::vector<Chunk> chunks_;
  std::size_t total_ = 0;
};

//! Collects the rows of one statement into the fields of a `QueryResult`.
class RowsBuilder {
 public:
  //! Reads the statement's columns (names and type names).
  explicit RowsBuilder(sqlite3_stmt* stmt);

  //! Appends the current row of the statement.
  void add_row();

  std::size_t row_count() const { return count_; }

  //! Moves the columns, type names and rows into `out`.
  void finish(QueryResult& out);

 private:
  struct Key {
    std::string prefix;  // `"name":` with its leading comma when not first
    int column;          // the last column of that name: its value is written
  };
  sqlite3_stmt* stmt_;
  std::vector<std::string> names_;
  std::vector<CellType> types_;
  std::vector<bool> declared_;
  std::vector<Key> keys_;
  TextChunks text_;
  std::string row_;
  std::size_t count_ = 0;
};

}  // namespace tw::sqlite
