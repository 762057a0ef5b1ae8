// MySQL cell decoding; see decode.hpp.
#include "db/mysql/decode.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "db/common/float_cell.hpp"
#include "db/sql_text.hpp"
#include "json/json.hpp"

namespace tw::mysql {
namespace {

constexpr unsigned kBinaryCharset = 63;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

int number(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool valid_date(std::string_view s) {
  // YYYY-MM-DD with a real calendar day (a zero date is not one).
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  auto y = s.substr(0, 4), m = s.substr(5, 2), d = s.substr(8, 2);
  if (!all_digits(y) || !all_digits(m) || !all_digits(d)) return false;
  int yy = number(y), mm = number(m), dd = number(d);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mm < 1 || mm > 12 || dd < 1) return false;
  int dim = kDays[mm - 1] + (mm == 2 && leap(yy) ? 1 : 0);
  return dd <= dim;
}

// A DATETIME or TIMESTAMP text as the server writes it: "YYYY-MM-DD
// HH:MM:SS" and an optional fraction of up to 6 digits.
bool is_datetime_text(std::string_view s) {
  if (s.size() < 19 || s[10] != ' ' || s[13] != ':' || s[16] != ':') return false;
  if (!all_digits(s.substr(0, 4)) || s[4] != '-' || !all_digits(s.substr(5, 2)) || s[7] != '-' ||
      !all_digits(s.substr(8, 2)) || !all_digits(s.substr(11, 2)) || !all_digits(s.substr(14, 2)) ||
      !all_digits(s.substr(17, 2)))
    return false;
  if (s.size() == 19) return true;
  return s[19] == '.' && all_digits(s.substr(20));
}

// A TIMESTAMP as the instant it is, in the session's zone (UTC). The zero
// value (no instant) is written as its text.
template <class Out>
bool append_timestamp(Out& out, std::string_view s) {
  if (!is_datetime_text(s) || !valid_date(s.substr(0, 10))) return false;
  std::string& text = db::open_plain_text(out);
  text.append(s);
  text += "+00:00";
  db::close_plain_text(out);
  return true;
}

// An integer text as a JSON integer's parts: whether it is negative (not
// for zero) and its digits, leading zeros (ZEROFILL) dropped; false for a
// text that is no integer.
bool integer_parts(std::string_view s, bool& negative, std::string_view& digits) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (!all_digits(s)) return false;
  std::size_t nz = s.find_first_not_of('0');
  digits = nz == std::string_view::npos ? std::string_view("0") : s.substr(nz);
  negative = neg && digits != "0";
  return true;
}

template <class Out>
void put_integer(Out& out, bool negative, std::string_view digits) {
  if (!negative) {
    db::put_number(out, digits);
    return;
  }
  std::string& text = db::open_number(out);
  text += '-';
  text.append(digits);
  db::close_number(out);
}

// An integer text as a JSON integer (see `integer_parts`).
template <class Out>
bool append_integer(Out& out, std::string_view s) {
  bool negative = false;
  std::string_view digits;
  if (!integer_parts(s, negative, digits)) return false;
  put_integer(out, negative, digits);
  return true;
}

template <class Out>
bool append_float(Out& out, std::string_view s) {
  float f = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), f);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  // The shortest text that reads back as this 32-bit value, read as a
  // 64-bit number: FLOAT 0.1 gives 0.1, not 0.10000000149011612.
  char buf[64];
  auto w = std::to_chars(buf, buf + sizeof buf, f);
  if (w.ec != std::errc()) return false;
  double d = 0;
  auto back = std::from_chars(buf, w.ptr, d);
  // The infinities and NaN; and the largest floats, whose shortest text
  // (3.4028235e38) lies past them: the server reads a literal as a double
  // and refuses one beyond the largest float, so that text could not be
  // written back (a row edit, an import, a dump). Their own value is
  // exact, and reads back as themselves.
  if (back.ec != std::errc() || std::fabs(d) > std::numeric_limits<float>::max()) d = static_cast<double>(f);
  db::append_float_cell(out, d);
  return true;
}

// True for a text that is a JSON number as it stands.
bool is_json_number(std::string_view s) {
  std::size_t i = 0, n = s.size();
  if (i < n && s[i] == '-') ++i;
  if (i >= n) return false;
  if (s[i] == '0') {
    ++i;
  } else if (s[i] >= '1' && s[i] <= '9') {
    while (i < n && is_digit(s[i])) ++i;
  } else {
    return false;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (i >= n || !is_digit(s[i])) return false;
    while (i < n && is_digit(s[i])) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= n || !is_digit(s[i])) return false;
    while (i < n && is_digit(s[i])) ++i;
  }
  return i == n;
}

