// The xlsx reader: the zip package (libzip), its XML parts (pugixml), and
// the sheet read row by row from its decompressed stream, a run of whole
// <row> elements at a time, so a sheet of any size is read in bounded
// memory.
#include <pugixml.hpp>
#include <zip.h>

#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

#include "io/io_error.hpp"
#include "io/workbook_readers.hpp"
#include "util/utf8.hpp"

namespace tw::io {

ZipPackage::ZipPackage(const std::string& path) {
  int err = 0;
  z_ = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!z_) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw IoError("Cannot open the workbook (damaged or not a workbook): " + text);
  }
}

ZipPackage::~ZipPackage() {
  if (z_) zip_discard(z_);
}

bool ZipPackage::has(const std::string& name) const { return zip_name_locate(z_, name.c_str(), 0) >= 0; }

void ZipPackage::stream(const std::string& name, const std::function<bool(const char*, std::size_t)>& chunk) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(z_, name.c_str(), 0, &st) != 0) throw IoError("The workbook lacks its part " + name);
  if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxPartBytes) {
    throw IoError("The workbook part " + name + " expands to more than 256 MB; it is not read");
  }
  zip_file_t* f = zip_fopen(z_, name.c_str(), 0);
  if (!f) throw IoError("Cannot read the workbook part " + name + ": " + zip_strerror(z_));
  std::uint64_t total = 0;
  char buf[64 * 1024];
  try {
    for (;;) {
      zip_int64_t n = zip_fread(f, buf, sizeof buf);
      if (n < 0) throw IoError("The workbook part " + name + " is damaged: " + zip_file_strerror(f));
      if (n == 0) break;
      // The declared size may lie; the bytes actually produced count.
      total += static_cast<std::uint64_t>(n);
      if (total > kMaxPartBytes)
        throw IoError("The workbook part " + name + " expands to more than 256 MB; it is not read");
      if (!chunk(buf, static_cast<std::size_t>(n))) break;
    }
  } catch (...) {
    zip_fclose(f);
    throw;
  }
  zip_fclose(f);
}

std::string ZipPackage::read(const std::string& name) const {
  std::string out;
  stream(name, [&](const char* p, std::size_t n) {
    out.append(p, n);
    return true;
  });
  return out;
}

namespace {

constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_ws_pcdata_single;

pugi::xml_document parse_part(const ZipPackage& pkg, const std::string& name) {
  std::string text = pkg.read(name);
  pugi::xml_document doc;
  auto r = doc.load_buffer(text.data(), text.size(), kParseFlags, pugi::encoding_utf8);
  if (!r) throw IoError("The workbook part " + name + " is not valid XML: " + r.description());
  return doc;
}

// The local name of an element ("x:row" -> "row"): producers differ in
// whether they write the main namespace with a prefix.
const char* local(const pugi::xml_node& n) {
  const char* name = n.name();
  const char* colon = std::strchr(name, ':');
  return colon ? colon + 1 : name;
}

pugi::xml_node child(const pugi::xml_node& n, const char* name) {
  for (auto c : n.children()) {
    if (std::strcmp(local(c), name) == 0) return c;
  }
  return {};
}

// The UTF-16 code unit of the escape "_xHHHH_" at `s[at]`; none when none
// stands there.
std::optional<std::uint32_t> escape_at(std::string_view s, std::size_t at) {
  if (at + 7 > s.size() || s[at] != '_' || s[at + 1] != 'x' || s[at + 6] != '_') return std::nullopt;
  std::uint32_t unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int d = hex_digit(s[i]);
    if (d < 0) return std::nullopt;
    unit = unit * 16 + static_cast<std::uint32_t>(d);
  }
  return unit;
}

// A decimal number reduced to its significant digits: no leading or
// trailing zeros, `exponent` the power of ten just above the first digit
// ("0.0120" and "1.2e-2" are both 12 at -1); zero has no digits.
struct Significant {
  bool negative = false;
  std::string digits;
  long long exponent = 0;
  bool operator==(const Significant&) const = default;
};

