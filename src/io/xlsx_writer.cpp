// The Excel export's workbook writer on libxlsxwriter, in the Excel module
// (see xlsx_writer.hpp). Constant-memory mode writes each row out as it
// comes instead of keeping the sheet.
#include "io/xlsx_writer.hpp"

#include <xlsxwriter.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "db/sql_text.hpp"
#include "io/io_error.hpp"
#include "util/utf8.hpp"

namespace tw::io {
namespace {

void check_cell(lxw_error e) {
  if (e == LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE) throw IoError(std::string(kSheetLimitText));
  if (e == LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED) throw IoError("String exceeds Excel's limit of 32,767 characters.");
  if (e != LXW_NO_ERROR) throw IoError(lxw_strerror(e));
}

// The text as a cell must hold it: libxlsxwriter writes a control character
// as the escape "_xHHHH_" but leaves a text of that form as it is, which a
// reader then takes for an escape ("_x0041_" read back as "A"). Its "_" is
// written as the escape of "_", "_x005F_". A NUL, which would end the text
// at the writer's C string, is written as its escape "_x0000_" here, after
// that, so it is read back as the NUL it is.
const std::string& cell_string(std::string& text) {
  std::size_t at = text.find("_x");
  bool nul = text.find('\0') != std::string::npos;
  if (at == std::string::npos && !nul) return text;
  std::string out;
  std::size_t from = 0;
  for (; at != std::string::npos; at = text.find("_x", at + 1)) {
    if (at + 7 > text.size() || text[at + 6] != '_' || hex_digit(text[at + 2]) < 0 || hex_digit(text[at + 3]) < 0 ||
        hex_digit(text[at + 4]) < 0 || hex_digit(text[at + 5]) < 0) {
      continue;
    }
    out.append(text, from, at - from);
    out += "_x005F_";
    from = at + 1;
  }
  out.append(text, from, std::string::npos);
  if (nul) {
    text.clear();
    for (char c : out) {
      if (c == '\0') {
        text += "_x0000_";
      } else {
        text += c;
      }
    }
  } else {
    text = std::move(out);
  }
  return text;
}

double number_of(std::string_view raw) {
  double d = 0;
  std::from_chars(raw.data(), raw.data() + raw.size(), d);
  return d;
}

// A decimal number as digits × 10^exponent, the digits without leading or
// trailing zeros (none for zero), so that two texts of one value compare
// equal: "1.50", "15e-1" and "0.0015e3" alike.
struct Decimal {
  bool negative = false;
  std::string digits;
  long exponent = 0;
  bool operator==(const Decimal&) const = default;
};

std::optional<Decimal> decimal_of(std::string_view t) {
  Decimal d;
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) d.negative = t[i++] == '-';
  long fraction = 0, exponent = 0;
  bool point = false, any = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c >= '0' && c <= '9') {
      any = true;
      if (!d.digits.empty() || c != '0') d.digits += c;
      if (point) ++fraction;
    } else if (c == '.' && !point) {
      point = true;
    } else if ((c == 'e' || c == 'E') && any) {
      std::string_view e = t.substr(i + 1);
      if (!e.empty() && e.front() == '+') e.remove_prefix(1);
      auto [end, ec] = std::from_chars(e.data(), e.data() + e.size(), exponent);
      if (ec != std::errc() || end != e.data() + e.size()) return std::nullopt;
      break;
    } else {
      return std::nullopt;
    }
  }
  if (!any) return std::nullopt;
  d.exponent = exponent - fraction;
  while (!d.digits.empty() && d.digits.back() == '0') {
    d.digits.pop_back();
    ++d.exponent;
  }
  if (d.digits.empty()) d = Decimal{};
  return d;
}

// The number of significant digits of the number text `t` (a shortest
// text of std::to_chars): its digits from the first one that is not zero
// to the last one that is not zero, the exponent left out.
int significant_digits(std::string_view t) {
  int count = 0, zeros = 0;
  for (char c : t) {
    if (c == 'e') break;
    if (c < '0' || c > '9') continue;
    if (c == '0') {
      if (count > 0) ++zeros;
    } else {
      count += zeros + 1;
      zeros = 0;
    }
  }
  return count;
}

