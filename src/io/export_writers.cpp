// The export writers; see export_writers.hpp. A streamed result's rows
// come as typed cells; a stashed result's are read from its JSON text
// member by member (`RowCells`), never as a parsed `json::Value` per row,
// into the same cells. Both are written into a buffer that goes to the
// file every `kExportFlushBytes`. The SQL dump is sql_export.cpp.
#include "io/export_writers.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include "db/sql_text.hpp"
#include "io/io_error.hpp"
#include "io/xlsx_writer.hpp"
#include "util/module.hpp"

// Defined when the program links the Excel module's code in (the tests).
extern "C" decltype(tarnwick_excel_open) tarnwick_excel_open __attribute__((weak));

namespace tw::io {
namespace {

// The one failure of the scanner below. Being noreturn, it lets a function that runs off the end
// of the text finish without a return value.
[[noreturn]] void not_an_array() { throw IoError("The rows of the result are not an array"); }

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// May answer t.size(), so callers test the bound before they read t[i].
std::size_t skip_ws(std::string_view t, std::size_t i) {
  while (i < t.size() && is_space(t[i])) ++i;
  return i;
}

// The end of the JSON string starting at `i` (its opening quote).
std::size_t string_end(std::string_view t, std::size_t i) {
  for (++i; i < t.size(); ++i) {
    char c = t[i];
    if (c == '\\') {
      ++i;
    } else if (c == '"') {
      return i + 1;
    }
  }
  not_an_array();
}

// The end of the JSON value starting at `i`.
std::size_t value_end(std::string_view t, std::size_t i) {
  if (i >= t.size()) not_an_array();
  char c = t[i];
  if (c == '"') return string_end(t, i);
  if (c == '{' || c == '[') {
    int depth = 0;
    for (; i < t.size(); ++i) {
      char d = t[i];
      if (d == '"') {
        // string_end answers the position after the closing quote and the loop adds one, hence the
        // step back. Jumping over strings keeps brackets inside them out of the depth.
        i = string_end(t, i) - 1;
      } else if (d == '{' || d == '[') {
        // Both bracket kinds share one depth, so this finds where the value ends without checking
        // that the kinds pair up: {"a":[1]} goes 1, 2, 1, 0.
        ++depth;
      } else if (d == '}' || d == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    not_an_array();
  }
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && !is_space(t[i])) ++i;
  // A number or bare word ends at a delimiter or at the end of the text. Its spelling is not
  // checked, and a missing value gives an empty range.
  return i;
}

// The first character is enough to tell the JSON kinds apart. Whatever matches no case, empty text
// included, counts as a Number.
CellText::Kind kind_of(std::string_view raw) {
  switch (raw.empty() ? '\0' : raw[0]) {
    case '"':
      return CellText::String;
    case 'n':
      return CellText::Null;
    case 't':
    case 'f':
      return CellText::Boolean;
    case '{':
    case '[':
      return CellText::Structure;
    default:
      return CellText::Number;
  }
}

}  // namespace

// The view returned points into raw or into scratch, so it is valid only while the text behind raw
// lives and scratch is left unchanged.
std::string_view CellText::text(std::string& scratch) const {
  if (kind != String) return raw;
  // Needs raw to hold both quotes, which string_end ensures for scanned values.
  std::string_view inner = raw.substr(1, raw.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return inner;
  try {
    // Only a string with a backslash pays for a real JSON parse; the others are answered as a
    // slice of the text.
    scratch = json::Value::parse(raw.begin(), raw.end()).get<std::string>();
  } catch (const std::exception& e) {
    throw IoError(std::string("The rows of the result are not valid JSON: ") + message_of(e));
  }
  return scratch;
}

RowCells::RowCells(const std::vector<std::string>& columns) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    std::string q;
    json::append_quoted(q, columns[i]);
    quoted_.push_back(std::move(q));
    // Repeated names share the first one's cell: columns a, b, a give same_ 0, 1, 0, so cell(2)
    // reads what was stored for column 0.
    std::size_t first = i;
    for (std::size_t j = 0; j < i; ++j) {
      if (columns[j] == columns[i]) {
        first = j;
        break;
      }
    }
    same_.push_back(first);
  }
  cells_.resize(columns.size());
}

std::optional<std::size_t> RowCells::column_of(std::string_view key) const {
  for (std::size_t c = 0; c < quoted_.size(); ++c) {
    if (quoted_[c] == key) return same_[c];
  }
  // Without a backslash there are no escapes to undo, so the mismatch above is final.
  if (key.find('\\') == std::string_view::npos) return std::nullopt;
  // A key written with escapes of its own (a stashed result): compare the
  // names themselves.
  std::string scratch;
  std::string_view name = CellText{CellText::String, key}.text(scratch);
  for (std::size_t c = 0; c < quoted_.size(); ++c) {
    std::string q;
    json::append_quoted(q, name);
    if (quoted_[c] == q) return same_[c];
  }
  return std::nullopt;
}

std::size_t RowCells::open_array(std::string_view t) const {
  std::size_t i = skip_ws(t, 0);
  if (i >= t.size() || t[i] != '[') not_an_array();
  return i + 1;
}

// Reads one element and leaves i behind it and its comma. The cells and members hold views into t,
// so they last until the next call and no longer than t.
bool RowCells::next(std::string_view t, std::size_t& i) {
  i = skip_ws(t, i);
  if (i < t.size() && t[i] == ']') return false;
  if (i >= t.size()) not_an_array();
  // Without this reset, a member missing from this row would show the previous row's value instead
  // of Absent.
  for (auto& c : cells_) c = CellText{};
  members_.clear();
  object_ = t[i] == '{';
  if (!object_) {
    i = value_end(t, i);
  } else {
    ++i;
    std::size_t hint = 0;  // rows of the shared row writer name the columns in order
    for (;;) {
      i = skip_ws(t, i);
      // A closing brace is taken here only before the first member; after a comma a key must
      // follow, so {"a":1,} is refused.
      if (i < t.size() && t[i] == '}' && members_.empty()) {
        ++i;
        break;
      }
      if (i >= t.size() || t[i] != '"') not_an_array();
      std::size_t key_end = string_end(t, i);
      std::string_view key = t.substr(i, key_end - i);
      i = skip_ws(t, key_end);
      if (i >= t.size() || t[i] != ':') not_an_array();
      i = skip_ws(t, i + 1);
      std::size_t end = value_end(t, i);
      CellText cell{kind_of(t.substr(i, end - i)), t.substr(i, end - i)};
      members_.emplace_back(key, cell);
      std::optional<std::size_t> col;
      // Members in column order match at the hint with one comparison; any other order falls back
      // to the search in column_of.
      if (hint < quoted_.size() && quoted_[hint] == key) {
        col = same_[hint];
      } else {
        col = column_of(key);
      }
      if (col) {
        // A key repeated within the row overwrites the earlier value here, while members_ keeps
        // both.
        cells_[*col] = cell;
        // The next expected column skips repeats of earlier names: with columns a, b, a, c the
        // hint after b is 2, and since same_[2] is 0 it moves on to 3.
        hint = *col + 1;
        while (hint < same_.size() && same_[hint] != hint) ++hint;
      }
      i = skip_ws(t, end);
      if (i < t.size() && t[i] == ',') {
        ++i;
        continue;
      }
      if (i < t.size() && t[i] == '}') {
        ++i;
        break;
      }
      not_an_array();
    }
  }
  i = skip_ws(t, i);
  if (i < t.size() && t[i] == ',') {
    ++i;
  } else if (i >= t.size() || t[i] != ']') {
    not_an_array();
  }
  return true;
}

db::Cell cell_of(const CellText& v, std::string& scratch) {
  db::Cell c;
  switch (v.kind) {
    case CellText::Absent:
      break;
    case CellText::Null:
      c.kind = db::Cell::Null;
      break;
    case CellText::Boolean:
      c.kind = db::Cell::Boolean;
      c.truth = v.is_true();
      break;
    // The number stays text, so long integers and decimals lose no digits to a floating-point
    // conversion.
    case CellText::Number:
      c.kind = db::Cell::Number;
      c.text = v.raw;
      break;
    case CellText::String:
      c.kind = db::Cell::Text;
      c.text = v.text(scratch);
      break;
    case CellText::Structure:
      c.kind = db::Cell::Document;
      c.text = v.raw;
      break;
  }
  return c;
}

void JsonRowsSink::json_rows(const QueryResult& part) {
  // The columns are announced before the reader is set, so json_ stays empty if columns throws.
  // Later parts are read against the first part's columns; their own are not looked at.
  if (!json_) {
    columns(part.columns, part.columnTypes);
    json_.emplace(part.columns);
    json_cells_.resize(part.columns.size());
    json_texts_.resize(part.columns.size());
  }
  json_->for_each(part.rows, [&] {
    if (!json_->is_object()) {
      unreadable_row();
      return;
    }
    // Each column has its own scratch string, so undoing the escapes of one cell does not
    // overwrite the text of another in the same row.
    for (std::size_t c = 0; c < json_cells_.size(); ++c) json_cells_[c] = cell_of(json_->cell(c), json_texts_[c]);
    row(db::CellRow{json_cells_, {}});
  });
}

void for_each_row(const json::RawJsonArray& rows, const std::function<void(const json::Value&)>& fn) {
  const std::string t = rows.joined();
  std::size_t i = skip_ws(t, 0);
  if (i >= t.size() || t[i] != '[') not_an_array();
  ++i;
  for (;;) {
    i = skip_ws(t, i);
    if (i < t.size() && t[i] == ']') return;
    // The scan only finds where the element ends; parsing that slice then checks it, so one parsed
    // element is held at a time.
    std::size_t end = value_end(t, i);
    json::Value v;
    try {
      v = json::Value::parse(t.begin() + static_cast<std::ptrdiff_t>(i), t.begin() + static_cast<std::ptrdiff_t>(end));
    } catch (const std::exception& e) {
      throw IoError(std::string("The rows of the result are not valid JSON: ") + message_of(e));
    }
    fn(v);
    i = skip_ws(t, end);
    if (i < t.size() && t[i] == ',') {
      ++i;
    } else if (i >= t.size() || t[i] != ']') {
      not_an_array();
    }
  }
}

std::vector<std::size_t> column_indexes_by_name(const std::optional<std::vector<std::string>>& requested,
                                                const std::vector<std::string>& columns) {
  std::vector<std::size_t> out;
  if (!requested) {
    for (std::size_t i = 0; i < columns.size(); ++i) out.push_back(i);
    return out;
  }
  for (const auto& name : *requested) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      // The first column of a name wins: for columns a, b, a, a request for a, a gives 0, 0 and
      // never 2.
      if (columns[i] == name) {
        out.push_back(i);
        break;
      }
    }
  }
  return out;
}

