// The workbook writer of the Excel export (xlsx_writer.cpp, on
// libxlsxwriter in constant-memory mode, built as tarnwick-excel.so beside
// the programs): `XlsxExport` drives it, so a process that never writes a
// workbook never loads libxlsxwriter. A program that links the module's
// code in (the tests) has the entry point itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/export_writers.hpp"

namespace tw::io {

//! One xlsx file being written, a worksheet at a time. Its destructor
//! closes (and so writes) a file that was not saved. Used by one thread.
class XlsxWriter {
 public:
  virtual ~XlsxWriter() = default;
  //! Adds a worksheet (`name` none: the default "Sheet1"), filled from
  //! now on. Throws `IoError` with the writer's text.
  virtual void* add_worksheet(const std::optional<std::string>& name) = 0;
  //! Writes row 0 of `sheet`: the names of `columns` at `positions`.
  //! Throws `IoError`.
  virtual void write_header(void* sheet, const std::vector<std::string>& columns,
                            const std::vector<std::size_t>& positions) = 0;
  //! Writes each row of `rows`, read through `cells`, at the row after
  //! `row` (which it advances), its cells at `positions`. Throws `IoError`.
  virtual void write_rows(void* sheet, RowCells& cells, const json::RawJsonArray& rows,
                          const std::vector<std::size_t>& positions, std::uint32_t& row, std::string& scratch) = 0;
  //! Blocking. Writes out and closes the file; throws `IoError`.
  virtual void save() = 0;
};

//! The module's file name, beside the executable.
inline constexpr const char* kExcelModuleFile = "tarnwick-excel.so";

}  // namespace tw::io

//! The module's entry point: a writer of the workbook file `path` into
//! `out`, null when the file cannot be created. Blocking.
extern "C" void tarnwick_excel_open(const std::string& path, std::unique_ptr<tw::io::XlsxWriter>& out);
