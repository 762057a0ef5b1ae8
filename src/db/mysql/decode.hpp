// Turning MySQL and MariaDB result cells into the JSON cells of a
// `QueryResult`.
//
// A column's type name comes from its protocol metadata (type, flags,
// charset, length), the way the result grid names it ("INT UNSIGNED",
// "VARBINARY", "JSON", …); the upper-cased name then picks how each cell is
// read. Cells arrive as the protocol's text (the text protocol for the
// editor's statements; our prepared statements fetch every column as a
// string, which the library writes in the same form), so one decoder
// serves both:
//
//   integers, YEAR, BIT   JSON integers, exact (unsigned 64-bit included)
//   BOOLEAN (TINYINT(1))  true / false
//   FLOAT, DOUBLE         JSON numbers (FLOAT by its shortest 32-bit text);
//                         null when not finite
//   DECIMAL               text, keeping its scale ("5.00")
//   DATE, TIME            "2024-05-01", "08:05:03[.500]"
//   DATETIME, TIMESTAMP   "2024-05-01T13:45:00[.500]+00:00" (connections
//                         run in UTC)
//   JSON                  the document itself
//   byte strings          their text when valid UTF-8, else "0x" + hex
//   everything else       its text
//
// A cell that does not read as its type (a zero date, a TIME past 24
// hours) falls back to its text; bytes that are no UTF-8 in a binary
// column are written as "0x…" so nothing is lost. Decoding never fails.
//
// Rows are written as JSON text straight into a chunked buffer, never as
// one `json::Value` per row.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/text.hpp"
#include "db/mysql/connection.hpp"
#include "json/json.hpp"
#include "models/query_result.hpp"

namespace tw::mysql {

//! The result grid's type name of a column ("BIGINT UNSIGNED", "TEXT", …).
std::string type_name(const ColumnMeta& c);

//! How the cells of a column are read.
enum class CellKind { Boolean, Integer, Bit, Date, Time, Year, Json, Float, Double, Decimal, DateTime, Bytes, Generic };

//! The reading for a type name (compared upper-cased).
CellKind cell_kind(std::string_view type_name);

using tw::is_valid_utf8;

//! `s` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

//! Appends `s` (valid UTF-8) as a JSON string literal.
inline void append_json_string(std::string& out, std::string_view s) { json::append_quoted(out, s); }

//! Appends the JSON of one cell; `p == nullptr` is SQL NULL.
void append_cell(std::string& out, CellKind kind, const ColumnMeta& meta, const char* p, std::size_t n);

//! An append-only buffer in page-backed chunks that becomes one string at
//! the end, so a large answer is never held twice or with a doubling
//! string's slack.
class TextChunks {
 public:
  TextChunks() = default;
  TextChunks(const TextChunks&) = delete;
  TextChunks& operator=(const TextChunks&) = delete;
  ~TextChunks();
  void append(std::string_view s);
  std::size_t size() const { return total_; }
  //! The whole text; the buffer is empty afterwards.
  std::string take();

 private:
  struct Chunk {
    char* data;
    std::size_t used;
  };
  std::vector<Chunk> chunks_;
  std::size_t total_ = 0;
};

//! Collects rows into the `columns`, `columnTypes` and `rows` of a result.
//! Two columns of one name give one member, at the first one's place,
//! holding the last one's value.
class RowWriter {
 public:
  explicit RowWriter(std::vector<ColumnMeta> columns);

  //! One row of `n` cells as the library hands them (`cells[i]` null for
  //! SQL NULL).
  void add_row(const char* const* cells, const unsigned long* lengths);
  //! One row of a `Rows` result.
  void add_row(const std::vector<std::optional<std::string>>& cells);

  std::size_t row_count() const { return count_; }

  //! Moves the columns, type names and rows into `out`.
  void finish(QueryResult& out);

 private:
  struct Key {
    std::string prefix;  // `"name":`, with a leading comma when not first
    std::size_t column;  // the last column of that name
  };
  std::vector<ColumnMeta> columns_;
  std::vector<CellKind> kinds_;
  std::vector<std::string> type_names_;
  std::vector<Key> keys_;
  TextChunks text_;
  std::string row_;
  std::size_t count_ = 0;
};

//! The `QueryResult` of a whole `Rows` result (table and routine lists):
//! `affectedRows` 0 and the other fields as handed in. Without columns the
//! fallback names are the columns, each of type "TEXT".
QueryResult rows_to_query_result(const Rows& rows, unsigned __int128 elapsed_ms, std::vector<std::string> primary_keys,
                                 std::optional<std::string> table_name, std::vector<std::string> fallback_columns);

}  // namespace tw::mysql