std::vector<std::size_t> export_positions(const std::optional<std::vector<std::string>>& requested,
                                          const std::vector<std::string>& columns) {
  if (requested) {
    // All missing names are gathered before throwing, each once, so one message covers them: x and
    // y give "The result has no columns `x`, `y`: nothing was exported".
    std::vector<std::string> missing;
    for (const auto& name : *requested) {
      if (std::find(columns.begin(), columns.end(), name) == columns.end() &&
          std::find(missing.begin(), missing.end(), name) == missing.end()) {
        missing.push_back(name);
      }
    }
    if (!missing.empty()) {
      std::string text = missing.size() == 1 ? "The result has no column " : "The result has no columns ";
      for (std::size_t i = 0; i < missing.size(); ++i) text += (i ? ", `" : "`") + missing[i] + "`";
      throw IoError(text + ": nothing was exported");
    }
  }
  return column_indexes_by_name(requested, columns);
}

std::string csv_field(const json::Value& v) {
  if (v.is_null()) return "";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_string()) return v.get_ref<const std::string&>();
  // Numbers, arrays and objects all end here as compact JSON text.
  return json::write_compact(v);
}

namespace {

// Appends one CSV field, quoted when it holds a comma, quote, CR or LF.
// Whether a field holds a comma, quote, CR or LF. One look per byte:
// `find_first_of` looks for each of the four in turn at every byte, the
// most of a large export's time.
bool needs_csv_quotes(std::string_view f) {
  static constexpr auto kSpecial = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {',', '"', '\r', '\n'}) t[c] = true;
    return t;
  }();
  for (char c : f) {
    // The cast matters where char is signed: a UTF-8 byte of 0x80 or above would otherwise be a
    // negative index.
    if (kSpecial[static_cast<unsigned char>(c)]) return true;
  }
  return false;
}

