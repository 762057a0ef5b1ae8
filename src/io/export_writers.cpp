// The export writers; see export_writers.hpp. A streamed result's rows
// come as typed cells; a stashed result's are read from its JSON text
// member by member (`RowCells`), never as a parsed `json::Value` per row,
// into the same cells. Both are written into a buffer that goes to the
// file every 64 KiB.
#include "io/export_writers.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include "db/common/value_kinds.hpp"
#include "db/sql_text.hpp"
#include "io/io_error.hpp"
#include "io/xlsx_writer.hpp"
#include "util/module.hpp"

// Defined when the program links the Excel module's code in (the tests).
extern "C" decltype(tarnwick_excel_open) tarnwick_excel_open __attribute__((weak));

namespace tw::io {
namespace {

constexpr std::size_t kFlushBytes = 1u << 16;

[[noreturn]] void not_an_array() { throw IoError("The rows of the result are not an array"); }

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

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
        i = string_end(t, i) - 1;
      } else if (d == '{' || d == '[') {
        ++depth;
      } else if (d == '}' || d == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    not_an_array();
  }
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && !is_space(t[i])) ++i;
  return i;
}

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

std::string_view CellText::text(std::string& scratch) const {
  if (kind != String) return raw;
  std::string_view inner = raw.substr(1, raw.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return inner;
  try {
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

bool RowCells::next(std::string_view t, std::size_t& i) {
  i = skip_ws(t, i);
  if (i < t.size() && t[i] == ']') return false;
  if (i >= t.size()) not_an_array();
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
      if (hint < quoted_.size() && quoted_[hint] == key) {
        col = same_[hint];
      } else {
        col = column_of(key);
      }
      if (col) {
        cells_[*col] = cell;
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

SqlStyle sql_style_for(const std::optional<db::Dialect>& dialect) { return {dialect.value_or(db::kStandardDialect)}; }

std::string sql_string_literal(const SqlStyle& style, std::string_view text) {
  return style.dialect.string_literal(text);
}

bool is_binary_type(std::string_view type) {
  std::string t;
  for (char c : type) t += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  // SQL Server names varbinary "BigVarBin"; MariaDB's spatial values are
  // read as their bytes.
  return t.find("BLOB") != std::string::npos || t.find("BINARY") != std::string::npos || t == "BYTEA" || t == "IMAGE" ||
         t == "BIGVARBIN" || t == "GEOMETRY";
}

std::string csv_field(const json::Value& v) {
  if (v.is_null()) return "";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_string()) return v.get_ref<const std::string&>();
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
    append_csv_cell(buf_, row.cells[positions_[i]]);
  }
  end_csv_record(buf_, before);
  if (buf_.size() >= kFlushBytes) {
    out_.write(buf_);
    buf_.clear();
  }
}

void CsvExportSink::commit() {
  if (!started_) end_csv_record(buf_, buf_.size());  // no columns at all
  out_.write(buf_);
  buf_.clear();
  out_.commit();
}

void write_csv_export(const QueryResult& result, const std::optional<std::vector<std::string>>& columns,
                      const std::string& path) {
  CsvExportSink sink(path, columns);
  sink.json_rows(result);
  sink.commit();
}

SqlExportSink::SqlExportSink(const std::string& path, SqlStyle style, std::string table, SqlTableFacts facts)
    : out_(path), style_(style), table_(std::move(table)), facts_(std::move(facts)) {}

namespace {

std::string upper(std::string_view text) {
  std::string t;
  for (char c : text) t += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return t;
}

// Whether `type` is one of the words of the space-separated `list`.
bool is_listed(std::string_view list, const std::string& type) {
  for (std::size_t at = 0; at < list.size();) {
    std::size_t end = std::min(list.find(' ', at), list.size());
    if (!type.empty() && list.substr(at, end - at) == type) return true;
    at = end + 1;
  }
  return false;
}

// A floating-point value's cell text as a literal that reads back as a
// floating-point value: integral digits get a fraction (1e15 and -0 are no
// integers), the infinities a literal beyond any double. NaN is no value a
// literal can give: NULL.
void append_real_literal(std::string& out, std::string_view digits) {
  if (digits == "Infinity" || digits == "-Infinity") {
    out += digits.front() == '-' ? "-9e999" : "9e999";
  } else if (digits == "NaN") {
    out += "NULL";
  } else {
    out += digits;
    if (digits.find_first_of(".eE") == std::string_view::npos) out += ".0";
  }
}

// Whether a number's JSON text is a negative zero ("-0", "-0.0", "-0e3"):
// a floating-point value, which a bare literal of it would not restore
// (PostgreSQL reads -0 as the integer 0, and -0.0 as a numeric zero).
bool is_negative_zero(std::string_view raw) {
  if (raw.size() < 2 || raw[0] != '-') return false;
  for (char c : raw.substr(1)) {
    if (c == 'e' || c == 'E') break;
    if (c != '0' && c != '.') return false;
  }
  return true;
}

}  // namespace

void SqlExportSink::append_text(std::string_view text) {
  const db::Dialect& d = style_.dialect;
  if (d.nul_in_text == db::NulInText::CastBytes && text.find('\0') != std::string_view::npos) {
    buf_ += "CAST(";
    buf_ += d.bytes_literal({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
    buf_ += " AS TEXT)";
    return;
  }
  std::size_t nul = d.nul_in_text == db::NulInText::NCharJoin ? text.find('\0') : std::string_view::npos;
  if (nul == std::string_view::npos) {
    d.append_string_literal(buf_, text);
    return;
  }
  // SQL Server cuts a concatenation of strings none of which is (max) at
  // 4,000 characters, so a text that may be longer starts as one (its
  // UTF-8 bytes are at least its UTF-16 units).
  const bool as_max = text.size() > 4000;
  if (as_max) buf_ += "CAST(";
  d.append_string_literal(buf_, text.substr(0, nul));
  if (as_max) buf_ += " AS nvarchar(max))";
  while (nul != std::string_view::npos) {
    buf_ += " + NCHAR(0) + ";
    text.remove_prefix(nul + 1);
    nul = text.find('\0');
    d.append_string_literal(buf_, text.substr(0, nul));
  }
}

void SqlExportSink::append_value(const db::Cell& v, std::optional<std::size_t> col) {
  const db::Dialect& d = style_.dialect;
  if (v.kind == db::Cell::Absent || v.kind == db::Cell::Null) {
    buf_ += "NULL";
    return;
  }
  // A value whose kind the driver told is written in that kind, whatever
  // its column's type or the kind of its cell.
  switch (v.stored) {
    case db::ValueKind::Integer:
      if (v.kind == db::Cell::Boolean) {
        buf_ += v.truth ? "1" : "0";
      } else {
        buf_ += v.text;
      }
      return;
    case db::ValueKind::Real:
      append_real_literal(buf_, v.text);
      return;
    case db::ValueKind::Text:
      if (v.kind == db::Cell::Text) {
        append_text(v.text);
        return;
      }
      break;
    case db::ValueKind::TextHex:
    case db::ValueKind::Bytes: {
      // The bytes of a typed cell, or those of the "0x…" text the grid's
      // answer shows for them.
      std::optional<std::vector<unsigned char>> parsed;
      if (v.kind == db::Cell::Text) parsed = sql::parse_hex_literal(v.text);
      if (v.kind != db::Cell::Bytes && !parsed) break;
      if (v.stored == db::ValueKind::TextHex) buf_ += "CAST(";
      buf_ += parsed ? d.bytes_literal(*parsed) : d.bytes_literal(v.bytes());
      if (v.stored == db::ValueKind::TextHex) buf_ += " AS TEXT)";
      return;
    }
    default:
      break;
  }
  switch (v.kind) {
    case db::Cell::Boolean:
      buf_ += d.boolean_literal(v.truth);
      break;
    case db::Cell::Number:
      // A negative zero goes as the dialect's literal of it, which a float
      // column reads as its own negative zero.
      buf_ += is_negative_zero(v.text) ? d.negative_zero : v.text;
      break;
    case db::Cell::Text: {
      std::string_view text = v.text;
      std::optional<std::vector<unsigned char>> bytes;
      if (col && binary_[*col]) bytes = sql::parse_hex_literal(text);
      if (bytes) {
        buf_ += d.bytes_literal(*bytes);
        break;
      }
      // The script's settings read a TIMESTAMP literal in the zone the
      // cell's offset names, and the server takes no offset in it.
      if (col && timestamp_[*col] && text.ends_with(d.timestamp_offset)) {
        text.remove_suffix(d.timestamp_offset.size());
      }
      append_text(text);
      break;
    }
    case db::Cell::Bytes:
      // Bytes in a column that is not binary by its type are written as
      // the text the grid shows.
      if (col && binary_[*col]) {
        buf_ += d.bytes_literal(v.bytes());
      } else {
        scratch_.assign("0x");
        sql::append_hex(scratch_, v.bytes());
        append_text(scratch_);
      }
      break;
    default:  // a document: its JSON text
      append_text(v.text);
      break;
  }
}

void SqlExportSink::columns(const std::vector<std::string>& names, const std::vector<std::string>& types) {
  const db::Dialect& d = style_.dialect;
  for (std::size_t i = 0; i < names.size(); ++i) {
    names_.push_back(d.identifier(names[i]));
    std::string type = upper(i < types.size() ? types[i] : "");
    binary_.push_back(is_binary_type(type));
    timestamp_.push_back(!d.timestamp_offset.empty() && type == "TIMESTAMP");
    if (is_listed(d.script_settings_for, type)) settings_ = d.script_settings;
    computed_.push_back(std::find(facts_.computed.begin(), facts_.computed.end(), names[i]) != facts_.computed.end());
  }
}

void SqlExportSink::row(const db::CellRow& row) {
  members_.clear();
  auto add = [&](std::size_t col, const db::Cell& cell) {
    if (computed_[col] || cell.kind == db::Cell::Absent) return;
    members_.push_back({names_[col], col, cell});
  };
  if (row.members.empty()) {
    for (std::size_t col = 0; col < row.cells.size(); ++col) add(col, row.cells[col]);
  } else {
    for (const auto& m : row.members) add(m.column, m.cell);
  }
  write_insert(members_);
}

void SqlExportSink::json_rows(const QueryResult& part) {
  if (!json_) {
    columns(part.columns, part.columnTypes);
    json_.emplace(part.columns);
  }
  // The kinds a result tells (`valueKinds`), cell by cell of its rows.
  const std::vector<db::ValueKind> kinds =
      part.valueKinds ? db::value_kinds_by_cell(*part.valueKinds, part.columns.size(), part.rows.count)
                      : std::vector<db::ValueKind>{};
  const std::size_t width = part.columns.size();
  std::size_t row = 0;
  json_->for_each(part.rows, [&] {
    const std::size_t at = row++ * width;
    if (!json_->is_object()) return;
    const auto& members = json_->members();
    if (json_scratch_.size() < members.size()) json_scratch_.resize(members.size());
    members_.clear();
    json_names_.clear();
    json_names_.reserve(members.size());  // the names stay where `members_` sees them
    for (std::size_t m = 0; m < members.size(); ++m) {
      auto col = json_->column_of(members[m].first);
      if (col && computed_[*col]) continue;
      std::string_view name;
      if (col) {
        name = names_[*col];
      } else {
        json_names_.push_back(style_.dialect.identifier(CellText{CellText::String, members[m].first}.text(scratch_)));
        name = json_names_.back();
      }
      members_.push_back({name, col, cell_of(members[m].second, json_scratch_[m])});
      if (col && at + *col < kinds.size()) members_.back().cell.stored = kinds[at + *col];
    }
    write_insert(members_);
  });
}

void SqlExportSink::write_insert(std::span<const Member> members) {
  if (!started_) {
    buf_ += settings_;
    started_ = true;
  }
  buf_ += "INSERT INTO ";
  buf_ += table_;
  buf_ += " (";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i) buf_ += ", ";
    buf_ += members[i].name;
  }
  buf_ += facts_.overriding_system_value ? ") OVERRIDING SYSTEM VALUE VALUES (" : ") VALUES (";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i) buf_ += ", ";
    append_value(members[i].cell, members[i].column);
  }
  buf_ += ");\n";
  if (buf_.size() >= kFlushBytes) {
    out_.write(buf_);
    buf_.clear();
  }
}

void SqlExportSink::commit() {
  if (started_ && !settings_.empty()) buf_ += style_.dialect.script_settings_undo;
  out_.write(buf_);
  buf_.clear();
  out_.commit();
}

void write_sql_export(const QueryResult& result, const SqlStyle& style, const std::string& table,
                      const std::string& path) {
  SqlExportSink sink(path, style, table);
  sink.json_rows(result);
  sink.commit();
}

std::string sanitize_sheet_name(std::string_view name) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size() && chars < 31;) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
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

