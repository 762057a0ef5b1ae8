// The cell conversions every workbook reader shares and the choice of
// reader by extension. The readers themselves, on freexl, libzip and
// pugixml, are the workbook module (workbook_readers.hpp), loaded on the
// first workbook opened.
#include "io/workbook.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "io/io_error.hpp"
#include "io/workbook_readers.hpp"
#include "util/module.hpp"

// Defined when the program links the workbook readers in (the tests).
extern "C" decltype(tarnwick_workbook_open) tarnwick_workbook_open __attribute__((weak));

namespace tw::io {

std::string cell_text(const Cell& c) {
  switch (c.kind) {
    case Cell::Empty:
      return "";
    case Cell::Integer:
      return std::to_string(c.integer);
    case Cell::Real: {
      if (!std::isfinite(c.real)) return std::isnan(c.real) ? "NaN" : (c.real < 0 ? "-inf" : "inf");
      char buf[400];
      auto r = std::to_chars(buf, buf + sizeof buf, c.real, std::chars_format::fixed);
      return std::string(buf, r.ptr);  // a negative zero keeps its sign
    }
    case Cell::Boolean:
      return c.boolean ? "true" : "false";
    case Cell::Text:
    case Cell::Date:
    case Cell::Error:
      return c.text;
  }
  return "";
}

std::vector<std::string> cell_texts(const std::vector<Cell>& cells) {
  std::vector<std::string> texts;
  texts.reserve(cells.size());
  for (const auto& c : cells) texts.push_back(cell_text(c));
  return texts;
}

json::Value cell_value(const Cell& c, const json::Value& empty) {
  switch (c.kind) {
    case Cell::Empty:
      return empty;
    case Cell::Integer:
      return c.integer;
    case Cell::Real:
      return std::isfinite(c.real) ? json::Value(c.real) : json::Value();
    case Cell::Boolean:
      return c.boolean;
    case Cell::Text:
    case Cell::Date:
    case Cell::Error:
      return c.text;
  }
  return empty;
}

std::string file_extension(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  auto dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string ext = name.substr(dot + 1);
  for (auto& ch : ext) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return ext;
}

bool is_workbook_extension(const std::string& ext) { return ext == "xlsx" || ext == "xls" || ext == "ods"; }

namespace {

// Days from 0000-03-01 based civil calendar (Howard Hinnant's algorithm).
void civil_from_days(std::int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yy + (m <= 2));
}

}  // namespace

std::string serial_to_iso(double serial, bool date1904, bool time_only) {
  if (!std::isfinite(serial)) return "";
  // Rounded to the millisecond, the finest a workbook shows: to whole
  // seconds, 23:59:59.5 became midnight of the next day and its fraction
  // was lost; a serial of whole seconds (0.5 is noon) gains no fraction.
  auto total = static_cast<std::int64_t>(std::llround(serial * 86400000.0));
  std::int64_t days = total / 86400000;
  std::int64_t ms = total % 86400000;
  if (ms < 0) {
    ms += 86400000;
    --days;
  }
  const std::int64_t secs = ms / 1000;
  char buf[64];
  unsigned hh = static_cast<unsigned>(secs / 3600), mi = static_cast<unsigned>(secs / 60 % 60),
           ss = static_cast<unsigned>(secs % 60);
  char clock[32];
  std::snprintf(clock, sizeof clock, "%02u:%02u:%02u", hh, mi, ss);
  std::string time = clock;
  if (unsigned frac = static_cast<unsigned>(ms % 1000)) {
    char digits[8];
    std::snprintf(digits, sizeof digits, ".%03u", frac);
    time += digits;
    while (time.back() == '0') time.pop_back();
  }
  if (time_only) return time;
  // Unix days of the serial's day. The 1900 system counts a 29 February
  // 1900 that never was (serial 60), so serials from 61 on are one day late.
  std::int64_t unix_days;
  if (date1904) {
    unix_days = days - 24107;  // 1904-01-01 is serial 0
  } else if (days >= 61) {
    unix_days = days - 25569;  // 1970-01-01 is serial 25569
  } else {
    unix_days = days - 25568;
  }
  int y;
  unsigned m, d;
  civil_from_days(unix_days, y, m, d);
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, d);
  if (ms == 0) return buf;
  return std::string(buf) + " " + time;
}

bool RowGaps::row(std::vector<Cell>& row) {
  while (!row.empty() && row.back().kind == Cell::Empty) row.pop_back();
  if (row.empty()) {
    if (seen_) ++pending_;
    return true;
  }
  seen_ = true;
  for (; pending_ > 0; --pending_) {
    std::vector<Cell> blank;
    if (!sink_(blank)) return false;
  }
  return sink_(row);
}

std::unique_ptr<Workbook> open_workbook(const std::string& path, const std::string& ext) {
  check_readable_file(path);
  if (!is_workbook_extension(ext)) throw IoError("Unsupported file format");
  static const ModuleEntry<decltype(tarnwick_workbook_open)> entry{tarnwick_workbook_open, kWorkbookModuleFile,
                                                                   "tarnwick_workbook_open"};
  auto* open = entry.get_or_throw<IoError>("The workbook readers could not be loaded: ");
  std::unique_ptr<Workbook> out;
  open(path, ext, out);
  return out;
}

}  // namespace tw::io
