// The receiver of a result read in batches (a table export).
//
// A driver that streams a result hands its rows on while it reads them, a
// batch at a time, and drops each batch once it is handed on, so what it
// holds stays the same whatever the row count. The shared row writer
// (row_writer.hpp) cuts the batches, so every driver cuts them alike.
#pragma once

#include <cstddef>

#include "models/query_result.hpp"

namespace tw::db {

//! Rows per streamed batch: large enough that a batch costs one call,
//! small enough that it stays a few hundred kilobytes.
inline constexpr std::size_t kStreamBatchRows = 2048;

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
