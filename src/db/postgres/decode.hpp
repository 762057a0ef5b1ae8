// Turning PostgreSQL result cells into the JSON cells of a `QueryResult`.
//
// Results come in the text format, so every type, built-in or not, has a
// readable form and no cell is ever a decode error. (A table's export whose
// columns are all integers, floats, booleans and texts reads a binary COPY
// into the same cells: binary_cells.hpp.) A cell shows the value
// the server holds, whole: the column's type name (the upper-case built-in
// names the grid knows, else the catalog's own name: "citext", an enum's
// name, "_mood" for its array) picks the reading:
//
//   BOOL                true / false
//   INT2, INT4, INT8    JSON integers, exact
//   FLOAT4, FLOAT8      JSON numbers in shortest round-trip digits (-0 keeps
//                       its sign); NaN and the infinities as the strings
//                       "NaN", "Infinity", "-Infinity" (db/common/float_cell)
//   NUMERIC             text, keeping its scale ("12.50"), NaN and infinities
//   JSON, JSONB         the server's document text as a JSON string, never
//                       re-parsed: JSON null differs from SQL NULL, and big
//                       numbers, duplicate keys and the layout stay as stored
//   BYTEA               "0x" + lower-case hex
//   DATE, TIMESTAMP,    the server's text in ISO order, every fraction digit,
//   TIMESTAMPTZ         the offset or zone, " BC": see `iso_date_time`
//   everything else     the server's text (TIME, TIMETZ with its offset,
//                       UUID, INTERVAL, OID, INET, enums, arrays, ranges,
//                       MONEY, BIT, domains, …); a text that is no UTF-8
//                       (a SQL_ASCII database) as "0x" and its bytes
//
// Dates and times: the session's DateStyle decides the text the server
// writes ("2025-01-02", "02/01/2025", "02.01.2025", "Thu 02 Jan … 2025"),
// and a user may change it on a tab's session. The cell is always in ISO
// order, so the text is read in the style it has (the shape tells the
// style; the session's reported DateStyle tells whether day or month comes
// first) and written again in ISO order, in the server's own ISO form. In
// an ISO session (the driver opens every connection so) the text is
// already that form and passes through untouched. Arrays and ranges of
// dates and times are rewritten element by element the same way.
// Rows are written as JSON text by the shared row writer; an export takes
// the same cells typed, with no JSON (a BYTEA as its bytes).
#pragma once

#include <libpq-fe.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/common/row_writer.hpp"
#include "db/postgres/binary_cells.hpp"

namespace tw::postgres {

//! The grid's name of a built-in type oid ("INT4", "TIMESTAMPTZ", …), or
//! an empty text for a type that is not in the built-in list.
std::string builtin_type_name(Oid type);

//! How the cells of a column are read.
enum class CellKind {
  Bool,
  Integer,
  Float,
  Numeric,
  Date,      //!< DATE, TIMESTAMP, TIMESTAMPTZ: read in the session's DateStyle
  DateList,  //!< arrays, ranges and multiranges of those: each element so
  Json,
  Bytea,
  Text
};

//! The reading of a type name (exact, case-sensitive).
CellKind cell_kind(std::string_view type_name);

//! The reading of a column of type `type` named `type_name`: `cell_kind`,
//! or `DateList` for the arrays, ranges and multiranges of dates and times.
CellKind cell_kind(Oid type, std::string_view type_name);

//! The order of day and month in the session's dates.
enum class DateOrder { MonthFirst, DayFirst };

//! The order a reported DateStyle ("SQL, DMY", "German, DMY", "ISO, MDY")
//! writes day and month in; MonthFirst for none.
DateOrder date_order_of(const char* date_style);

//! True when a reported DateStyle writes ISO dates (or none is reported).
bool is_iso_date_style(const char* date_style);

//! A date, timestamp or timestamptz text in any DateStyle ("02/01/2025
//! 03:04:05.25 IST", "Thu 02 Jan 03:04:05.25 2025 -03", "15.03.0044 BC")
//! in ISO order, as an ISO session writes it: "2025-01-02 03:04:05.25 IST",
//! "2025-01-02 03:04:05.25-03", "0044-03-15 BC". The date, the time with
//! every fraction digit, the zone and the era are kept; the weekday goes (it
//! follows from the date). A zone the server writes as a name stays that
//! name; one it writes as an offset is written as ISO writes offsets. Texts
//! already in ISO order, "infinity" and any text of another shape: nullopt
//! (the text stands as it is).
std::optional<std::string> iso_date_time(std::string_view text, DateOrder order);

//! An array, range or multirange text of dates or times with every element
//! that `iso_date_time` rewrites rewritten (quoted when it holds a blank);
//! nullopt when no element changes.
std::optional<std::string> iso_date_time_list(std::string_view text, DateOrder order);

//! Puts one non-NULL cell whose server text is `text` into `out` (its JSON,
//! or its typed cell, cell_out.hpp; the text must live as long as the row);
//! `order` is the session's day and month order (for `Date`, `DateList`).
template <class Out>
void append_cell(Out& out, CellKind kind, std::string_view text, DateOrder order = DateOrder::MonthFirst);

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
  //! Takes the columns from `first` (a row, the closing result or a
  //! statement's description) and the
  //! session's DateStyle as the server reported it when the result began
  //! (`PQparameterStatus`; null: ISO); the rows go to `sink` as typed cells
  //! when one is given (it must outlive the writer), and the type names outside
  //! the built-in list stay empty.
  ResultWriter(const PGresult* first, const char* date_style, db::RowSink* sink = nullptr);
  //! Appends every row of `res` (same columns).
  void add(const PGresult* res);
  //! Appends one row of a binary COPY of the same columns (binary_cells.hpp:
  //! each of their types has a binary form read exactly).
  void add_binary(CopyFields fields);
  std::size_t row_count() const { return writer_.row_count(); }
  //! Moves columns, types and rows into `out`; the types outside the
  //! built-in list are named by `namer` (after the whole result was read).
  void finish(QueryResult& out, const TypeNamer& namer);

 private:
  ResultWriter(ColumnsOf cols, std::vector<Oid> oids, const char* date_style, db::RowSink* sink);
  std::vector<CellKind> kinds_;
  std::vector<Oid> oids_;
  DateOrder order_;
  db::RowWriter writer_;
};

}  // namespace tw::postgres
