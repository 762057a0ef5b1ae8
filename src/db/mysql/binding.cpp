// The binding rule of MySQL values; see binding.hpp.
#include "db/mysql/binding.hpp"

#include <charconv>

#include "db/common/digits.hpp"
#include "db/common/number_text.hpp"
#include "db/driver.hpp"
#include "db/sql_text.hpp"

namespace tw::mysql {
namespace {

using db::append_two;

bool bnd_is_digit(char c) { return c >= '0' && c <= '9'; }

// An empty text is refused, so `bnd_number` does not read missing digits as 0.
bool bnd_all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!bnd_is_digit(c)) return false;
  }
  return true;
}

// Checks nothing itself: callers first pass the text through `bnd_all_digits` and give at most
// four digits, so `v` cannot overflow.
int bnd_number(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// Only `a` is lowered, so `b` must already be in lower case.
bool ascii_iequals(std::string_view a, std::string_view b) { return sql::ascii_lower(a) == b; }

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// algorithm), and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day at its end; January and February
  // belong to the year before.
  y -= m <= 2;
  // Integer division rounds toward zero, so a negative year is first moved down by 399 to round
  // down: year -1 gives -400 / 400 = era -1.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // The -3 wraps as an unsigned number and the sum wraps back, so March counts as month 0 and
  // January as 10. For 1970-01-01 this gives day 306 of the year that began in March 1969.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // `mp` counts from March: 0 to 9 are March to December, 10 and 11 are January and February.
  // Those two fall in the next calendar year, hence the 1 added to `y` below.
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// The offset of a zone suffix in minutes east of UTC.
std::optional<int> offset_minutes(std::string_view z) {
  if (z == "Z" || z == "z") return 0;
  // An empty zone is refused here too, so a date without a zone is never taken for UTC. "+05:30"
  // and "+0530" both give 330, and "-08" gives -480.
  if (z.size() < 3 || (z[0] != '+' && z[0] != '-')) return std::nullopt;
  int sign = z[0] == '-' ? -1 : 1;
  z.remove_prefix(1);
  std::string_view hh = z.substr(0, 2), mm;
  z.remove_prefix(2);
  if (!z.empty() && z[0] == ':') z.remove_prefix(1);
  mm = z;
  if (!bnd_all_digits(hh) || (!mm.empty() && (mm.size() != 2 || !bnd_all_digits(mm)))) return std::nullopt;
  int h = bnd_number(hh), m = mm.empty() ? 0 : bnd_number(mm);
  if (h > 23 || m > 59) return std::nullopt;
  return sign * (h * 60 + m);
}

}  // namespace

ColumnKind column_kind(std::string_view data_type, std::string_view column_type) {
  std::string t = sql::ascii_lower(data_type);
  if (t == "binary" || t == "varbinary" || t == "tinyblob" || t == "blob" || t == "mediumblob" || t == "longblob")
    return ColumnKind::Bytes;
  // A spatial value is read as its bytes (SRID and WKB), so it takes them back.
  if (t == "geometry" || t == "point" || t == "linestring" || t == "polygon" || t == "multipoint" ||
      t == "multilinestring" || t == "multipolygon" || t == "geometrycollection")
    return ColumnKind::Bytes;
  if (t == "bit") return ColumnKind::Bit;
  if (t == "decimal" || t == "numeric") return ColumnKind::Decimal;
  if (t == "timestamp") return ColumnKind::Timestamp;
  if (t == "year") return ColumnKind::Year;
  // The display width is only in `column_type`. Matching the start lets "tinyint(1) unsigned"
  // count as a boolean, while "tinyint(4)" stays plain.
  if (t == "tinyint" && sql::ascii_lower(column_type).rfind("tinyint(1)", 0) == 0) return ColumnKind::Boolean;
  return ColumnKind::Plain;
}

// White space at the ends is ignored for the test only; `bind_text` still sends the text as it was
// given.
bool is_decimal_text(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return db::is_decimal_number(s);
}

std::optional<std::string> utc_datetime_text(std::string_view s) {
  // YYYY-MM-DD?HH:MM:SS, then an optional fraction, then the zone.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != ' ' && s[10] != 'T') || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  std::string_view y = s.substr(0, 4), mo = s.substr(5, 2), d = s.substr(8, 2), h = s.substr(11, 2),
                   mi = s.substr(14, 2), se = s.substr(17, 2);
  for (auto part : {y, mo, d, h, mi, se}) {
    if (!bnd_all_digits(part)) return std::nullopt;
  }
  std::string_view rest = s.substr(19), fraction;
  if (!rest.empty() && rest[0] == '.') {
    std::size_t k = 1;
    while (k < rest.size() && bnd_is_digit(rest[k])) ++k;
    if (k == 1) return std::nullopt;
    // The fraction keeps its point and is copied unchanged to the result: zone offsets are whole
    // minutes, so seconds and fraction never move.
    fraction = rest.substr(0, k);
    rest.remove_prefix(k);
  }
  auto offset = offset_minutes(rest);
  if (!offset) return std::nullopt;
  unsigned month = static_cast<unsigned>(bnd_number(mo)), day = static_cast<unsigned>(bnd_number(d));
  int hour = bnd_number(h), minute = bnd_number(mi), second = bnd_number(se);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // East of UTC is ahead, so the offset is subtracted. 2024-01-01 02:00 at +05:30 is 120 - 330 =
  // -210 minutes from that midnight, which is 20:30 on 2023-12-31.
  std::int64_t minutes = days_from_civil(bnd_number(y), month, day) * 1440 + hour * 60 + minute - *offset;
  // Rounds down before 1970 as well, so that `in_day` stays within 0 to 1439: minute -1 gives day
  // -1 and `in_day` 1439, which is 23:59.
  std::int64_t days = minutes >= 0 ? minutes / 1440 : -((-minutes + 1439) / 1440);
  std::int64_t in_day = minutes - days * 1440;
  std::int64_t year = 0;
  civil_from_days(days, year, month, day);
  // The shift can leave the four-digit years: 9999-12-31 23:30 at -01:00 falls in year 10000,
  // which the two `append_two` calls for the year could not write.
  if (year < 0 || year > 9999) return std::nullopt;
  std::string out;
  out.reserve(26);
  append_two(out, static_cast<unsigned>(year / 100));
  append_two(out, static_cast<unsigned>(year % 100));
  out += '-';
  append_two(out, month);
  out += '-';
  append_two(out, day);
  out += ' ';
  append_two(out, static_cast<unsigned>(in_day / 60));
  out += ':';
  append_two(out, static_cast<unsigned>(in_day % 60));
  out += ':';
  append_two(out, static_cast<unsigned>(second));
  out.append(fraction);
  return out;
}