// What the workbook writer puts into the file for `d` (it prints 16
// significant digits); empty when it cannot be printed.
std::string file_text_of(double d) {
  char buf[40];
  int n = std::snprintf(buf, sizeof buf, "%.16G", d);
  if (n <= 0 || n >= static_cast<int>(sizeof buf)) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

// The same, read back.
double in_file_of(double d) {
  const std::string text = file_text_of(d);
  if (text.empty()) return std::numeric_limits<double>::quiet_NaN();
  double in_file = 0;
  std::from_chars(text.data(), text.data() + text.size(), in_file);
  return in_file;
}

// Whether the file's text of `d` spells the integer `raw`, digit for
// digit. A reader that takes the digits of the text, not the double they
// round to (a server converting the text to a BIGINT or a DECIMAL), must
// get the integer: 2^62 is a double exactly, but its text
// 4.611686018427388E+18 is the integer 4611686018427388000.
bool file_spells(std::string_view raw, double d) {
  const auto written = decimal_of(file_text_of(d));
  return written && written == decimal_of(raw);
}

// Whether a number cell of `d`, read from the number text `raw`, holds
// the number `raw` says. The workbook writer puts a number into the file
// with 16 significant digits, so a double that needs 17 (0.1 + 0.2) comes
// back as another one; an integer must come back as itself, its digits
// spelled by the file's text (a BIGINT past 2^53 mostly is not, even one
// that is a double exactly), and any other number as the double whose
// shortest text it is (a DECIMAL of more digits than a double holds is
// not).
//
// Most numbers are told without printing them the writer's way: an integer
// up to 2^53 has at most 16 digits and is a double exactly, and a double
// whose shortest text has at most 16 significant digits comes back as
// itself from the nearest 16-digit text, which the writer prints, unless
// it is a power of two (the doubles below it lie closer than those above,
// so that the nearest 16-digit text may fall outside it); one of 17 never
// comes back. Only those powers of two and the integers past 2^53 are
// printed here to be sure.
bool holds_exactly(std::string_view raw, double d) {
  const char* first = raw.data();
  const char* last = raw.data() + raw.size();
  // An integer past 64 bits (from_chars says it is out of range) is
  // written as its text.
  std::int64_t i = 0;
  if (auto [end, ec] = std::from_chars(first, last, i); end == last) {
    if (ec != std::errc()) return false;
    if (i >= -(std::int64_t{1} << 53) && i <= (std::int64_t{1} << 53)) return true;
    return file_spells(raw, d);
  }
  std::uint64_t u = 0;
  if (auto [end, ec] = std::from_chars(first, last, u); end == last) {
    if (ec != std::errc()) return false;
    return file_spells(raw, d);
  }
  char buf[40];
  auto end = std::to_chars(buf, buf + sizeof buf, d).ptr;
  std::string_view shortest(buf, static_cast<std::size_t>(end - buf));
  bool power_of_two = (std::bit_cast<std::uint64_t>(d) & ((std::uint64_t{1} << 52) - 1)) == 0;
  double value = d;
  if (power_of_two || !std::isfinite(d)) {
    double in_file = in_file_of(d);
    if (in_file != d || std::signbit(in_file) != std::signbit(d)) {
      value = in_file;
      end = std::to_chars(buf, buf + sizeof buf, in_file).ptr;
      shortest = std::string_view(buf, static_cast<std::size_t>(end - buf));
    }
  } else if (significant_digits(shortest) > 16) {
    // A large integral double is written out in full, more digits than
    // its shortest: those are counted in the scientific form.
    char sci[40];
    auto sci_end = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
    if (significant_digits(std::string_view(sci, static_cast<std::size_t>(sci_end - sci))) > 16) return false;
  }
  if (raw == shortest) return true;
  auto a = decimal_of(raw);
  if (!a) return false;
  if (decimal_of(shortest) == a) return true;
  // A large integral double's shortest text is its every digit (the
  // fewest characters); a text of its shortest digits says it as well.
  char sci[40];
  auto sci_end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  return decimal_of(std::string_view(sci, static_cast<std::size_t>(sci_end - sci))) == a;
}

class LxwWriter final : public XlsxWriter {
 public:
  explicit LxwWriter(lxw_workbook* wb) : wb_(wb) {}
  LxwWriter(const LxwWriter&) = delete;
  LxwWriter& operator=(const LxwWriter&) = delete;

  ~LxwWriter() override {
    // Nothing may reach the target of an export that failed: the writer
    // still closes (and so writes) its file, which is the temporary one.
    if (wb_) workbook_close(wb_);
  }

  void* add_worksheet(const std::optional<std::string>& name) override {
    if (name) {
      lxw_error e = workbook_validate_sheet_name(wb_, name->c_str());
      if (e != LXW_NO_ERROR) {
        std::string text = lxw_strerror(e);
        if (e == LXW_ERROR_SHEETNAME_ALREADY_USED) {
          text = "Worksheet name '" + *name + "' has already been used in this workbook.";
        } else if (e == LXW_ERROR_SHEETNAME_START_END_APOSTROPHE) {
          text = "Worksheet name '" + *name + "' cannot start or end with an apostrophe.";
        } else if (name->empty()) {
          text = "Worksheet name '' cannot be blank.";
        }
        throw IoError(text);
      }
    }
    lxw_worksheet* ws = workbook_add_worksheet(wb_, name ? name->c_str() : nullptr);
    if (!ws) throw IoError("Cannot add a worksheet to the workbook");
    return ws;
  }

  void write_header(void* sheet, const std::vector<std::string>& columns,
                    const std::vector<std::size_t>& positions) override {
    auto* ws = static_cast<lxw_worksheet*>(sheet);
    if (positions.size() > 16384) check_cell(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
    for (std::size_t i = 0; i < positions.size(); ++i) {
      std::string name = columns[positions[i]];
      check_cell(worksheet_write_string(ws, 0, static_cast<lxw_col_t>(i), cell_string(name).c_str(), nullptr));
    }
  }

  void write_row(void* sheet, std::uint32_t row, std::span<const db::Cell> cells,
                 const std::vector<std::size_t>& positions) override {
    auto* ws = static_cast<lxw_worksheet*>(sheet);
    const auto r = static_cast<lxw_row_t>(row);
    for (std::size_t i = 0; i < positions.size(); ++i) {
      const db::Cell& v = cells[positions[i]];
      auto col = static_cast<lxw_col_t>(i);
      switch (v.kind) {
        case db::Cell::Absent:
        case db::Cell::Null:
          break;
        case db::Cell::Boolean:
          check_cell(worksheet_write_boolean(ws, r, col, v.truth, nullptr));
          break;
        case db::Cell::Number: {
          // A number a double cannot hold is written as its text, every
          // digit kept.
          double d = number_of(v.text);
          if (holds_exactly(v.text, d)) {
            check_cell(worksheet_write_number(ws, r, col, d, nullptr));
          } else {
            text_.assign(v.text);
            check_cell(worksheet_write_string(ws, r, col, text_.c_str(), nullptr));
          }
          break;
        }
        default: {
          if (v.kind == db::Cell::Bytes) {
            text_.assign("0x");
            sql::append_hex(text_, v.bytes());
          } else {
            text_.assign(v.text);
          }
          if (text_.size() > 32767 * 4) check_cell(LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED);
          check_cell(worksheet_write_string(ws, r, col, cell_string(text_).c_str(), nullptr));
        }
      }
    }
  }

  void save() override {
    lxw_workbook* wb = wb_;
    wb_ = nullptr;
    lxw_error e = workbook_close(wb);
    if (e != LXW_NO_ERROR) throw IoError(std::string("Cannot save the workbook: ") + lxw_strerror(e));
  }

 private:
  lxw_workbook* wb_;
  std::string text_;  // a cell's text as the writer takes it (a C string)
};

}  // namespace
}  // namespace tw::io

extern "C" void tarnwick_excel_open(const std::string& path, std::unique_ptr<tw::io::XlsxWriter>& out) {
  lxw_workbook_options opts{};
  opts.constant_memory = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt(path.c_str(), &opts);
  if (wb) out = std::make_unique<tw::io::LxwWriter>(wb);
}
