// The writer of a result's rows, shared by every driver.
//
// A driver hands it the result's column names and type names once, then
// one call per row with a function that appends the JSON of a given column
// of the current row; everything else (the JSON objects, the keys, the
// chunked buffer) is the same for every driver, so the rules below hold
// for all of them:
// - A column name that is not valid UTF-8 has each bad sequence replaced by
//   U+FFFD, in `columns` and in the row keys alike, so the grid can match
//   a key to its column.
// - Every column is a member of its own, holding its own value: a name that
//   an earlier column already shows is shown with " (2)", " (3)", … after
//   it ("(2)" for an unnamed column), the first free one that no column of
//   the result is called, in `columns` and in the row keys alike. So
//   `SELECT 1 AS a, 2 AS a` answers the columns a and "a (2)" and the row
//   {"a":1,"a (2)":2}: the grid, the exports and a copy find each cell by
//   its column's name.
// Rows are written as JSON text straight into a chunked buffer, never as
// one `json::Value` per row. A writer given a `RowSink` hands the rows on
// every `kStreamBatchRows` rows instead of keeping them (row_sink.hpp).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "db/common/row_sink.hpp"
#include "db/common/text_chunks.hpp"
#include "models/query_result.hpp"

namespace tw::db {

//! Collects rows into the `columns`, `columnTypes` and `rows` of a result.
//! Used by one thread at a time.
class RowWriter {
 public:
  //! `names` are the columns' names as the server gave them (any bytes),
  //! `type_names` their type names, one per column.
  RowWriter(const std::vector<std::string>& names, std::vector<std::string> type_names);
  //! As above, handing the rows to `sink` (which must outlive the writer)
  //! in batches; none: every row is kept for `finish`.
  RowWriter(const std::vector<std::string>& names, std::vector<std::string> type_names, RowSink* sink);

  //! Appends one row. `cell(std::string& out, std::size_t column)` must
  //! append the JSON of that column's cell; it is called once per column,
  //! in column order.
  template <class CellFn>
  void add_row(CellFn&& cell) {
    // A streamed batch is written in place into one buffer that keeps its
    // capacity from batch to batch; kept rows go through `row_` into the
    // chunks.
    std::string& out = sink_ ? *batch_ : row_;
    if (!sink_) row_.clear();
    out += in_batch_ ? ",{" : "{";
    for (const auto& k : keys_) {
      out += k.prefix;
      cell(out, k.column);
    }
    out += '}';
    if (!sink_) text_.append(row_);
    ++count_;
    if (++in_batch_ == kStreamBatchRows && sink_) hand_on();
  }

  //! Where a driver that knows its values' kinds appends them, one per
  //! cell, before each `add_row`; none when the sink does not take them.
  std::vector<ValueKind>* value_kinds() { return kinds_wanted_ ? &kinds_ : nullptr; }

  //! Rows added so far.
  std::size_t row_count() const { return count_; }
  //! The shown (valid UTF-8, unique) name of column `i`.
  const std::string& column_name(std::size_t i) const { return names_[i]; }

  //! Moves the columns, type names and rows into `out`; the writer is
  //! spent afterwards. With a sink: hands on the rows still held (and the
  //! first batch, empty, when no row came), and `out` gets the columns
  //! and type names with no rows.
  void finish(QueryResult& out);

 private:
  // Hands the rows held to the sink and starts a new batch.
  void hand_on();

  struct Key {
    std::string prefix;  // `"name":`, with a leading comma when not first
    std::size_t column;
  };
  std::vector<std::string> names_;
  std::vector<std::string> type_names_;
  std::vector<Key> keys_;
  TextChunks text_;
  std::string row_;
  std::size_t count_ = 0;
  std::size_t in_batch_ = 0;            // rows in the current batch (all rows without a sink)
  std::shared_ptr<std::string> batch_;  // a sink's batch being written, "[" and its rows
  RowSink* sink_ = nullptr;
  bool kinds_wanted_ = false;
  std::vector<ValueKind> kinds_;  // the current batch's, when the sink takes them
  QueryResult part_;              // a sink's batch: the columns once, the rows of each batch
  bool handed_on_ = false;
};

}  // namespace tw::db