// None for a text that is not a plain decimal (an "inf", a "nan").
std::optional<Significant> significant(std::string_view s) {
  Significant out;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) out.negative = s[i++] == '-';
  long long point = 0;  // digits before the decimal point, leading zeros left out
  bool seen_point = false, any = false;
  for (; i < s.size(); ++i) {
    const char ch = s[i];
    if (ch == '.' && !seen_point) {
      seen_point = true;
    } else if (ch >= '0' && ch <= '9') {
      any = true;
      if (out.digits.empty() && ch == '0') {
        if (seen_point) --point;
        continue;
      }
      out.digits += ch;
      if (!seen_point) ++point;
    } else {
      break;
    }
  }
  if (!any) return std::nullopt;
  long long exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool minus = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) minus = s[i++] == '-';
    const std::size_t from = i;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // Past any double's exponent the exact value no longer matters, and
      // the sum below cannot overflow.
      if (exp < 1000000) exp = exp * 10 + (s[i] - '0');
    }
    if (i == from) return std::nullopt;
    if (minus) exp = -exp;
  }
  if (i != s.size()) return std::nullopt;
  while (!out.digits.empty() && out.digits.back() == '0') out.digits.pop_back();
  if (out.digits.empty()) return Significant{};
  out.exponent = point + exp;
  return out;
}

// Whether `value` is the number `text` names, to its last digit: the
// text is the shortest decimal that reads back as the double or its 17
// significant digits (what writers that print doubles write,
// "0.30000000000000004", "1.1000000000000001"). Any other text has digits
// the double does not keep.
bool double_keeps(std::string_view text, double value) {
  const auto written = significant(text);
  if (!written) return true;
  char buf[64];
  // Scientific: a fixed form of a large whole double writes its exact
  // binary value ("9223372036854775808"), not its shortest digits.
  auto shortest = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (significant(std::string_view(buf, static_cast<std::size_t>(shortest.ptr - buf))) == written) return true;
  auto full = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 16);
  return significant(std::string_view(buf, static_cast<std::size_t>(full.ptr - buf))) == written;
}

}  // namespace

Cell number_cell(std::string_view text, double value) {
  Cell cell;
  if (text.find_first_of(".eE") == std::string_view::npos) {
    std::int64_t n = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size() && !(n == 0 && text.front() == '-')) {
      cell.kind = Cell::Integer;
      cell.integer = n;
      return cell;
    }
    if (r.ec == std::errc::result_out_of_range) {
      // Digits past 64 bits: a double would keep only the first 17.
      cell.kind = Cell::Text;
      cell.text = std::string(text);
      return cell;
    }
  }
  if (!double_keeps(text, value)) {
    // More digits than a double holds (other writers than Excel write
    // them): the text is the number, to be stored as written.
    cell.kind = Cell::Text;
    cell.text = std::string(text);
    return cell;
  }
  cell.kind = Cell::Real;
  cell.real = value;
  return cell;
}

std::string decode_xlsx_text(std::string_view s) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = s.find("_x"); at != std::string_view::npos; at = s.find("_x", at)) {
    auto unit = escape_at(s, at);
    if (!unit) {
      ++at;
      continue;
    }
    std::uint32_t cp = *unit;
    std::size_t len = 7;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A character past the 16-bit range is two escapes, a surrogate pair.
      auto low = escape_at(s, at + 7);
      if (!low || *low < 0xDC00 || *low > 0xDFFF) {
        at += 7;  // a lone half of a pair names no character: kept as written
        continue;
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
      len = 14;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      at += 7;
      continue;
    }
    out.append(s.substr(from, at - from));
    append_utf8(out, cp);
    at += len;
    from = at;
  }
  out.append(s.substr(from));
  return out;
}

namespace {

// The text of a shared or inline string: its <t>, or its runs' <t>s
// (phonetic hints, <rPh>, are not part of the text), escapes decoded.
std::string string_item(const pugi::xml_node& si) {
  std::string out;
  for (auto c : si.children()) {
    const char* n = local(c);
    if (std::strcmp(n, "t") == 0) {
      out += decode_xlsx_text(c.child_value());
    } else if (std::strcmp(n, "r") == 0) {
      if (auto t = child(c, "t")) out += decode_xlsx_text(t.child_value());
    }
  }
  return out;
}

// Whether a number format shows a date or time: the built-in date ids, or
// a code with date or time letters outside quotes, escapes and [..]
// (colours, locales; "[h]" is an elapsed duration, not a clock time).
struct DateFormat {
  bool date = false;
  bool time_only = false;
};

DateFormat classify_code(const std::string& code) {
  bool ymd = false, hs = false, in_quote = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char ch = code[i];
    if (in_quote) {
      if (ch == '"') in_quote = false;
      continue;
    }
    if (ch == '"') {
      in_quote = true;
    } else if (ch == '\\' || ch == '_' || ch == '*') {
      ++i;
    } else if (ch == '[') {
      auto close = code.find(']', i);
      if (close == std::string::npos) break;
      i = close;
    } else {
      char l = static_cast<char>(ch | 0x20);
      if (l == 'y' || l == 'd') ymd = true;
      if (l == 'm') ymd = ymd || !hs;
      if (l == 'h' || l == 's') hs = true;
    }
  }
  return {ymd || hs, hs && !ymd};
}

