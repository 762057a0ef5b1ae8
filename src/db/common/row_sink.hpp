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
#include <span>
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

//! What a cell's value is where its JSON does not say: a driver whose
//! values may differ in kind within one column (SQLite's storage classes)
//! tells a sink that asks for it (an SQL dump, which must write each value
//! back in its own kind). One per cell, row by row, in column order.
enum class ValueKind : unsigned char {
  Unknown,  //!< the JSON and the column's type tell what it is
  Null,
  Integer,  //!< an integer, also where its cell is a JSON string
  Real,     //!< a floating-point value, also "Infinity" or a cell of integral digits
  Text,     //!< a text; its cell is the text
  TextHex,  //!< a text that is no UTF-8, whose cell shows its bytes as "0x…"
  Bytes,    //!< a byte string, whose cell is "0x…"
};

//! Takes the batches of one streamed result, in order. Used by one thread.
class RowSink {
 public:
  virtual ~RowSink() = default;
  //! Whether the sink takes each cell's `ValueKind` (`batch_with_kinds`)
  //! from a driver that knows them. False by default.
  virtual bool takes_value_kinds() const { return false; }
  //! A batch as `batch` takes it, with `kinds[row * columns + column]` the
  //! kind of each of its cells. Called instead of `batch` when the sink
  //! takes kinds and the driver knows them; the default hands on `part`.
  virtual void batch_with_kinds(const QueryResult& part, std::span<const ValueKind> kinds) {
    (void)kinds;
    batch(part);
  }
  //! One batch: `part.columns` and `part.columnTypes` are the result's
  //! (the same in every batch), `part.rows` this batch's rows only. The
  //! first batch comes even when the result has no row, so the columns are
  //! always known. May throw to stop the read; the driver then ends the
  //! statement and lets the exception through.
  virtual void batch(const QueryResult& part) = 0;
};

}  // namespace tw::db
