// The ods reader: content.xml of the package (pugixml), its tables, rows
// and cells, with the repeat counts ods uses to compress runs of equal rows
// and cells. Repeated empty rows and cells are counted, never built, so the
// million blank rows a sheet may declare cost nothing.
#include <pugixml.hpp>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <regex>

#include "io/io_error.hpp"
#include "io/workbook_readers.hpp"

namespace tw::io {
namespace {

// The content part is parsed whole, so it is held to a smaller bound than
// a streamed sheet: its tree takes several times its size.
constexpr std::size_t kMaxContentBytes = 64u << 20;
// Spreadsheet limits: no sheet has more columns or rows than these.
constexpr std::uint64_t kMaxColumns = 16384;
// Caps the rows that are built; a blank run adds its whole repeat to the count without being cut
// to this.
constexpr std::uint64_t kMaxRows = 1048576;

// Walks the children in document order and appends to `out`, calling itself for wrapping elements.
// An annotation is skipped with its whole subtree, so a note's text never mixes into the cell's
// value.
void paragraph_text(const pugi::xml_node& n, std::string& out) {
  for (auto c : n.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      out += c.value();
    } else if (std::strcmp(c.name(), "text:s") == 0) {
      // Without a count the element stands for one space; the cap of 1024 keeps a huge declared
      // count from growing the text.
      out.append(static_cast<std::size_t>(std::min(c.attribute("text:c").as_uint(1), 1024u)), ' ');
    } else if (std::strcmp(c.name(), "text:tab") == 0) {
      out += '\t';
    } else if (std::strcmp(c.name(), "text:line-break") == 0) {
      out += '\n';
    } else if (std::strcmp(c.name(), "office:annotation") != 0) {
      paragraph_text(c, out);  // text:span, text:a and the like
    }
  }
}

}  // namespace

// Days are folded into the hours, which may pass 24: "P1DT2H3M4.50S" gives 1 * 24 + 2 = 26 and so
// "26:03:04.5". A text the pattern does not match comes back unchanged.
std::string ods_time_text(const std::string& duration) {
  static const std::regex form(R"(^(-?)P(?:([0-9]+)D)?T(?:([0-9]+)H)?(?:([0-9]+)M)?(?:([0-9]+)(\.[0-9]+)?S)?$)");
  std::smatch m;
  if (!std::regex_match(duration, m, form) || duration.size() > 64) return duration;
  auto number = [&](int i) { return m[i].matched ? std::stoull(m[i].str()) : 0ull; };
  const unsigned long long hours = number(2) * 24 + number(3), minutes = number(4), seconds = number(5);
  // Minutes and seconds are not carried over: "PT90M" is returned as it stands.
  if (minutes > 59 || seconds > 59) return duration;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%02llu:%02llu:%02llu", m[1].str().c_str(), hours, minutes, seconds);
  std::string out = buf;
  std::string fraction = m[6].str();
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  // The fraction keeps its point, so ".500" is trimmed to ".5", while ".000" shrinks to "." and is
  // left out.
  if (fraction.size() > 1) out += fraction;
  return out;
}

namespace {

Cell cell_of(const pugi::xml_node& c) {
  Cell cell;
  std::string type = c.attribute("office:value-type").value();
  // Consulted when the office attribute is missing or empty.
  if (type.empty()) type = c.attribute("calcext:value-type").value();
  if (type == "float" || type == "percentage" || type == "currency") {
    const char* v = c.attribute("office:value").value();
    std::size_t len = std::strlen(v);
    double d = 0;
    auto r = std::from_chars(v, v + len, d);
    // A number past a double's range goes on, to be kept as its digits.
    if (r.ec == std::errc::invalid_argument) return cell;
    // Past a double's range `from_chars` leaves `d` at 0, so the digits passed beside it carry the
    // value.
    return number_cell(std::string_view(v, len), d);
  } else if (type == "date") {
    cell.kind = Cell::Date;
    cell.text = c.attribute("office:date-value").value();
    // "2024-01-31T08:30:00" has its "T" at index 10; a bare date is 10 characters long and stays
    // as it is.
    if (cell.text.size() > 10 && cell.text[10] == 'T') cell.text[10] = ' ';
  } else if (type == "time") {
    cell.kind = Cell::Date;
    cell.text = ods_time_text(c.attribute("office:time-value").value());
  } else if (type == "boolean") {
    cell.kind = Cell::Boolean;
    cell.boolean = std::strcmp(c.attribute("office:boolean-value").value(), "true") == 0;
  } else {
    // Tells a cell with an empty paragraph, which becomes an empty text, from one with no
    // paragraph, which keeps the default kind.
    bool any = false;
    std::string text;
    for (auto p : c.children("text:p")) {
      if (any) text += '\n';
      paragraph_text(p, text);
      any = true;
    }
    if (any) {
      cell.kind = Cell::Text;
      cell.text = std::move(text);
    }
  }
  return cell;
}

// The constructor loads and parses the whole content part, so later calls work on the tree in
// memory. `tables_` and `names_` run in parallel, and the nodes are mere handles into `doc_`,
// which must live as long as they do.
class OdsWorkbook : public Workbook {
 public:
  explicit OdsWorkbook(const std::string& path) : pkg_(path) {
    // A package without the entry yields an empty string and fails the same test.
    std::string mime = pkg_.has("mimetype") ? pkg_.read("mimetype") : "";
    if (mime != "application/vnd.oasis.opendocument.spreadsheet") {
      throw IoError("Cannot open the workbook: not an OpenDocument spreadsheet");
    }
    std::string text;
    pkg_.stream("content.xml", [&](const char* p, std::size_t n) {
      // Checked chunk by chunk, so an oversized part stops the unpacking early instead of filling
      // memory first.
      text.append(p, n);
      if (text.size() > kMaxContentBytes)
        throw IoError("The workbook part content.xml is larger than 64 MB; it is not read");
      return true;
    });
    // The whitespace flag keeps a text of blanks that is its element's sole child, such as a span
    // holding one space, which the default would drop.
    auto r = doc_.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata_single,
                              pugi::encoding_utf8);
    if (!r) throw IoError(std::string("The workbook part content.xml is not valid XML: ") + r.description());
    auto sheet = doc_.child("office:document-content").child("office:body").child("office:spreadsheet");
    for (auto t : sheet.children("table:table")) {
      tables_.push_back(t);
      names_.emplace_back(t.attribute("table:name").value());
    }
  }

