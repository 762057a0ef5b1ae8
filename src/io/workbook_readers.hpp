// The pieces the workbook readers share: the zip package with bounded
// part reads, the run of empty rows, the three readers and the entry point
// of the workbook module they make.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "io/workbook.hpp"

struct zip;

namespace tw::io {

//! Holds back empty rows and passes them on only when a row with a value
//! follows, so the millions of blank rows a sheet may declare at its end
//! (ods repeats, a formatted empty column) are never handed out.
class RowGaps {
 public:
  explicit RowGaps(const RowSink& sink) : sink_(sink) {}
  //! Hands `row` on (after the empty rows before it); answers false when
  //! the sink asked to stop.
  bool row(std::vector<Cell>& row);
  //! Adds `n` empty rows.
  void blank(std::uint64_t n) {
    if (seen_) pending_ += n;
  }

 private:
  const RowSink& sink_;
  std::uint64_t pending_ = 0;
  bool seen_ = false;
};

//! The most bytes one part of a package may expand to. A sheet past this
//! is refused before it is read whole (a "zip bomb": a tiny file that
//! expands to gigabytes).
inline constexpr std::uint64_t kMaxPartBytes = 256ull << 20;

//! A zip package open for reading. Move-only.
class ZipPackage {
 public:
  //! Blocking. Throws `IoError` for a file that is no readable zip.
  explicit ZipPackage(const std::string& path);
  ~ZipPackage();
  ZipPackage(const ZipPackage&) = delete;
  ZipPackage& operator=(const ZipPackage&) = delete;

  //! True when the package holds `name`.
  bool has(const std::string& name) const;
  //! Blocking. The whole part `name`, at most `kMaxPartBytes`. Throws
  //! `IoError` when it is missing, damaged or too large.
  std::string read(const std::string& name) const;
  //! Blocking. Hands the part to `chunk` piece by piece (the count of bytes
  //! is still capped at `kMaxPartBytes`); `chunk` answers false to stop.
  void stream(const std::string& name, const std::function<bool(const char*, std::size_t)>& chunk) const;

 private:
  ::zip* z_ = nullptr;
};

//! The cell of a number written as `text` (`value` its double): an
//! Integer when it is digits that fit 64 bits; a Real when the double is
//! the number written (the text is its shortest decimal or its 17
//! significant digits, as writers print doubles); else the text as
//! written, a Text, for digits past 64 bits or past a double's
//! ("12345678901234567890.5", "0.12345678901234567891"), which a double
//! would change.
Cell number_cell(std::string_view text, double value);

//! An xlsx text as it was before writing: each escape "_xHHHH_" (a UTF-16
//! code unit in hex, two for a character past it) becomes its character.
//! Producers write so the characters XML cannot hold (a carriage return,
//! other control characters) and a text "_x…_" of the cell itself (its
//! "_" as "_x005F_"). A lone surrogate is kept as written.
std::string decode_xlsx_text(std::string_view text);

//! The clock text ("12:30:15", "36:00:00.5") of an ods time cell's value,
//! which the file writes as a duration ("PT12H30M15S"); a value of
//! another form is kept as written.
std::string ods_time_text(const std::string& duration);

//! Blocking. The xlsx reader; throws `IoError`.
std::unique_ptr<Workbook> open_xlsx(const std::string& path);
//! Blocking. The ods reader; throws `IoError`.
std::unique_ptr<Workbook> open_ods(const std::string& path);
//! Blocking. The xls reader; throws `IoError`.
std::unique_ptr<Workbook> open_xls(const std::string& path);

//! The file name of the workbook module (the three readers, on freexl,
//! libzip and pugixml), beside the executable: `open_workbook` loads it on
//! the first workbook opened, so a process that opens none never maps those
//! libraries.
inline constexpr const char* kWorkbookModuleFile = "tarnwick-workbook.so";

}  // namespace tw::io

//! The workbook module's entry point: the reader of `ext` ("xls", "xlsx",
//! "ods") for `path` into `out`. Blocking; throws `IoError`.
extern "C" void tarnwick_workbook_open(const std::string& path, const std::string& ext,
                                       std::unique_ptr<tw::io::Workbook>& out);