template <class Out>
bool append_double_text(Out& out, std::string_view s) {
  // The server writes a DOUBLE in its shortest round-trip digits; when that
  // text is a JSON number it is the cell as it stands (the hot path of
  // large results), else it is read and written again.
  if (s.size() < 32 && is_json_number(s)) {
    db::put_number(out, s);
    return true;
  }
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  db::append_float_cell(out, d);
  return true;
}

template <class Out>
void append_hex_string(Out& out, std::string_view s) {
  db::put_bytes(out, {reinterpret_cast<const unsigned char*>(s.data()), s.size()});
}

template <class Out>
void append_generic(Out& out, const ColumnMeta& meta, std::string_view s) {
  if (is_valid_utf8(s)) {
    db::put_text(out, s);
  } else if (meta.charsetnr == kBinaryCharset) {
    append_hex_string(out, s);
  } else {
    db::put_text_copy(out, lossy_utf8(s));
  }
}

}  // namespace

std::string type_name(const ColumnMeta& c) {
  bool uns = (c.flags & UNSIGNED_FLAG) != 0;
  bool bytes = c.charsetnr == kBinaryCharset;
  auto with_sign = [&](const char* base) { return std::string(base) + (uns ? " UNSIGNED" : ""); };
  if (c.json) return "JSON";
  switch (c.type) {
    case MYSQL_TYPE_TINY:
      return c.length == 1 ? "BOOLEAN" : with_sign("TINYINT");
    case MYSQL_TYPE_SHORT:
      return with_sign("SMALLINT");
    case MYSQL_TYPE_INT24:
      return with_sign("MEDIUMINT");
    case MYSQL_TYPE_LONG:
      return with_sign("INT");
    case MYSQL_TYPE_LONGLONG:
      return with_sign("BIGINT");
    case MYSQL_TYPE_FLOAT:
      return "FLOAT";
    case MYSQL_TYPE_DOUBLE:
      return "DOUBLE";
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return "DECIMAL";
    case MYSQL_TYPE_NULL:
      return "NULL";
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
      return "TIMESTAMP";
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      return "DATE";
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2:
      return "TIME";
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
      return "DATETIME";
    case MYSQL_TYPE_YEAR:
      return "YEAR";
    case MYSQL_TYPE_BIT:
      return "BIT";
    case MYSQL_TYPE_JSON:
      return "JSON";
    case MYSQL_TYPE_ENUM:
      return "ENUM";
    case MYSQL_TYPE_SET:
      return "SET";
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
      return bytes ? "VARBINARY" : "VARCHAR";
    case MYSQL_TYPE_STRING:
      if (bytes) return "BINARY";
      if (c.flags & ENUM_FLAG) return "ENUM";
      if (c.flags & SET_FLAG) return "SET";
      return "CHAR";
    case MYSQL_TYPE_TINY_BLOB:
      return bytes ? "TINYBLOB" : "TINYTEXT";
    case MYSQL_TYPE_BLOB:
      return bytes ? "BLOB" : "TEXT";
    case MYSQL_TYPE_MEDIUM_BLOB:
      return bytes ? "MEDIUMBLOB" : "MEDIUMTEXT";
    case MYSQL_TYPE_LONG_BLOB:
      return bytes ? "LONGBLOB" : "LONGTEXT";
    case MYSQL_TYPE_GEOMETRY:
      return "GEOMETRY";
    default:
      return bytes ? "BLOB" : "TEXT";
  }
}

CellKind cell_kind(std::string_view name) {
  std::string u = sql::ascii_upper(name);
  auto starts = [&](std::string_view p) { return u.rfind(p, 0) == 0; };
  if (u == "BOOLEAN") return CellKind::Boolean;
  if (starts("TINYINT") || starts("SMALLINT") || starts("BIGINT") || starts("INT") || starts("MEDIUMINT"))
    return CellKind::Integer;
  if (u == "BIT") return CellKind::Bit;
  if (u == "SET" || u == "ENUM") return CellKind::Generic;
  if (u == "DATE") return CellKind::Date;
  if (u == "TIME") return CellKind::Time;
  if (u == "YEAR") return CellKind::Year;
  if (u == "JSON") return CellKind::Json;
  if (u == "FLOAT") return CellKind::Float;
  if (u == "DOUBLE") return CellKind::Double;
  if (u == "DECIMAL") return CellKind::Decimal;
  if (u == "DATETIME") return CellKind::DateTime;
  if (u == "TIMESTAMP") return CellKind::Timestamp;
  if (u.find("BLOB") != std::string::npos || u.find("BINARY") != std::string::npos) return CellKind::Bytes;
  return CellKind::Generic;
}