struct XlsxExport::State {
  std::unique_ptr<OutputFile> out;
  std::unique_ptr<XlsxWriter> writer;  // closed before `out` goes
};

XlsxExport::XlsxExport(const std::string& path) {
  static const ModuleEntry<decltype(tarnwick_excel_open)> entry{tarnwick_excel_open, kExcelModuleFile,
                                                                "tarnwick_excel_open"};
  auto* open = entry.get_or_throw<IoError>("The Excel writer could not be loaded: ");
  auto state = std::make_unique<State>();
  state->out = std::make_unique<OutputFile>(path);
  state->out->release_handle();
  open(state->out->temp_path(), state->writer);
  if (!state->writer) throw IoError("Cannot create the workbook " + path);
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
  if (row_ >= kLastSheetRow) throw IoError(std::string(kSheetLimitText));
  ++row_;
}

void XlsxExport::Sheet::row(const db::CellRow& row) {
  next_row();
  book_.s_->writer->write_row(ws_, row_, row.cells, positions_);
}

void XlsxExport::Sheet::unreadable_row() { next_row(); }

void XlsxExport::Sheet::finish() {
  if (!ws_) start({}, false);
}

void XlsxExport::add_sheet(const std::optional<std::string>& name, const QueryResult& result,
                           const std::vector<std::size_t>& positions) {
  std::vector<std::string> requested;
  for (auto p : positions) requested.push_back(result.columns[p]);
  Sheet s = sheet(name, std::move(requested));
  s.json_rows(result);
  s.finish();
}

void XlsxExport::save() {
  s_->writer->save();
  s_->out->commit();
}

void write_excel_export(const QueryResult& result, const std::optional<std::vector<std::string>>& columns,
                        const std::string& path) {
  XlsxExport x(path);
  x.add_sheet(std::nullopt, result, export_positions(columns, result.columns));
  x.save();
}

}  // namespace tw::io
