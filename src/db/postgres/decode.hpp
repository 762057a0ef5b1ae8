// Turning PostgreSQL result cells into the JSON cells of a `QueryResult`.
//
// Results come in the text format, so every type, built-in or not, has a
// readable form and no cell is ever a decode error. The column's type name
// (the upper-case built-in names the grid knows, else the catalog's own
// name: "citext", an enum's name, "_mood" for its array) picks the reading:
//
//   BOOL                true / false
//   INT2, INT4, INT8    JSON integers, exact
//   FLOAT4, FLOAT8      JSON numbers; null when not finite
//   NUMERIC             text, keeping its scale ("12.50")
//   DATE                "2024-05-06"
//   TIME, TIMETZ        "07:08:09[.250|.123456]" (a zone offset dropped)
//   TIMESTAMP           "2024-05-01 12:00:00.250"
//   TIMESTAMPTZ         "2024-05-01T12:00:00.250+00:00", turned into UTC
//                       whatever the session's time zone
//   JSON, JSONB         the document itself
//   BYTEA               "0x" + lower-case hex
//   everything else     the server's text (UUID, INTERVAL, OID, INET,
//                       enums, arrays, ranges, MONEY, BIT, domains, …)
//
// A value outside what a reading handles (infinity, a BC date) keeps the
// server's text. Rows are written as JSON text by the shared row writer.
#pragma once

#include <libpq-fe.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/common/row_writer.hpp"

namespace tw::postgres {

//! The grid's name of a built-in type oid ("INT4", "TIMESTAMPTZ", …), or
//! an empty text for a type that is not in the built-in list.
std::string builtin_type_name(Oid type);

//! How the cells of a column are read.
enum class CellKind { Bool, Integer, Float, Numeric, Date, Time, TimeTz, Timestamp, TimestampTz, Json, Bytea, Text };

//! The reading of a type name (exact, case-sensitive).
CellKind cell_kind(std::string_view type_name);

//! Appends the JSON of one non-NULL cell whose server text is `text`.
void append_cell(std::string& out, CellKind kind, std::string_view text);

//! `hh:mm:ss` with the fraction the grid shows: none when zero, else 3
//! digits for whole milliseconds, else 6 (text without the fraction's
//! trailing zeros, as the server writes it).
std::string normalise_time(std::string_view text);

//! A timestamptz text as the server writes it in ISO style
//! ("2024-05-01 14:00:00.25+02") in RFC 3339 UTC form; the text itself
//! when it does not read as one.
std::string timestamptz_to_utc(std::string_view text);

//! Resolves the name of a type oid outside the built-in list (blocking: a
//! catalog read on the caller's connection, so never while a result is
//! still being read from it).
using TypeNamer = std::function<std::string(Oid type)>;

//! The row writer's inputs from a result's columns.
struct ColumnsOf {
  std::vector<std::string> names;
  std::vector<std::string> types;
  std::vector<CellKind> kinds;
};
//! Names, type names and readings of `res`'s columns; the type name of a
//! type outside the built-in list is left empty (see `ResultWriter::finish`).
ColumnsOf columns_of(const PGresult* res);

//! Collects the rows of one streamed result into a `QueryResult`.
class ResultWriter {
 public:
  //! Takes the columns from `first` (a row or the closing result); the
  //! rows go to `sink` in batches when one is given (it must outlive the
  //! writer), and the type names outside the built-in list stay empty.
  explicit ResultWriter(const PGresult* first, db::RowSink* sink = nullptr);
  //! Appends every row of `res` (same columns).
  void add(const PGresult* res);
  std::size_t row_count() const { return writer_.row_count(); }
  //! Moves columns, types and rows into `out`; the types outside the
  //! built-in list are named by `namer` (after the whole result was read).
  void finish(QueryResult& out, const TypeNamer& namer);

 private:
  ResultWriter(ColumnsOf cols, std::vector<Oid> oids, db::RowSink* sink);
  std::vector<CellKind> kinds_;
  std::vector<Oid> oids_;
  db::RowWriter writer_;
};

}  // namespace tw::postgres
