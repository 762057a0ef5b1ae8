// The writer of a result's rows, shared by every driver.
//
// A driver hands it the result's column names and type names once, then
// one call per row with a function that puts a given column's cell of the
// current row (cell_out.hpp); everything else (the JSON objects, the keys,
// the chunked buffer, the typed rows of an export) is the same for every
// driver, so the rules below hold for all of them:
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
// one `json::Value` per row. A writer given a `RowSink` (an export) writes
// no JSON at all: it hands the sink each row as typed cells (row_sink.hpp)
// and keeps none.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "db/common/cell_out.hpp"
#include "db/common/row_sink.hpp"
#include "db/common/text_chunks.hpp"
#include "models/query_result.hpp"
#include "util/check.hpp"

namespace tw::db {

//! Collects rows into the `columns`, `columnTypes` and `rows` of a result.
//! Used by one thread at a time.
class RowWriter {
 public:
  //! `names` are the columns' names as the server gave them (any bytes),
  //! `type_names` their type names, one per column.
  RowWriter(const std::vector<std::string>& names, std::vector<std::string> type_names);
  //! As above, handing each row to `sink` (which must outlive the writer)
  //! as typed cells instead of keeping it; none: every row is kept for
  //! `finish`. The sink is given the columns with the first row, or at
  //! `finish` when no row came.
  RowWriter(const std::vector<std::string>& names, std::vector<std::string> type_names, RowSink* sink);

  //! Appends one row. `cell(out, std::size_t column)` must put that
  //! column's cell into `out` with the `put_*` calls of cell_out.hpp; it is
  //! called once per column, in column order, with a `std::string&` (the
  //! JSON) or, for a writer with a sink, a `CellOut&` (then it must take
  //! both). Throws what the sink throws.
  template <class CellFn>
  void add_row(CellFn&& cell) {
    if constexpr (std::is_invocable_v<CellFn&, CellOut&, std::size_t>) {
      if (sink_) {
        hand_on(cell);
        return;
      }
    }
    TW_ASSERT(!sink_, "a writer with a sink is given rows that put typed cells");
    row_.clear();
    row_ += count_ ? ",{" : "{";
    for (const auto& k : keys_) {
      row_ += k.prefix;
      cell(row_, k.column);
    }
    row_ += '}';
    text_.append(row_);
    ++count_;
  }

  //! Rows added so far.
  std::size_t row_count() const { return count_; }
  //! The shown (valid UTF-8, unique) name of column `i`.
  const std::string& column_name(std::size_t i) const { return names_[i]; }

  //! Moves the columns, type names and rows into `out`; the writer is
  //! spent afterwards. With a sink: gives the sink the columns when no row
  //! came, and `out` gets the columns and type names with no rows.
  void finish(QueryResult& out);

 private:
  // Reads the row's cells into `cells_` and hands them to the sink. Kept
  // out of `add_row`, which then stays small enough to be inlined into a
  // driver's loop over the rows of an answer, as it was before exports
  // took typed cells.
  template <class CellFn>
  [[gnu::noinline]] void hand_on(CellFn& cell) {
    if (!columns_given_) give_columns();
    for (std::size_t c = 0; c < cells_.size(); ++c) {
      cells_[c] = Cell{};
      CellOut out{cells_[c], scratch_[c]};
      cell(out, c);
    }
    ++count_;
    sink_->row(CellRow{cells_, {}});
  }
  void give_columns();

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
  RowSink* sink_ = nullptr;
  std::vector<Cell> cells_;           // a sink's row
  std::vector<std::string> scratch_;  // each cell's own text, kept from row to row
  bool columns_given_ = false;
};

}  // namespace tw::db