DateFormat classify_builtin(int id) {
  if ((id >= 14 && id <= 17) || id == 22) return {true, false};
  if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47)) return {true, true};
  return {};
}

std::size_t column_of(const char* ref, std::size_t fallback) {
  if (!ref || !*ref) return fallback;
  std::size_t col = 0;
  bool any = false;
  for (; *ref >= 'A' && *ref <= 'Z'; ++ref) {
    col = col * 26 + static_cast<std::size_t>(*ref - 'A' + 1);
    any = true;
    if (col > 16384) return fallback;
  }
  return any ? col - 1 : fallback;
}

class XlsxWorkbook : public Workbook {
 public:
  explicit XlsxWorkbook(const std::string& path) : pkg_(path) {
    if (!pkg_.has("xl/workbook.xml")) throw IoError("Cannot open the workbook: no xl/workbook.xml in the package");
    auto wb = parse_part(pkg_, "xl/workbook.xml");
    auto root = wb.document_element();
    if (auto pr = child(root, "workbookPr")) {
      std::string v = pr.attribute("date1904").value();
      date1904_ = v == "1" || v == "true";
    }
    std::map<std::string, std::string> targets;
    if (pkg_.has("xl/_rels/workbook.xml.rels")) {
      auto rels = parse_part(pkg_, "xl/_rels/workbook.xml.rels");
      for (auto r : rels.document_element().children()) {
        std::string target = r.attribute("Target").value();
        if (!target.empty() && target[0] == '/') {
          target.erase(0, 1);
        } else {
          target = "xl/" + target;
        }
        targets[r.attribute("Id").value()] = target;
      }
    }
    for (auto s : child(root, "sheets").children()) {
      if (std::strcmp(local(s), "sheet") != 0) continue;
      std::string rid;
      for (auto a : s.attributes()) {
        const char* n = a.name();
        const char* colon = std::strchr(n, ':');
        if (colon && std::strcmp(colon + 1, "id") == 0) rid = a.value();
      }
      names_.emplace_back(s.attribute("name").value());
      parts_.push_back(targets.count(rid) ? targets[rid] : "");
    }
  }

  std::vector<std::string> sheet_names() override { return names_; }

