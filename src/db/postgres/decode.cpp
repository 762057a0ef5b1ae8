// PostgreSQL cell decoding; see decode.hpp.
#include "db/postgres/decode.hpp"

#include <cstdio>
#include <unordered_map>

#include "app/text.hpp"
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

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

long long to_int(std::string_view s) {
  long long v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
long long days_from_civil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// The fraction digits the grid shows for the server's fraction text.
std::string fraction_digits(std::string_view frac) {
  std::string f(frac);
  while (!f.empty() && f.back() == '0') f.pop_back();
  if (f.empty()) return {};
  if (f.size() <= 3)
    f.resize(3, '0');
  else if (f.size() <= 6)
    f.resize(6, '0');
  else
    f.resize(9, '0');
  return "." + f;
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
  if (t == "DATE") return CellKind::Date;
  if (t == "TIME") return CellKind::Time;
  if (t == "TIMETZ") return CellKind::TimeTz;
  if (t == "TIMESTAMP") return CellKind::Timestamp;
  if (t == "TIMESTAMPTZ") return CellKind::TimestampTz;
  if (t == "JSON" || t == "JSONB") return CellKind::Json;
  if (t == "BYTEA") return CellKind::Bytea;
  return CellKind::Text;
}

std::string normalise_time(std::string_view text) {
  if (text.size() < 8 || text[2] != ':' || text[5] != ':') return std::string(text);
  std::string out(text.substr(0, 8));
  if (text.size() > 8) {
    if (text[8] != '.' || !digits(text.substr(9))) return std::string(text);
    out += fraction_digits(text.substr(9));
  }
  return out;
}

std::string timestamptz_to_utc(std::string_view text) {
  // yyyy-mm-dd hh:mm:ss[.f](+|-)hh[:mm[:ss]]; a year may have more digits.
  std::size_t dash = text.find('-');
  if (dash == std::string_view::npos || dash < 4) return std::string(text);
  std::string_view year = text.substr(0, dash);
  if (!digits(year) || text.size() < dash + 16) return std::string(text);
  std::string_view rest = text.substr(dash + 1);
  if (rest[2] != '-' || rest[5] != ' ' || rest[8] != ':' || rest[11] != ':') return std::string(text);
  std::string_view mon = rest.substr(0, 2), day = rest.substr(3, 2), hh = rest.substr(6, 2), mi = rest.substr(9, 2),
                   ss = rest.substr(12, 2);
  if (!digits(mon) || !digits(day) || !digits(hh) || !digits(mi) || !digits(ss)) return std::string(text);
  std::string_view tail = rest.substr(14);
  std::string_view frac;
  if (!tail.empty() && tail[0] == '.') {
    std::size_t end = 1;
    while (end < tail.size() && tail[end] >= '0' && tail[end] <= '9') ++end;
    frac = tail.substr(1, end - 1);
    tail.remove_prefix(end);
  }
  if (tail.size() < 3 || (tail[0] != '+' && tail[0] != '-')) return std::string(text);
  int sign = tail[0] == '-' ? -1 : 1;
  long long offset = 0;
  std::string_view parts = tail.substr(1);
  long long unit = 3600;
  while (!parts.empty()) {
    std::string_view piece = parts.substr(0, 2);
    if (!digits(piece) || unit == 0) return std::string(text);
    offset += to_int(piece) * unit;
    unit /= 60;
    parts.remove_prefix(piece.size());
    if (!parts.empty()) {
      if (parts[0] != ':') return std::string(text);  // " BC" and the like keep the text
      parts.remove_prefix(1);
    }
  }
  long long secs =
      days_from_civil(to_int(year), static_cast<unsigned>(to_int(mon)), static_cast<unsigned>(to_int(day))) * 86400 +
      to_int(hh) * 3600 + to_int(mi) * 60 + to_int(ss) - sign * offset;
  long long days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  long long tod = secs - days * 86400;
  long long y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", y, m, d, tod / 3600, tod / 60 % 60, tod % 60);
  return std::string(buf) + fraction_digits(frac) + "+00:00";
}

void append_cell(std::string& out, CellKind kind, std::string_view text) {
  switch (kind) {
    case CellKind::Bool:
      out += text == "t" ? "true" : "false";
      return;
    case CellKind::Integer:
      out += text;
      return;
    case CellKind::Float:
      if (text == "NaN" || text == "Infinity" || text == "-Infinity") {
        out += "null";
      } else {
        out += text;
      }
      return;
    case CellKind::Json:
      out += text;  // the server only hands out valid documents
      return;
    case CellKind::Bytea:
      if (text.size() >= 2 && text[0] == '\\' && text[1] == 'x') {
        out += "\"0x";
        out += text.substr(2);
        out += '"';
        return;
      }
      break;
    case CellKind::Time:
      json::append_quoted(out, normalise_time(text));
      return;
    case CellKind::TimeTz: {
      std::size_t zone = text.find_first_of("+-", 8);
      json::append_quoted(out, normalise_time(text.substr(0, zone)));
      return;
    }
    case CellKind::Timestamp: {
      std::size_t space = text.find(' ');
      if (space != std::string_view::npos && text.find(' ', space + 1) == std::string_view::npos) {
        std::string s(text.substr(0, space + 1));
        s += normalise_time(text.substr(space + 1));
        json::append_quoted(out, s);
        return;
      }
      break;
    }
    case CellKind::TimestampTz:
      json::append_quoted(out, timestamptz_to_utc(text));
      return;
    case CellKind::Numeric:
    case CellKind::Date:
    case CellKind::Text:
      break;
  }
  if (is_valid_utf8(text)) {
    json::append_quoted(out, text);
  } else {
    json::append_quoted(out, sql::lossy_utf8(text));
  }
}

ColumnsOf columns_of(const PGresult* res) {
  ColumnsOf c;
  int n = PQnfields(res);
  for (int i = 0; i < n; ++i) {
    c.names.emplace_back(PQfname(res, i));
    std::string name = builtin_type_name(PQftype(res, i));
    c.kinds.push_back(cell_kind(name));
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

ResultWriter::ResultWriter(const PGresult* first, db::RowSink* sink)
    : ResultWriter(columns_of(first), oids_of(first), sink) {}

ResultWriter::ResultWriter(ColumnsOf cols, std::vector<Oid> oids, db::RowSink* sink)
    : kinds_(std::move(cols.kinds)), oids_(std::move(oids)), writer_(cols.names, std::move(cols.types), sink) {}

void ResultWriter::finish(QueryResult& out, const TypeNamer& namer) {
  writer_.finish(out);
  for (std::size_t i = 0; i < out.columnTypes.size() && i < oids_.size(); ++i) {
    if (out.columnTypes[i].empty()) out.columnTypes[i] = namer ? namer(oids_[i]) : std::to_string(oids_[i]);
  }
}
void ResultWriter::add(const PGresult* res) {
  int rows = PQntuples(res);
  for (int r = 0; r < rows; ++r) {
    writer_.add_row([&](std::string& out, std::size_t col) {
      int c = static_cast<int>(col);
      if (PQgetisnull(res, r, c)) {
        out += "null";
        return;
      }
      append_cell(out, kinds_[col],
                  std::string_view(PQgetvalue(res, r, c), static_cast<std::size_t>(PQgetlength(res, r, c))));
    });
  }
}

}  // namespace tw::postgres
