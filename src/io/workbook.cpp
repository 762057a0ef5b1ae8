// The cell conversions every workbook reader shares, the choice of reader
// by extension, and the xls reader (freexl).
#include "io/workbook.hpp"

#include <freexl.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "io/io_error.hpp"
#include "io/workbook_readers.hpp"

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
      std::string s(buf, r.ptr);
      if (s == "-0") s = "0";
      return s;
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
  // Whole seconds, rounded, so 0.5 is noon and not 11:59:59.
  auto total = static_cast<std::int64_t>(std::llround(serial * 86400.0));
  std::int64_t days = total / 86400;
  std::int64_t secs = total % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  char buf[64];
  unsigned hh = static_cast<unsigned>(secs / 3600), mi = static_cast<unsigned>(secs / 60 % 60),
           ss = static_cast<unsigned>(secs % 60);
  if (time_only) {
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", hh, mi, ss);
    return buf;
  }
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
  if (secs == 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, d);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", y, m, d, hh, mi, ss);
  }
  return buf;
}

namespace {

// What a freexl error code means, in words.
std::string freexl_error_text(int rc) {
  switch (rc) {
    case FREEXL_FILE_NOT_FOUND:
      return "the file does not exist or cannot be read";
    case FREEXL_INSUFFICIENT_MEMORY:
      return "not enough memory to read it";
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE:
      return "it is not an Excel 97-2003 (.xls) workbook";
    case FREEXL_CFBF_READ_ERROR:
    case FREEXL_CFBF_SEEK_ERROR:
      return "the file is cut short or damaged";
    case FREEXL_CFBF_INVALID_SECTOR_SIZE:
    case FREEXL_CFBF_EMPTY_FAT_CHAIN:
    case FREEXL_CFBF_ILLEGAL_FAT_ENTRY:
    case FREEXL_INVALID_MINI_STREAM:
    case FREEXL_CFBF_ILLEGAL_MINI_FAT_ENTRY:
      return "the file's internal structure is damaged";
    case FREEXL_BIFF_INVALID_BOF:
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
      return "the file holds no workbook that can be read (it may be another Office document, or an Excel "
             "version older than 97)";
    case FREEXL_BIFF_INVALID_SST:
    case FREEXL_BIFF_ILLEGAL_SST_INDEX:
      return "the workbook's table of texts is damaged";
    case FREEXL_INVALID_CHARACTER:
    case FREEXL_UNSUPPORTED_CHARSET:
      return "the workbook's texts use a character set that cannot be read";
    case FREEXL_ILLEGAL_RK_VALUE:
      return "a number in the workbook is damaged";
    case FREEXL_CRAFTED_FILE:
      return "the file is damaged in a way that looks deliberate";
    default:
      return "the reader failed (code " + std::to_string(rc) + ")";
  }
}

// BIFF .xls through freexl, which keeps the whole (at most 65,536-row)
// workbook in memory itself.
class XlsWorkbook : public Workbook {
 public:
  explicit XlsWorkbook(const std::string& path) {
    int rc = freexl_open(path.c_str(), &h_);
    if (rc != FREEXL_OK) {
      if (h_) freexl_close(h_);
      h_ = nullptr;
      throw IoError("Cannot open the xls workbook: " + freexl_error_text(rc));
    }
    unsigned count = 0;
    if (freexl_get_info(h_, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) count = 0;
    for (unsigned i = 0; i < count; ++i) {
      const char* name = nullptr;
      if (freexl_get_worksheet_name(h_, static_cast<unsigned short>(i), &name) == FREEXL_OK && name) {
        names_.emplace_back(name);
      }
    }
  }
  ~XlsWorkbook() override {
    if (h_) freexl_close(h_);
  }
  std::vector<std::string> sheet_names() override { return names_; }
  void read_rows(const std::string& sheet, const RowSink& sink) override {
    std::size_t index = names_.size();
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == sheet) {
        index = i;
        break;
      }
    }
    if (index == names_.size()) throw IoError("Worksheet not found: " + sheet);
    if (int rc = freexl_select_active_worksheet(h_, static_cast<unsigned short>(index)); rc != FREEXL_OK) {
      throw IoError("Cannot read worksheet " + sheet + ": " + freexl_error_text(rc));
    }
    unsigned rows = 0;
    unsigned short cols = 0;
    if (int rc = freexl_worksheet_dimensions(h_, &rows, &cols); rc != FREEXL_OK) {
      throw IoError("Cannot read worksheet " + sheet + ": " + freexl_error_text(rc));
    }
    RowGaps gaps(sink);
    for (unsigned r = 0; r < rows; ++r) {
      std::vector<Cell> row;
      for (unsigned short c = 0; c < cols; ++c) {
        FreeXL_CellValue v{};
        if (int rc = freexl_get_cell_value(h_, r, c, &v); rc != FREEXL_OK) {
          throw IoError("Cannot read worksheet " + sheet + ": " + freexl_error_text(rc));
        }
        Cell cell;
        switch (v.type) {
          case FREEXL_CELL_INT:
            cell.kind = Cell::Integer;
            cell.integer = v.value.int_value;
            break;
          case FREEXL_CELL_DOUBLE:
            cell.kind = Cell::Real;
            cell.real = v.value.double_value;
            break;
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT:
            cell.kind = Cell::Text;
            cell.text = v.value.text_value ? v.value.text_value : "";
            break;
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_DATETIME:
          case FREEXL_CELL_TIME:
            cell.kind = Cell::Date;
            cell.text = v.value.text_value ? v.value.text_value : "";
            break;
          default:
            break;
        }
        row.push_back(std::move(cell));
      }
      if (!gaps.row(row)) return;
    }
  }

 private:
  const void* h_ = nullptr;
  std::vector<std::string> names_;
};

}  // namespace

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
  if (ext == "xls") return std::make_unique<XlsWorkbook>(path);
  if (ext == "xlsx") return open_xlsx(path);
  if (ext == "ods") return open_ods(path);
  throw IoError("Unsupported file format");
}

}  // namespace tw::io