  void read_rows(const std::string& sheet, const RowSink& sink) override {
    std::string part;
    bool found = false;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == sheet) {
        part = parts_[i];
        found = true;
        break;
      }
    }
    if (!found) throw IoError("Worksheet not found: " + sheet);
    if (part.empty() || !pkg_.has(part)) throw IoError("Cannot read worksheet: " + sheet);
    load_shared();
    RowGaps gaps(sink);
    std::string buf;
    bool in_data = false, done = false, stopped = false;
    std::size_t next_row = 1;
    auto handle = [&](std::size_t len) {
      pugi::xml_document doc;
      auto r = doc.load_buffer(buf.data(), len, kParseFlags | pugi::parse_fragment, pugi::encoding_utf8);
      if (!r) throw IoError("The worksheet " + sheet + " is not valid XML: " + r.description());
      for (auto row : doc.children()) {
        if (std::strcmp(local(row), "row") != 0) continue;
        std::size_t number = row.attribute("r").as_ullong(next_row);
        if (number > next_row) gaps.blank(number - next_row);
        next_row = number + 1;
        std::vector<Cell> cells;
        for (auto c : row.children()) {
          if (std::strcmp(local(c), "c") != 0) continue;
          std::size_t col = column_of(c.attribute("r").value(), cells.size());
          if (col < cells.size()) col = cells.size();
          cells.resize(col);
          cells.push_back(cell_of(c, sheet));
        }
        if (!gaps.row(cells)) {
          stopped = true;
          return;
        }
      }
    };
    pkg_.stream(part, [&](const char* p, std::size_t n) {
      buf.append(p, n);
      if (!in_data) {
        auto at = buf.find("<sheetData");
        if (at == std::string::npos) return buf.size() < (64u << 20);
        auto close = buf.find('>', at);
        if (close == std::string::npos) return true;
        if (buf[close - 1] == '/') {
          done = true;
          return false;
        }
        buf.erase(0, close + 1);
        in_data = true;
      }
      auto end = buf.find("</sheetData>");
      if (end != std::string::npos) {
        handle(end);
        done = true;
        return false;
      }
      auto last = buf.rfind("</row>");
      if (last != std::string::npos) {
        handle(last + 6);
        if (stopped) return false;
        buf.erase(0, last + 6);
      }
      if (buf.size() > (64u << 20)) throw IoError("The worksheet " + sheet + " holds a row larger than 64 MB");
      return true;
    });
    if (!done && !stopped && in_data) throw IoError("The worksheet " + sheet + " is truncated");
  }

 private:
  void load_shared() {
    if (shared_loaded_) return;
    shared_loaded_ = true;
    if (pkg_.has("xl/sharedStrings.xml")) {
      auto doc = parse_part(pkg_, "xl/sharedStrings.xml");
      for (auto si : doc.document_element().children()) {
        if (std::strcmp(local(si), "si") == 0) shared_.push_back(string_item(si));
      }
    }
    if (pkg_.has("xl/styles.xml")) {
      auto doc = parse_part(pkg_, "xl/styles.xml");
      auto root = doc.document_element();
      std::map<int, DateFormat> custom;
      for (auto f : child(root, "numFmts").children()) {
        custom[f.attribute("numFmtId").as_int()] = classify_code(f.attribute("formatCode").value());
      }
      for (auto xf : child(root, "cellXfs").children()) {
        int id = xf.attribute("numFmtId").as_int();
        auto it = custom.find(id);
        styles_.push_back(it != custom.end() ? it->second : classify_builtin(id));
      }
    }
  }

  Cell cell_of(const pugi::xml_node& c, const std::string& sheet) {
    Cell cell;
    std::string t = c.attribute("t").value();
    auto v = child(c, "v");
    const char* text = v.child_value();
    if (t == "inlineStr") {
      cell.kind = Cell::Text;
      cell.text = string_item(child(c, "is"));
      return cell;
    }
    if (!v) return cell;
    if (t == "s") {
      std::size_t idx = 0;
      const char* end = text + std::strlen(text);
      auto r = std::from_chars(text, end, idx);
      if (r.ec != std::errc() || r.ptr != end || idx >= shared_.size()) {
        // Read as an empty cell, the cell's text would be lost unnoticed.
        throw IoError("The worksheet " + sheet + " is damaged: cell " + c.attribute("r").value() +
                      " refers to shared string " + text + ", which the workbook lacks");
      }
      cell.kind = Cell::Text;
      cell.text = shared_[idx];
    } else if (t == "str") {
      cell.kind = Cell::Text;
      cell.text = decode_xlsx_text(text);
    } else if (t == "b") {
      cell.kind = Cell::Boolean;
      cell.boolean = std::strcmp(text, "1") == 0 || std::strcmp(text, "true") == 0;
    } else if (t == "e") {
      cell.kind = Cell::Error;
      cell.text = text;
    } else if (t == "d") {
      cell.kind = Cell::Date;
      cell.text = text;
      if (cell.text.size() > 10 && cell.text[10] == 'T') cell.text[10] = ' ';
    } else {
      double d = 0;
      std::size_t len = std::strlen(text);
      auto r = std::from_chars(text, text + len, d);
      if (r.ec != std::errc() || r.ptr != text + len) {
        cell.kind = Cell::Text;
        cell.text = text;
        return cell;
      }
      std::size_t style = static_cast<std::size_t>(c.attribute("s").as_uint(0));
      if (style < styles_.size() && styles_[style].date) {
        cell.kind = Cell::Date;
        cell.text = serial_to_iso(d, date1904_, styles_[style].time_only && d < 1);
        return cell;
      }
      return number_cell(std::string_view(text, len), d);
    }
    return cell;
  }

  ZipPackage pkg_;
  bool date1904_ = false;
  std::vector<std::string> names_;
  std::vector<std::string> parts_;
  bool shared_loaded_ = false;
  std::vector<std::string> shared_;
  std::vector<DateFormat> styles_;
};

}  // namespace

std::unique_ptr<Workbook> open_xlsx(const std::string& path) { return std::make_unique<XlsxWorkbook>(path); }

}  // namespace tw::io
