// The receiver of a result read for an export, row by row as typed cells.
//
// A driver that streams a result hands each row on as it reads it, every
// cell as its decoder read it (cell_out.hpp): its kind and its text,
// bytes or number, once, never as JSON that the writer would parse back.
// It keeps nothing of a row once the row is handed on, so what it holds
// stays the same whatever the row count. The shared row writer
// (row_writer.hpp) makes the column names and hands the rows on, so every
// driver hands them on alike.
//
// The rows a sink took are the whole result only when the stream returns:
// a stream that fails after some rows (a second result set, a cancel, a
// lost connection) leaves the sink with a part, which its owner drops.
#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/common/cell_out.hpp"
#include "models/query_result.hpp"

namespace tw::db {

//! What a stream fails with when its statement answers a second result
//! set (a procedure that selects twice, a text of two SELECTs): the export
//! writes one result, and the first without the others would look whole.
inline constexpr std::string_view kSecondResultSet =
    "The statement answers more than one result set, and an export writes one: export each result on its own";

//! One row handed to a sink.
struct CellRow {
  //! One member of a row of its own members: its column and its cell.
  struct Member {
    std::size_t column;
    Cell cell;
  };
  //! One cell per column of the result, in column order (`Absent` for a
  //! member the row lacks).
  std::span<const Cell> cells;
  //! The row's own members in its order, each with its own cell (a
  //! document's fields, where a name may come twice); empty: every
  //! column, in column order, with `cells`.
  std::span<const Member> members;
};

//! Takes the rows of one streamed result, in order. Used by one thread.
class RowSink {
 public:
  virtual ~RowSink() = default;
  //! The result's columns as the grid shows them (valid UTF-8, each name
  //! its own) and their type names, once, before the first row; also when
  //! the result has no row, so the columns are always known. May throw to
  //! stop the read; the driver then ends the statement and lets the
  //! exception through (as for `row`).
  virtual void columns(const std::vector<std::string>& names, const std::vector<std::string>& types) = 0;
  //! One row. May throw to stop the read.
  virtual void row(const CellRow& row) = 0;
  //! A row that cannot be read as cells (a document that does not
  //! convert): every writer skips it, and a worksheet leaves its row empty.
  virtual void unreadable_row() {}
  //! Rows as JSON: a stashed result, or the whole result of a driver whose
  //! client cannot stream (the contract's default `stream_query`). The
  //! sink reads them into cells itself; the first call gives the columns.
  //! The default refuses: a sink of typed rows only.
  virtual void json_rows(const QueryResult& part) {
    (void)part;
    throw std::logic_error("this sink takes typed rows only");
  }
};

}  // namespace tw::db