std::optional<std::string> bit_bytes(std::string_view digits) {
  if (!bnd_all_digits(digits)) return std::nullopt;
  std::uint64_t v = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // A number above 64 bits fails here instead of being cut short.
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
  std::string out;
  // The body runs before the test, so 0 still gives one zero byte. Each byte goes in at the front,
  // highest first: 258 becomes 01 02.
  do {
    out.insert(out.begin(), static_cast<char>(v & 0xff));
    v >>= 8;
  } while (v != 0);
  return out;
}

namespace {

// The zero year as the server reads it from a text: the text "0" is the
// year 2000 to it, while the grid shows the zero year as the number 0.
constexpr std::string_view kZeroYear = "0000";

// How the text `s` binds for the column `column` of `kind`.
BoundCell bind_text(std::string_view s, ColumnKind kind, std::string_view column) {
  // A case either returns a converted value or breaks out to the end, where the text binds as it
  // stands. Only a decimal column throws on text it cannot use.
  BoundCell b;
  b.kind = BoundCell::Text;
  switch (kind) {
    case ColumnKind::Bytes:
      if (auto bytes = sql::parse_hex_literal(s)) {
        b.kind = BoundCell::Bytes;
        b.made.assign(bytes->begin(), bytes->end());
        return b;
      }
      break;
    case ColumnKind::Bit:
      if (auto bytes = bit_bytes(s)) {
        b.kind = BoundCell::Bytes;
        b.made = std::move(*bytes);
        return b;
      }
      break;
    case ColumnKind::Boolean:
      if (ascii_iequals(s, "true") || ascii_iequals(s, "false")) {
        b.kind = BoundCell::Integer;
        b.integer = ascii_iequals(s, "true") ? 1 : 0;
        return b;
      }
      break;
    case ColumnKind::Decimal:
      if (!is_decimal_text(s)) {
        throw DbError("Column `" + std::string(column) + "` holds decimal numbers: \"" + std::string(s) +
                      "\" is not a number");
      }
      break;
    case ColumnKind::Timestamp:
      if (auto utc = utc_datetime_text(s)) {
        b.made = std::move(*utc);
        return b;
      }
      break;
    case ColumnKind::Year:
      // Only the exact text "0" is replaced; "2000" or "00" goes to the server as written.
      if (s == "0") {
        b.made = kZeroYear;
        return b;
      }
      break;
    case ColumnKind::Plain:
      break;
  }
  // `by_ref` marks that the text is in `ref`; the returns above leave their result in `made` or
  // `integer`.
  b.by_ref = true;
  b.ref = s;
  return b;
}

}  // namespace

BoundCell bind_cell(const json::Value& v, ColumnKind kind, std::string_view column) {
  BoundCell b;
  // A cell left at its defaults stands for NULL, as in the other overload.
  if (v.is_null()) return b;
  // Decided before `kind` is looked at, so true binds as 1 in a decimal or plain column too.
  if (v.is_boolean()) {
    b.kind = BoundCell::Integer;
    b.integer = v.get<bool>() ? 1 : 0;
    return b;
  }
  // `get_ref` passes on the string inside `v`. A copy made here would be gone after this
  // statement, while the cell may still refer to it through `ref`.
  if (v.is_string()) return bind_text(v.get_ref<const std::string&>(), kind, column);
  b.kind = BoundCell::Text;
  b.made = json::write_compact(v);
  if (kind == ColumnKind::Year && b.made == "0") b.made = kZeroYear;
  // A negative integer is not all digits, so `bit_bytes` refuses it and it stays bound as text.
  if (kind == ColumnKind::Bit && v.is_number_integer()) {
    if (auto bytes = bit_bytes(b.made)) {
      b.kind = BoundCell::Bytes;
      b.made = std::move(*bytes);
    }
  }
  return b;
}

BoundCell bind_cell(const db::CellView& v, ColumnKind kind, std::string_view column) {
  switch (v.kind) {
    case db::CellKind::Text:
      return bind_text(v.text, kind, column);
    case db::CellKind::Value:
      return bind_cell(*v.value, kind, column);
    case db::CellKind::Null:
      break;
  }
  return {};
}

}  // namespace tw::mysql
