// The receiver of a result read in batches (a table export).
//
// A driver that streams a result hands its rows on while it reads them, a
// batch at a time, and drops each batch once it is handed on, so what it
// holds stays the same whatever the row count. The shared row writer
// (row_writer.hpp) cuts the batches, so every driver cuts them alike.
//
// The rows a sink took are the whole result only when the stream returns:
// a stream that fails after some batches (a second result set, a cancel, a
// lost connection) leaves the sink with a part, which its owner drops.
#pragma once

#include <cstddef>
#include <string_view>

#include "models/query_result.hpp"

namespace tw::db {

//! Rows per streamed batch: large enough that a batch costs one call,
//! small enough that it stays a few hundred kilobytes.
inline constexpr std::size_t kStreamBatchRows = 2048;

//! What a stream fails with when its statement answers a second result
//! set (a procedure that selects twice, a text of two SELECTs): the export
//! writes one result, and the first without the others would look whole.
inline constexpr std::string_view kSecondResultSet =
    "The statement answers more than one result set, and an export writes one: export each result on its own";

//! Takes the batches of one streamed result, in order. Used by one thread.
class RowSink {
 public:
  virtual ~RowSink() = default;
  //! One batch: `part.columns` and `part.columnTypes` are the result's
  //! (the same in every batch), `part.rows` this batch's rows only. The
  //! first batch comes even when the result has no row, so the columns are
  //! always known. May throw to stop the read; the driver then ends the
  //! statement and lets the exception through.
  virtual void batch(const QueryResult& part) = 0;
};

}  // namespace tw::db
