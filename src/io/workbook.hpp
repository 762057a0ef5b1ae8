// Reading workbooks: xlsx and ods (our own reader over libzip and
// pugixml) and BIFF xls (freexl), behind one interface.
//
// Rows are handed out one at a time, top to bottom, so an import never
// holds a whole sheet; a reader stops as soon as the caller has seen
// enough (the preview reads eleven rows). Date cells come out as ISO 8601
// text ("2024-01-01", "2024-01-01 12:00:00", "12:00:00"), the 1904 date
// system honoured, never as the serial number the file stores.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace tw::io {

//! One cell as a reader found it.
struct Cell {
  enum Kind { Empty, Integer, Real, Text, Boolean, Date, Error } kind = Empty;
  std::int64_t integer = 0;
  double real = 0;
  bool boolean = false;
  std::string text;  //!< Text, Date (ISO 8601) and Error ("#N/A") cells

  bool operator==(const Cell&) const = default;
};

//! The display text of a cell: decimal integers, the shortest round-trip
//! decimal of a real without exponent or ".0" (a negative zero "-0"),
//! "true"/"false", the text of
//! text, date and error cells, "" for an empty cell.
std::string cell_text(const Cell& cell);

//! The display texts of a row of cells, in order.
std::vector<std::string> cell_texts(const std::vector<Cell>& cells);

//! The JSON value a cell imports as: numbers, booleans and texts as such
//! (a non-finite real as null), dates and errors as their text; an empty
//! cell as `empty`.
json::Value cell_value(const Cell& cell, const json::Value& empty);

//! Called with each row (cells from column A; trailing empty cells left
//! out); answers false to stop reading.
using RowSink = std::function<bool(std::vector<Cell>& row)>;

//! An open workbook. Not thread-safe.
class Workbook {
 public:
  virtual ~Workbook() = default;
  //! The sheet names in workbook order.
  virtual std::vector<std::string> sheet_names() = 0;
  //! Blocking. Hands the rows of `sheet` to `sink` in order, leading empty
  //! rows skipped and empty rows between kept. Throws `IoError` for a sheet
  //! the workbook lacks ("Worksheet not found: …") or cannot read.
  virtual void read_rows(const std::string& sheet, const RowSink& sink) = 0;
};

//! The lower-cased extension of the file name in `path` ("" when it has
//! none: no dot, or a name whose only dot comes first).
std::string file_extension(const std::string& path);

//! True for the extensions a workbook reader opens: xlsx, xls, ods.
bool is_workbook_extension(const std::string& ext);

//! Blocking. Opens the workbook `path` by its extension `ext`. Throws
//! `IoError` for a missing or unreadable file, a damaged or truncated
//! package, or a part too large to be a sheet.
std::unique_ptr<Workbook> open_workbook(const std::string& path, const std::string& ext);

//! The ISO 8601 text of the spreadsheet serial `serial`: date, date and
//! time, or time alone (`time_only`). `date1904` selects the 1904 system.
std::string serial_to_iso(double serial, bool date1904, bool time_only);

}  // namespace tw::io