void append_csv_field(std::string& out, std::string_view f) {
  if (!needs_csv_quotes(f)) {
    out += f;
    return;
  }
  out += '"';
  std::size_t plain = 0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '"') continue;
    // Copies the run up to and including the quote, and the next line adds its double. The field
    // a"b becomes "a""b": first a", then ", then the rest b, all between the outer quotes.
    out.append(f.substr(plain, i + 1 - plain));
    out += '"';
    plain = i + 1;
  }
  out.append(f.substr(plain));
  out += '"';
}

// Ends a record that began at `before`: a record of no characters is
// written "" so that it is not a blank line.
void end_csv_record(std::string& out, std::size_t before) {
  // A lone null column would leave the line blank. Two null columns already give a comma, so
  // nothing is added.
  if (out.size() == before) out += "\"\"";
  out += '\n';
}

// Appends the CSV field of a cell: empty for null or absent, a boolean's
// word, bytes as "0x" and hex and a number as its text (which never need
// quotes), any other cell's text quoted as it needs.
void append_csv_cell(std::string& out, const db::Cell& c) {
  switch (c.kind) {
    case db::Cell::Absent:
    case db::Cell::Null:
      return;
    case db::Cell::Boolean:
      out += c.truth ? "true" : "false";
      return;
    case db::Cell::Bytes:
      out += "0x";
      sql::append_hex(out, c.bytes());
      return;
    case db::Cell::Number:  // a JSON number's text: never a comma, a quote or a line break
      out += c.text;
      return;
    default:
      append_csv_field(out, c.text);
  }
}

}  // namespace

