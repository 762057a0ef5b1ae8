// PostgreSQL cell decoding; see decode.hpp.
#include "db/postgres/decode.hpp"

#include <charconv>
#include <unordered_map>

#include "app/text.hpp"
#include "db/common/float_cell.hpp"
#include "db/sql_text.hpp"
#include "json/json.hpp"

namespace tw::postgres {
namespace {

const std::unordered_map<Oid, std::string_view>& builtin_names() {
  static const std::unordered_map<Oid, std::string_view> names = {
      {16, "BOOL"},
      {17, "BYTEA"},
      {18, "\"CHAR\""},
      {19, "NAME"},
      {20, "INT8"},
      {21, "INT2"},
      {23, "INT4"},
      {25, "TEXT"},
      {26, "OID"},
      {114, "JSON"},
      {199, "JSON[]"},
      {600, "POINT"},
      {601, "LSEG"},
      {602, "PATH"},
      {603, "BOX"},
      {604, "POLYGON"},
      {628, "LINE"},
      {629, "LINE[]"},
      {650, "CIDR"},
      {651, "CIDR[]"},
      {700, "FLOAT4"},
      {701, "FLOAT8"},
      {705, "UNKNOWN"},
      {718, "CIRCLE"},
      {719, "CIRCLE[]"},
      {774, "MACADDR8"},
      {775, "MACADDR8[]"},
      {829, "MACADDR"},
      {869, "INET"},
      {1000, "BOOL[]"},
      {1001, "BYTEA[]"},
      {1002, "\"CHAR\"[]"},
      {1003, "NAME[]"},
      {1005, "INT2[]"},
      {1007, "INT4[]"},
      {1009, "TEXT[]"},
      {1014, "CHAR[]"},
      {1015, "VARCHAR[]"},
      {1016, "INT8[]"},
      {1017, "POINT[]"},
      {1018, "LSEG[]"},
      {1019, "PATH[]"},
      {1020, "BOX[]"},
      {1021, "FLOAT4[]"},
      {1022, "FLOAT8[]"},
      {1027, "POLYGON[]"},
      {1028, "OID[]"},
      {1040, "MACADDR[]"},
      {1041, "INET[]"},
      {1042, "CHAR"},
      {1043, "VARCHAR"},
      {1082, "DATE"},
      {1083, "TIME"},
      {1114, "TIMESTAMP"},
      {1115, "TIMESTAMP[]"},
      {1182, "DATE[]"},
      {1183, "TIME[]"},
      {1184, "TIMESTAMPTZ"},
      {1185, "TIMESTAMPTZ[]"},
      {1186, "INTERVAL"},
      {1187, "INTERVAL[]"},
      {1231, "NUMERIC[]"},
      {1266, "TIMETZ"},
      {1270, "TIMETZ[]"},
      {1560, "BIT"},
      {1561, "BIT[]"},
      {1562, "VARBIT"},
      {1563, "VARBIT[]"},
      {1700, "NUMERIC"},
      {2249, "RECORD"},
      {2287, "RECORD[]"},
      {2950, "UUID"},
      {2951, "UUID[]"},
      {3802, "JSONB"},
      {3807, "JSONB[]"},
      {3904, "INT4RANGE"},
      {3905, "INT4RANGE[]"},
      {3906, "NUMRANGE"},
      {3907, "NUMRANGE[]"},
      {3908, "TSRANGE"},
      {3909, "TSRANGE[]"},
      {3910, "TSTZRANGE"},
      {3911, "TSTZRANGE[]"},
      {3912, "DATERANGE"},
      {3913, "DATERANGE[]"},
      {3926, "INT8RANGE"},
      {3927, "INT8RANGE[]"},
      {4072, "JSONPATH"},
      {4073, "JSONPATH[]"},
      {790, "MONEY"},
      {791, "MONEY[]"},
      {2278, "VOID"},
  };
  return names;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

// The arrays, ranges and multiranges whose elements are dates or times.
bool is_date_list(Oid type) {
  switch (type) {
    case 1115:  // timestamp[]
    case 1182:  // date[]
    case 1185:  // timestamptz[]
    case 3908:  // tsrange
    case 3909:
    case 3910:  // tstzrange
    case 3911:
    case 3912:  // daterange
    case 3913:
    case 4533:  // tsmultirange
    case 4534:  // tstzmultirange
    case 4535:  // datemultirange
    case 6152:
    case 6153:
    case 6155:
      return true;
    default:
      return false;
  }
}

// "Jan" … "Dec" as "01" … "12"; empty for any other text.
std::string_view month_digits(std::string_view name) {
  static constexpr std::string_view names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static constexpr std::string_view numbers[] = {"01", "02", "03", "04", "05", "06",
                                                 "07", "08", "09", "10", "11", "12"};
  for (std::size_t i = 0; i < 12; ++i) {
    if (names[i] == name) return numbers[i];
  }
  return {};
}

// "hh:mm:ss" with an optional fraction.
bool is_time(std::string_view t) {
  if (t.size() < 8 || t[2] != ':' || t[5] != ':') return false;
  if (!all_of(t.substr(0, 2), is_digit) || !all_of(t.substr(3, 2), is_digit) || !all_of(t.substr(6, 2), is_digit))
    return false;
  return t.size() == 8 || (t[8] == '.' && all_of(t.substr(9), is_digit));
}

// A zone the server wrote after a date and time: a name ("IST", "LMT")
// after a blank, or an offset ("-03", "+0545", "+05:30") as ISO writes
// offsets ("-03", "+05:45", "+05:30"). False for any other text.
bool append_zone(std::string& out, std::string_view zone) {
  if (zone.size() >= 3 && (zone[0] == '+' || zone[0] == '-')) {
    std::string digits;
    for (char c : zone.substr(1)) {
      if (is_digit(c)) {
        digits += c;
      } else if (c != ':') {
        return false;
      }
    }
    if (digits.size() != 2 && digits.size() != 4 && digits.size() != 6) return false;
    out += zone[0];
    for (std::size_t i = 0; i < digits.size(); i += 2) {
      if (i) out += ':';
      out.append(digits, i, 2);
    }
    return true;
  }
  for (char c : zone) {
    if (c == ' ' || c == '"' || c == ',' || c == '\\') return false;
  }
  out += ' ';
  out += zone;
  return true;
}

// The blank-separated words of `s`.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find(' ', start);
    if (end == std::string_view::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Writes the ISO text of a date and what follows it: `rest` are the words
// after the date (a time, a zone, "BC", in that order, each optional).
std::optional<std::string> iso_text(std::string_view year, std::string_view month, std::string_view day,
                                    const std::vector<std::string_view>& rest) {
  std::string out;
  out.reserve(year.size() + 32);
  out += year;
  out += '-';
  out += month;
  out += '-';
  out += day;
  std::size_t i = 0;
  if (i < rest.size() && rest[i].size() >= 8 && is_time(rest[i].substr(0, rest[i].find_first_of("+-", 8)))) {
    // A zone the server writes as an offset follows the time at once.
    std::size_t zone = rest[i].find_first_of("+-", 8);
    out += ' ';
    out += rest[i].substr(0, zone);
    if (zone != std::string_view::npos && !append_zone(out, rest[i].substr(zone))) return std::nullopt;
    ++i;
  }
  if (i < rest.size() && rest[i] != "BC") {
    if (!append_zone(out, rest[i])) return std::nullopt;
    ++i;
  }
  if (i < rest.size() && rest[i] == "BC") {
    out += " BC";
    ++i;
  }
  if (i != rest.size()) return std::nullopt;
  return out;
}

// The element `text` of an array or range, quoted when it must be.
void append_element(std::string& out, std::string_view text) {
  if (text.find_first_of(" \",{}[]()\\") == std::string_view::npos && !text.empty()) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

constexpr std::string_view kListSyntax = "{}[](),";

// A text of JSON's number grammar: -?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?
bool is_json_number(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  if (i < n && s[i] == '-') ++i;
  if (i == n || !is_digit(s[i])) return false;
  if (s[i] == '0') {
    ++i;
  } else {
    while (i < n && is_digit(s[i])) ++i;
  }
  if (i < n && s[i] == '.') {
    if (++i == n || !is_digit(s[i])) return false;
    while (i < n && is_digit(s[i])) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    if (++i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i == n || !is_digit(s[i])) return false;
    while (i < n && is_digit(s[i])) ++i;
  }
  return i == n;
}

}  // namespace

std::string builtin_type_name(Oid type) {
  auto it = builtin_names().find(type);
  return it == builtin_names().end() ? std::string() : std::string(it->second);
}

CellKind cell_kind(std::string_view t) {
  if (t == "BOOL") return CellKind::Bool;
  if (t == "INT2" || t == "INT4" || t == "INT8") return CellKind::Integer;
  if (t == "FLOAT4" || t == "FLOAT8") return CellKind::Float;
  if (t == "NUMERIC") return CellKind::Numeric;
  if (t == "DATE" || t == "TIMESTAMP" || t == "TIMESTAMPTZ") return CellKind::Date;
  if (t == "JSON" || t == "JSONB") return CellKind::Json;
  if (t == "BYTEA") return CellKind::Bytea;
  return CellKind::Text;
}

CellKind cell_kind(Oid type, std::string_view type_name) {
  return is_date_list(type) ? CellKind::DateList : cell_kind(type_name);
}

DateOrder date_order_of(const char* date_style) {
  return date_style && std::string_view(date_style).find("DMY") != std::string_view::npos ? DateOrder::DayFirst
                                                                                          : DateOrder::MonthFirst;
}

bool is_iso_date_style(const char* date_style) {
  return !date_style || std::string_view(date_style).starts_with("ISO");
}

std::optional<std::string> iso_date_time(std::string_view text, DateOrder order) {
  if (text.size() < 8) return std::nullopt;
  if (is_digit(text[0])) {
    // dd/mm/yyyy (SQL), dd.mm.yyyy (German) or dd-mm-yyyy (Postgres); an
    // ISO year has at least four digits, so "yyyy-" never matches.
    const char sep = text[2];
    if ((sep != '/' && sep != '.' && sep != '-') || text[5] != sep || !all_of(text.substr(0, 2), is_digit) ||
        !all_of(text.substr(3, 2), is_digit))
      return std::nullopt;
    std::size_t end = 6;
    while (end < text.size() && is_digit(text[end])) ++end;
    if (end - 6 < 4) return std::nullopt;
    const bool day_first = sep == '.' || order == DateOrder::DayFirst;
    std::string_view first = text.substr(0, 2), second = text.substr(3, 2);
    std::vector<std::string_view> rest;
    if (end < text.size()) {
      if (text[end] != ' ') return std::nullopt;
      rest = words(text.substr(end + 1));
    }
    return iso_text(text.substr(6, end - 6), day_first ? second : first, day_first ? first : second, rest);
  }
  // Www Mmm dd hh:mm:ss[.f] yyyy[ zone][ BC] (Postgres; dd Mmm when the
  // day comes first).
  std::vector<std::string_view> w = words(text);
  if (w.size() < 5 || w[0].size() != 3 || !all_of(w[0], is_alpha)) return std::nullopt;
  std::string_view month = month_digits(w[1]), day = w[2];
  if (month.empty()) {
    month = month_digits(w[2]);
    day = w[1];
  }
  if (month.empty() || day.size() != 2 || !all_of(day, is_digit) || !is_time(w[3]) || w[4].size() < 4 ||
      !all_of(w[4], is_digit))
    return std::nullopt;
  std::vector<std::string_view> rest{w[3]};
  rest.insert(rest.end(), w.begin() + 5, w.end());
  return iso_text(w[4], month, day, rest);
}

std::optional<std::string> iso_date_time_list(std::string_view text, DateOrder order) {
  std::string out;
  out.reserve(text.size() + 8);
  bool changed = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (kListSyntax.find(c) != std::string_view::npos) {
      out += c;
      ++i;
      continue;
    }
    std::size_t end = i;
    std::string element;
    if (c == '"') {
      for (end = i + 1; end < text.size() && text[end] != '"'; ++end) {
        if (text[end] == '\\' && end + 1 < text.size()) ++end;
        element += text[end];
      }
      if (end == text.size()) return std::nullopt;  // unbalanced: not a text the server writes
      ++end;
    } else {
      while (end < text.size() && kListSyntax.find(text[end]) == std::string_view::npos && text[end] != '"') ++end;
      element.assign(text.substr(i, end - i));
    }
    // A quoted element may itself be a range (an array of ranges).
    std::optional<std::string> iso = iso_date_time(element, order);
    if (!iso && c == '"') iso = iso_date_time_list(element, order);
    if (iso) {
      append_element(out, *iso);
      changed = true;
    } else {
      out += text.substr(i, end - i);
    }
    i = end;
  }
  if (!changed) return std::nullopt;
  return out;
}

template <class Out>
void append_cell(Out& out, CellKind kind, std::string_view text, DateOrder order) {
  switch (kind) {
    case CellKind::Bool:
      db::put_boolean(out, text == "t");
      return;
    case CellKind::Integer:
      db::put_number(out, text);
      return;
    case CellKind::Float: {
      // The server writes a finite value in its shortest round-trip digits
      // (extra_float_digits, connection.cpp), "-0" with its sign, and in a
      // form that is a JSON number: it stands as written, which costs
      // nothing on a large result. NaN and the infinities, which no JSON
      // number holds, go through the shared rule as its words.
      if (is_json_number(text)) {
        db::put_number(out, text);
        return;
      }
      double d = 0;
      const char* end = text.data() + text.size();
      auto [p, ec] = std::from_chars(text.data(), end, d);
      if (ec == std::errc() && p == end) {
        db::append_float_cell(out, d);
        return;
      }
      break;
    }
    case CellKind::Bytea:
      if (text.size() >= 2 && text[0] == '\\' && text[1] == 'x') {
        db::put_hex_bytes(out, text.substr(2));
        return;
      }
      break;
    case CellKind::Date:
      // The server writes dates and times in ASCII.
      if (std::optional<std::string> iso = iso_date_time(text, order)) {
        db::put_text_copy(out, *iso);
      } else {
        db::put_text(out, text);
      }
      return;
    case CellKind::DateList:
      if (std::optional<std::string> iso = iso_date_time_list(text, order)) {
        db::put_text_copy(out, *iso);
        return;
      }
      break;
    case CellKind::Json:  // the document's text, as the server keeps it
    case CellKind::Numeric:
    case CellKind::Text:
      break;
  }
  if (is_valid_utf8(text)) {
    db::put_text(out, text);
    return;
  }
  // Text that is no UTF-8 (a SQL_ASCII database holds any bytes) is shown
  // by its bytes, as a binary value is, rather than with characters replaced.
  db::put_bytes(out, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

template void append_cell(std::string& out, CellKind kind, std::string_view text, DateOrder order);
template void append_cell(db::CellOut& out, CellKind kind, std::string_view text, DateOrder order);

ColumnsOf columns_of(const PGresult* res) {
  ColumnsOf c;
  int n = PQnfields(res);
  for (int i = 0; i < n; ++i) {
    c.names.emplace_back(PQfname(res, i));
    std::string name = builtin_type_name(PQftype(res, i));
    c.kinds.push_back(cell_kind(PQftype(res, i), name));
    c.types.push_back(std::move(name));
  }
  return c;
}

namespace {
std::vector<Oid> oids_of(const PGresult* res) {
  std::vector<Oid> out;
  for (int i = 0; i < PQnfields(res); ++i) out.push_back(PQftype(res, i));
  return out;
}
}  // namespace

ResultWriter::ResultWriter(const PGresult* first, const char* date_style, db::RowSink* sink)
    : ResultWriter(columns_of(first), oids_of(first), date_style, sink) {}

ResultWriter::ResultWriter(ColumnsOf cols, std::vector<Oid> oids, const char* date_style, db::RowSink* sink)
    : kinds_(std::move(cols.kinds)),
      oids_(std::move(oids)),
      order_(date_order_of(date_style)),
      writer_(cols.names, std::move(cols.types), sink) {
  // An ISO session writes the elements of a list in ISO order already: the
  // list is not scanned.
  if (is_iso_date_style(date_style)) {
    for (auto& k : kinds_) {
      if (k == CellKind::DateList) k = CellKind::Text;
    }
  }
}

void ResultWriter::finish(QueryResult& out, const TypeNamer& namer) {
  writer_.finish(out);
  for (std::size_t i = 0; i < out.columnTypes.size() && i < oids_.size(); ++i) {
    if (out.columnTypes[i].empty()) out.columnTypes[i] = namer ? namer(oids_[i]) : std::to_string(oids_[i]);
  }
}
void ResultWriter::add(const PGresult* res) {
  int rows = PQntuples(res);
  for (int r = 0; r < rows; ++r) {
    writer_.add_row([&](auto& out, std::size_t col) {
      int c = static_cast<int>(col);
      // A NULL has no bytes: only an empty value is asked whether it is one.
      const int length = PQgetlength(res, r, c);
      if (length == 0 && PQgetisnull(res, r, c)) {
        db::put_null(out);
        return;
      }
      append_cell(out, kinds_[col], std::string_view(PQgetvalue(res, r, c), static_cast<std::size_t>(length)), order_);
    });
  }
}

void ResultWriter::add_binary(CopyFields fields) {
  writer_.add_row([&](auto& out, std::size_t col) {
    if (fields[col]) {
      append_binary_cell(out, oids_[col], *fields[col]);
    } else {
      db::put_null(out);
    }
  });
}

}  // namespace tw::postgres
