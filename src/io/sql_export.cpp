// The SQL dump writer: one INSERT per row, each value as a literal the
// connection's own server reads back as the value it was (see
// export_writers.hpp for the contract).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "db/common/value_kinds.hpp"
#include "db/sql_text.hpp"
#include "io/export_writers.hpp"

namespace tw::io {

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

// `value` (finite, not zero) as m × 2^e written out: the integer m cast to
// a real, then multiplied or divided by powers of two of at most 2^62, each
// an integer literal; every step is exact.
void append_exact_real(std::string& out, double value) {
  int exp = 0;
  const double fraction = std::frexp(value, &exp);
  auto m = static_cast<std::int64_t>(std::ldexp(fraction, 53));  // 53 bits: exact
  int e = exp - 53;
  while (m % 2 == 0) {
    m /= 2;
    ++e;
  }
  out += "(CAST(";
  out += std::to_string(m);
  out += " AS REAL)";
  while (e != 0) {
    const int k = std::min(e < 0 ? -e : e, 62);
    out += e > 0 ? " * " : " / ";
    out += std::to_string(std::int64_t{1} << k);
    e += e > 0 ? -k : k;
  }
  out += ')';
}

// A floating-point value's cell text as a literal that reads back as a
// floating-point value: integral digits get a fraction (1e15 and -0 are no
// integers), the infinities a literal beyond any double. NaN is no value a
// literal can give: NULL. A value whose literal the server would read as
// another double goes as an exact expression of it.
void append_real_literal(std::string& out, std::string_view digits, const db::Dialect& d) {
  if (digits == "Infinity" || digits == "-Infinity") {
    out += digits.front() == '-' ? "-9e999" : "9e999";
  } else if (digits == "NaN") {
    out += "NULL";
  } else {
    const std::size_t at = out.size();
    out += digits;
    if (digits.find_first_of(".eE") == std::string_view::npos) out += ".0";
    if (!d.reads_real) return;
    double value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || value == 0 || !std::isfinite(value)) return;
    if (d.reads_real(std::string_view(out).substr(at), value)) return;
    out.resize(at);
    append_exact_real(out, value);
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

// A standard SQL Unicode escape literal of `text`: U&'…' with each NUL as
// \0000, a backslash (its escape character) doubled, a quote doubled and
// every other character as it is. A script client reads it as plain ASCII
// around the text's own characters, and a server that takes the standard
// form holds the NUL as a character of the text.
void append_unicode_escape_literal(std::string& out, std::string_view text) {
  out += "U&'";
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\0' && c != '\\' && c != '\'') continue;
    out.append(text.substr(plain, i - plain));
    out += c == '\0' ? "\\0000" : c == '\\' ? "\\\\" : "''";
    plain = i + 1;
  }
  out.append(text.substr(plain));
  out += '\'';
}

}  // namespace

void SqlExportSink::append_text(std::string_view text) {
  const db::Dialect& d = style_.dialect;
  if (d.nul_in_text == db::NulInText::CastBytes) {
    // sqlite3 reads a script line by line and drops the CR of each CR LF,
    // inside a literal as well: such a text goes as its bytes too.
    if (text.find('\0') == std::string_view::npos && text.find("\r\n") == std::string_view::npos) {
      d.append_string_literal(buf_, text);
      return;
    }
    buf_ += "CAST(";
    buf_ += d.bytes_literal({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
    buf_ += " AS TEXT)";
    return;
  }
  std::size_t nul = d.nul_in_text == db::NulInText::InLiteral ? std::string_view::npos : text.find('\0');
  if (nul == std::string_view::npos) {
    d.append_string_literal(buf_, text);
    return;
  }
  if (d.nul_in_text == db::NulInText::UnicodeEscape) {
    append_unicode_escape_literal(buf_, text);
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
      append_real_literal(buf_, v.text, d);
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
    const bool numbered =
        std::find(facts_.auto_increment.begin(), facts_.auto_increment.end(), names[i]) != facts_.auto_increment.end();
    if (is_listed(d.script_settings_for, type) || (numbered && is_listed(d.script_settings_for, "AUTO_INCREMENT")))
      settings_ = d.script_settings;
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
  if (buf_.size() >= kExportFlushBytes) {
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

}  // namespace tw::io