void append_csv_record(std::string& out, const std::vector<std::string>& fields) {
  // out may already hold earlier records, so an empty record is recognised by comparing sizes, not
  // by out being empty.
  std::size_t before = out.size();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    append_csv_field(out, fields[i]);
  }
  end_csv_record(out, before);
}

CsvExportSink::CsvExportSink(const std::string& path, std::optional<std::vector<std::string>> requested)
    : out_(path), requested_(std::move(requested)) {}

void CsvExportSink::columns(const std::vector<std::string>& names, const std::vector<std::string>&) {
  // Every later row is written at these positions, so columns must come before the first row.
  positions_ = export_positions(requested_, names);
  started_ = true;
  std::size_t before = buf_.size();
  for (std::size_t i = 0; i < positions_.size(); ++i) {
    if (i) buf_ += ',';
    append_csv_field(buf_, names[positions_[i]]);
  }
  end_csv_record(buf_, before);
}

void CsvExportSink::row(const db::CellRow& row) {
  std::size_t before = buf_.size();
  for (std::size_t i = 0; i < positions_.size(); ++i) {
    if (i) buf_ += ',';
    // The index is not range-checked: a row must bring a cell for each column announced.
    append_csv_cell(buf_, row.cells[positions_[i]]);
  }
  end_csv_record(buf_, before);
  // Tested after a whole record, so a write may exceed 65536 bytes by part of a record. What stays
  // below that waits for commit.
  if (buf_.size() >= kExportFlushBytes) {
    out_.write(buf_);
    buf_.clear();
  }
}

void CsvExportSink::commit() {
  if (!started_) end_csv_record(buf_, buf_.size());  // no columns at all
  // The rest of the buffer must reach the file before the commit moves it over the target.
  out_.write(buf_);
  buf_.clear();
  out_.commit();
}

void write_csv_export(const QueryResult& result, const std::optional<std::vector<std::string>>& columns,
                      const std::string& path) {
  CsvExportSink sink(path, columns);
  sink.json_rows(result);
  // Reached only when every row was written; an exception before this leaves the target as it was.
  sink.commit();
}

std::string sanitize_sheet_name(std::string_view name) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size() && chars < 31;) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // The lead byte gives the length of the UTF-8 sequence, so the cut never splits a valid
    // character: 0xE2 >> 4 is 14, hence 3 bytes. A stray byte counts as one character.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // substr stops at the end of the name, so a sequence cut short there is copied as far as it
    // goes.
    std::string_view ch = name.substr(i, len);
    if (ch.size() == 1 && std::string_view("*/:?[\\]").find(ch[0]) != std::string_view::npos) {
      out += '_';
    } else {
      out += ch;
    }
    i += len;
    ++chars;
  }
  return out;
}