  std::vector<std::string> sheet_names() override { return names_; }

  void read_rows(const std::string& sheet, const RowSink& sink) override {
    // With equal names the first sheet wins.
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] != sheet) continue;
      RowGaps gaps(sink);
      std::uint64_t rows = 0;
      walk(tables_[i], gaps, rows);
      return;
    }
    throw IoError("Worksheet not found: " + sheet);
  }

 private:
  // Rows may sit in header-row, row-group and rows elements at any depth.
  bool walk(const pugi::xml_node& parent, RowGaps& gaps, std::uint64_t& rows) {
    for (auto n : parent.children()) {
      const char* name = n.name();
      if (std::strcmp(name, "table:table-row") == 0) {
        // A count of 0 or one that is no number is raised to 1, so the row still counts once.
        std::uint64_t repeat = std::max<std::uint64_t>(1, n.attribute("table:number-rows-repeated").as_ullong(1));
        std::vector<Cell> cells = row_cells(n);
        if (cells.empty()) {
          gaps.blank(repeat);
          rows += repeat;
          continue;
        }
        // `rows` is shared with the nested calls: after 1048570 rows, a row repeated 10 times is
        // built 6 times.
        for (std::uint64_t k = 0; k < repeat && rows < kMaxRows; ++k, ++rows) {
          // Each repeat hands over its own copy, so nothing done to it reaches the next one.
          std::vector<Cell> copy = cells;
          if (!gaps.row(copy)) return false;
        }
      } else if (std::strcmp(name, "table:table-header-rows") == 0 || std::strcmp(name, "table:table-row-group") == 0 ||
                 std::strcmp(name, "table:table-rows") == 0) {
        // A false travels up through every level and ends the walk.
        if (!walk(n, gaps, rows)) return false;
      }
    }
    return true;
  }

  // Empty cells are held back until a filled one follows, so trailing ones are never built, and a
  // row of nothing else returns an empty vector, which `walk` takes as blank.
  std::vector<Cell> row_cells(const pugi::xml_node& row) {
    std::vector<Cell> cells;
    std::uint64_t pending_empty = 0;
    for (auto c : row.children()) {
      // Covered cells still take up a column; skipping them would shift the cells after them to
      // the left.
      if (std::strcmp(c.name(), "table:table-cell") != 0 && std::strcmp(c.name(), "table:covered-table-cell") != 0) {
        continue;
      }
      std::uint64_t repeat = std::max<std::uint64_t>(1, c.attribute("table:number-columns-repeated").as_ullong(1));
      Cell cell = cell_of(c);
      if (cell.kind == Cell::Empty) {
        pending_empty += repeat;
        continue;
      }
      // Tested before the resize, so a huge run of empties is never allocated.
      if (cells.size() + pending_empty >= kMaxColumns) break;
      cells.resize(cells.size() + pending_empty);
      pending_empty = 0;
      for (std::uint64_t k = 0; k < repeat && cells.size() < kMaxColumns; ++k) cells.push_back(cell);
    }
    return cells;
  }

  ZipPackage pkg_;
  pugi::xml_document doc_;
  std::vector<pugi::xml_node> tables_;
  std::vector<std::string> names_;
};

}  // namespace

std::unique_ptr<Workbook> open_ods(const std::string& path) { return std::make_unique<OdsWorkbook>(path); }

}  // namespace tw::io