template <class Out>
void append_cell(Out& out, CellKind kind, const ColumnMeta& meta, const char* p, std::size_t n) {
  if (!p) {
    db::put_null(out);
    return;
  }
  std::string_view s(p, n);
  switch (kind) {
    case CellKind::Integer:
    case CellKind::Year:
      if (append_integer(out, s)) return;
      break;
    case CellKind::Boolean: {
      // TINYINT(1) only calls itself boolean: 1 and 0 are true and false,
      // any other value it holds is shown as that value.
      bool negative = false;
      std::string_view digits;
      if (integer_parts(s, negative, digits)) {
        if (!negative && (digits == "0" || digits == "1")) {
          db::put_boolean(out, digits == "1");
        } else {
          put_integer(out, negative, digits);
        }
        return;
      }
      break;
    }
    case CellKind::Bit: {
      if (n <= 8) {  // BIT(1..64) arrives as its bytes, most significant first
        std::uint64_t v = 0;
        for (char c : s) v = (v << 8) | static_cast<unsigned char>(c);
        db::put_u64(out, v);
        return;
      }
      break;
    }
    case CellKind::Date:
    case CellKind::Time:
    case CellKind::DateTime:
      break;  // the server's text, every digit of the fraction kept
    case CellKind::Timestamp:
      if (append_timestamp(out, s)) return;
      break;
    case CellKind::Json:
      break;  // the document's text, as the server keeps it
    case CellKind::Float:
      // A declared scale (FLOAT(10,3)): the server writes the stored value
      // to that scale, "1234567.125", as the column shows it; its shortest
      // 32-bit text, 1234567.1, would drop digits.
      if (meta.decimals < kNotFixedDecimals ? append_double_text(out, s) : append_float(out, s)) return;
      break;
    case CellKind::Double:
      if (append_double_text(out, s)) return;
      break;
    case CellKind::Decimal:
      break;  // the decimal's own text, scale kept
    case CellKind::Bytes:
      // A byte string shows its bytes, whatever they happen to spell.
      append_hex_string(out, s);
      return;
    case CellKind::Generic:
      if (meta.type == MYSQL_TYPE_GEOMETRY) {  // binary by nature, never text
        append_hex_string(out, s);
        return;
      }
      break;
  }
  append_generic(out, meta, s);
}

template void append_cell(std::string& out, CellKind kind, const ColumnMeta& meta, const char* p, std::size_t n);
template void append_cell(db::CellOut& out, CellKind kind, const ColumnMeta& meta, const char* p, std::size_t n);

// --- RowsBuilder ----------------------------------------------------------

std::vector<std::string> RowsBuilder::names_of(const std::vector<ColumnMeta>& columns) {
  std::vector<std::string> names;
  names.reserve(columns.size());
  for (const auto& c : columns) names.push_back(c.name);
  return names;
}

std::vector<std::string> RowsBuilder::type_names_of(const std::vector<ColumnMeta>& columns) {
  std::vector<std::string> types;
  types.reserve(columns.size());
  for (const auto& c : columns) types.push_back(type_name(c));
  return types;
}

RowsBuilder::RowsBuilder(std::vector<ColumnMeta> columns, db::RowSink* sink, bool datetimes_in_session_zone)
    : columns_(std::move(columns)), writer_(names_of(columns_), type_names_of(columns_), sink) {
  kinds_.reserve(columns_.size());
  for (const auto& c : columns_) {
    CellKind k = cell_kind(type_name(c));
    if (k == CellKind::DateTime && datetimes_in_session_zone) k = CellKind::Timestamp;
    kinds_.push_back(k);
  }
}

void RowsBuilder::add_row(const std::vector<std::optional<std::string>>& cells) {
  writer_.add_row([&](auto& out, std::size_t c) {
    const std::optional<std::string>* cell = c < cells.size() ? &cells[c] : nullptr;
    bool present = cell && cell->has_value();
    append_cell(out, kinds_[c], columns_[c], present ? (*cell)->data() : nullptr, present ? (*cell)->size() : 0);
  });
}

QueryResult rows_to_query_result(const Rows& rows, unsigned __int128 elapsed_ms, std::vector<std::string> primary_keys,
                                 std::optional<std::string> table_name, std::vector<std::string> fallback_columns) {
  QueryResult r;
  if (rows.columns.empty()) {
    r.columns = std::move(fallback_columns);
    r.columnTypes.assign(r.columns.size(), "TEXT");
  } else {
    RowsBuilder w(rows.columns, nullptr, true);
    for (const auto& row : rows.cells) w.add_row(row);
    w.finish(r);
  }
  r.affectedRows = 0;
  r.executionTimeMs = elapsed_ms;
  r.primaryKeys = std::move(primary_keys);
  r.tableName = std::move(table_name);
  return r;
}

}  // namespace tw::mysql