// The order of the members matters: C++ destroys them last to first.
struct XlsxExport::State {
  std::unique_ptr<OutputFile> out;
  std::unique_ptr<XlsxWriter> writer;  // closed before `out` goes
};

XlsxExport::XlsxExport(const std::string& path) {
  // The weak symbol is null unless the module's code is linked into the program. The entry is
  // static, so it is set up once and shared by all workbooks.
  static const ModuleEntry<decltype(tarnwick_excel_open)> entry{tarnwick_excel_open, kExcelModuleFile,
                                                                "tarnwick_excel_open"};
  auto* open = entry.get_or_throw<IoError>("The Excel writer could not be loaded: ");
  auto state = std::make_unique<State>();
  state->out = std::make_unique<OutputFile>(path);
  // The writer is given the temporary file's path, not this handle, so the handle is let go before
  // the writer opens.
  state->out->release_handle();
  open(state->out->temp_path(), state->writer);
  if (!state->writer) throw IoError("Cannot create the workbook " + path);
  // Handed over last: a constructor that throws runs no destructor, so until here the unique_ptr
  // must own the state.
  s_ = state.release();
}

XlsxExport::~XlsxExport() { delete s_; }

void* XlsxExport::add_worksheet(const std::optional<std::string>& name) { return s_->writer->add_worksheet(name); }

XlsxExport::Sheet::Sheet(XlsxExport& book, std::optional<std::string> name,
                         std::optional<std::vector<std::string>> requested)
    : book_(book), name_(std::move(name)), requested_(std::move(requested)) {}

XlsxExport::Sheet XlsxExport::sheet(std::optional<std::string> name,
                                    std::optional<std::vector<std::string>> requested) {
  return Sheet(*this, std::move(name), std::move(requested));
}

// Sets ws_, by which finish sees that the worksheet exists, and fixes the positions for all rows
// that follow.
void XlsxExport::Sheet::start(const std::vector<std::string>& columns, bool from_source) {
  ws_ = book_.add_worksheet(name_);
  // A source that gave no columns at all told none: nothing to check.
  positions_ = from_source ? export_positions(requested_, columns) : column_indexes_by_name(requested_, columns);
  book_.s_->writer->write_header(ws_, columns, positions_);
}

void XlsxExport::Sheet::columns(const std::vector<std::string>& names, const std::vector<std::string>&) {
  start(names, true);
}

void XlsxExport::Sheet::next_row() {
  // Tested before the increment, so row_ never passes kLastSheetRow. Row 0 is left to the header
  // and the first data row is 1.
  if (row_ >= kLastSheetRow) throw IoError(std::string(kSheetLimitText));
  ++row_;
}

void XlsxExport::Sheet::row(const db::CellRow& row) {
  next_row();
  book_.s_->writer->write_row(ws_, row_, row.cells, positions_);
}

// Nothing is written, but the number advances, so later rows keep the place they have in the
// result.
void XlsxExport::Sheet::unreadable_row() { next_row(); }

void XlsxExport::Sheet::finish() {
  // Only a sheet that never got its columns is started here, with an empty header and without the
  // check for missing names.
  if (!ws_) start({}, false);
}

void XlsxExport::add_sheet(const std::optional<std::string>& name, const QueryResult& result,
                           const std::vector<std::size_t>& positions) {
  std::vector<std::string> requested;
  // Positions go back to names because a sheet looks its columns up by name. A repeated name then
  // resolves to its first column, which for JSON rows reads the same cell. Each position must be a
  // valid index into the result's columns.
  for (auto p : positions) requested.push_back(result.columns[p]);
  Sheet s = sheet(name, std::move(requested));
  s.json_rows(result);
  s.finish();
}

void XlsxExport::save() {
  // The workbook must be completely written to the temporary file before the commit moves it into
  // place.
  s_->writer->save();
  s_->out->commit();
}

void write_excel_export(const QueryResult& result, const std::optional<std::vector<std::string>>& columns,
                        const std::string& path) {
  XlsxExport x(path);
  // A requested name that is missing throws here, before save, so the target is not replaced.
  x.add_sheet(std::nullopt, result, export_positions(columns, result.columns));
  x.save();
}

}  // namespace tw::io
