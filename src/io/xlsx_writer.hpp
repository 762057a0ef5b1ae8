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
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/common/cell_out.hpp"
#include "io/export_writers.hpp"

namespace tw::io {

//! The last row a worksheet has (counted from 0), and what a row past it
//! fails with.
inline constexpr std::uint32_t kLastSheetRow = 1048575;
inline constexpr std::string_view kSheetLimitText =
    "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).";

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
  //! Writes row `row` (1 to `kLastSheetRow`) of `sheet`: the cells at
  //! `positions` of `cells`, the i-th in column i. Throws `IoError`.
  virtual void write_row(void* sheet, std::uint32_t row, std::span<const db::Cell> cells,
                         const std::vector<std::size_t>& positions) = 0;
  //! Blocking. Writes out and closes the file; throws `IoError`.
  virtual void save() = 0;
};

//! The module's file name, beside the executable.
inline constexpr const char* kExcelModuleFile = "tarnwick-excel.so";

}  // namespace tw::io

//! The module's entry point: a writer of the workbook file `path` into
//! `out`, null when the file cannot be created. Blocking.
extern "C" void tarnwick_excel_open(const std::string& path, std::unique_ptr<tw::io::XlsxWriter>& out);
