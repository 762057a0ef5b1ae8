// SQL Server cell decoding; see decode.hpp.
#include "db/sqlserver/decode.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/text.hpp"
#include "db/common/digits.hpp"
#include "db/common/float_cell.hpp"
#include "db/sql_text.hpp"
#include "json/json.hpp"

namespace tw::sqlserver {
namespace {

using db::append_fraction;
using db::append_padded;
using db::append_two;

constexpr int kSybMsXml = 241;
constexpr int kSybUnique = 36;
constexpr int kSybVariant = 98;
constexpr std::uint64_t kUnitsPerSecond = 10000000;

// db-lib hands over UTF-8; only a broken byte sequence needs the copy
// that replaces it.
template <class Out>
void append_text(Out& out, std::string_view s) {
  if (is_valid_utf8(s)) {
    db::put_text(out, s);
  } else {
    db::put_text_copy(out, sql::lossy_utf8(s));
  }
}

// The digits of SQL Server's datetime: its 1/300 s ticks rounded to the
// millisecond as the server shows them (1 tick .003, 2 ticks .007).
std::uint64_t datetime_units(std::uint32_t ticks) {
  const std::uint64_t seconds = ticks / 300;
  const std::uint64_t ms = (ticks % 300 * 10 + 1) / 3;
  return seconds * kUnitsPerSecond + ms * 10000;
}

}  // namespace

void append_date_time(std::string& out, std::int64_t days, std::uint64_t units, int digits, bool with_date,
                      bool with_time) {
  using namespace std::chrono;
  if (with_date) {
    const year_month_day ymd{sys_days{year{1900} / January / 1} + std::chrono::days{days}};
    append_padded(out, static_cast<std::uint64_t>(static_cast<int>(ymd.year())), 4);
    out += '-';
    append_two(out, static_cast<unsigned>(ymd.month()));
    out += '-';
    append_two(out, static_cast<unsigned>(ymd.day()));
    if (with_time) out += ' ';
  }
  if (!with_time) return;
  const std::uint64_t secs = units / kUnitsPerSecond;
  append_two(out, static_cast<unsigned>(secs / 3600));
  out += ':';
  append_two(out, static_cast<unsigned>(secs / 60 % 60));
  out += ':';
  append_two(out, static_cast<unsigned>(secs % 60));
  append_fraction(out, units % kUnitsPerSecond, 7, digits);
}

void append_money(std::string& out, std::int64_t units) {
  const bool negative = units < 0;
  // The magnitude of INT64_MIN does not fit a signed 64-bit value.
  const std::uint64_t mag = negative ? ~static_cast<std::uint64_t>(units) + 1 : static_cast<std::uint64_t>(units);
  append_decimal(out, mag, 4, negative);
}

void append_decimal(std::string& out, unsigned __int128 mag, int scale, bool negative) {
  char b[48];
  char* end = b + sizeof b;
  char* p = end;
  int written = 0;
  auto digit = [&](unsigned d) {
    *--p = static_cast<char>('0' + d);
    if (++written == scale) *--p = '.';
  };
  // 128-bit division is slow: the digits above 64 bits first, in blocks of
  // 19, then the rest in 64-bit arithmetic.
  constexpr std::uint64_t kBlock = 10000000000000000000ull;  // 10^19
  while (mag > UINT64_MAX) {
    std::uint64_t low = static_cast<std::uint64_t>(mag % kBlock);
    mag /= kBlock;
    for (int i = 0; i < 19; ++i, low /= 10) digit(static_cast<unsigned>(low % 10));
  }
  auto rest = static_cast<std::uint64_t>(mag);
  do {
    digit(static_cast<unsigned>(rest % 10));
    rest /= 10;
  } while (rest != 0 || written < scale);
  if (scale > 0 && *p == '.') *--p = '0';
  if (negative) *--p = '-';
  out.append(p, static_cast<std::size_t>(end - p));
}

std::string type_name(int token, int size) {
  switch (token) {
    case 0x1F:
      return "Null";
    case 0x32:
      return "Bit";
    case 0x30:
      return "Int1";
    case 0x34:
      return "Int2";
    case 0x38:
      return "Int4";
    case 0x7F:
      return "Int8";
    case 0x3A:
      return "Datetime4";
    case 0x3B:
      return "Float4";
    case 0x3E:
      return "Float8";
    case 0x3C:
      return "Money";
    case 0x3D:
      return "Datetime";
    case 0x7A:
      return "Money4";
    case 0x24:
      return "Guid";
    case 0x26:
      switch (size) {
        case 1:
          return "Int1";
        case 2:
          return "Int2";
        case 4:
          return "Int4";
        case 8:
          return "Int8";
        default:
          return "Intn";
      }
    case 0x68:
      return "Bitn";
    case 0x6A:
      return "Decimaln";
    case 0x6C:
      return "Numericn";
    case 0x6D:
      return size == 4 ? "Float4" : size == 8 ? "Float8" : "Floatn";
    case 0x6E:
      return "Money";
    case 0x6F:
      return "Datetimen";
    case 0x28:
      return "Daten";
    case 0x29:
      return "Timen";
    case 0x2A:
      return "Datetime2";
    case 0x2B:
      return "DatetimeOffsetn";
    case 0xA5:
      return "BigVarBin";
    case 0xA7:
      return "BigVarChar";
    case 0xAD:
      return "BigBinary";
    case 0xAF:
      return "BigChar";
    case 0xE7:
      return "NVarchar";
    case 0xEF:
      return "NChar";
    case 0xF1:
      return "Xml";
    case 0xF0:
      return "Udt";
    case 0x23:
      return "Text";
    case 0x22:
      return "Image";
    case 0x63:
      return "NText";
    case 0x62:
      return "SSVariant";
    default:
      return "Unknown";
  }
}

namespace {

// Integers, bits, floats, money and exact decimals. False for a value that
// is not one of them, or a decimal of a precision db-lib does not give.
template <class Out>
bool append_number_cell(Out& out, const BYTE* p, DBINT len, int type) {
  switch (type) {
    case SYBINT1:
      db::put_i64(out, *reinterpret_cast<const std::uint8_t*>(p));
      return true;
    case SYBINT2: {
      std::int16_t v;
      std::memcpy(&v, p, sizeof v);
      db::put_i64(out, v);
      return true;
    }
    case SYBINT4: {
      std::int32_t v;
      std::memcpy(&v, p, sizeof v);
      db::put_i64(out, v);
      return true;
    }
    case SYBINT8: {
      std::int64_t v;
      std::memcpy(&v, p, sizeof v);
      db::put_i64(out, v);
      return true;
    }
    case SYBBIT:
      db::put_boolean(out, *p != 0);
      return true;
    case SYBREAL: {
      float f;
      std::memcpy(&f, p, sizeof f);
      // The shortest digits that read back as this 32-bit value, as a double.
      char b[32];
      auto r = std::to_chars(b, b + sizeof b, f);
      double d = f;
      if (std::isfinite(f)) std::from_chars(b, r.ptr, d);
      db::append_float_cell(out, d);
      return true;
    }
    case SYBFLT8: {
      double d;
      std::memcpy(&d, p, sizeof d);
      db::append_float_cell(out, d);
      return true;
    }
    case SYBMONEY: {
      DBMONEY m;
      std::memcpy(&m, p, sizeof m);
      const auto units = static_cast<std::int64_t>(
          (static_cast<std::uint64_t>(static_cast<std::uint32_t>(m.mnyhigh)) << 32) | m.mnylow);
      append_money(db::open_plain_text(out), units);
      db::close_plain_text(out);
      return true;
    }
    case SYBMONEY4: {
      DBMONEY4 m;
      std::memcpy(&m, p, sizeof m);
      append_money(db::open_plain_text(out), m.mny4);
      db::close_plain_text(out);
      return true;
    }
    case SYBDECIMAL:
    case SYBNUMERIC: {
      DBNUMERIC n{};
      std::memcpy(&n, p, std::min(sizeof n, static_cast<std::size_t>(len > 0 ? len : sizeof n)));
      // db-lib's form: the sign (1 negative), then the magnitude big-endian
      // in as many bytes as the precision needs.
      static constexpr int kBytes[39] = {1,  2,  2,  3,  3,  4,  4,  4,  5,  5,  6,  6,  6,  7,  7,  8,  8,  9,  9, 9,
                                         10, 10, 11, 11, 11, 12, 12, 13, 13, 14, 14, 14, 15, 15, 16, 16, 16, 17, 17};
      if (n.precision < 1 || n.precision > 38 || n.scale > n.precision) return false;
      unsigned __int128 mag = 0;
      for (int i = 1; i < kBytes[n.precision]; ++i) mag = mag << 8 | n.array[i];
      append_decimal(db::open_plain_text(out), mag, n.scale, n.array[0] != 0 && mag != 0);
      db::close_plain_text(out);
      return true;
    }
    default:
      return false;
  }
}

// Dates and times, each as the server shows it.
template <class Out>
void append_time_cell(Out& out, const BYTE* p, int type) {
  switch (type) {
    case SYBDATETIME: {
      DBDATETIME d;
      std::memcpy(&d, p, sizeof d);
      append_date_time(db::open_plain_text(out), d.dtdays, datetime_units(static_cast<std::uint32_t>(d.dttime)), 3);
      db::close_plain_text(out);
      return;
    }
    case SYBDATETIME4: {
      DBDATETIME4 d;
      std::memcpy(&d, p, sizeof d);
      append_date_time(db::open_plain_text(out), d.days, static_cast<std::uint64_t>(d.minutes) * 60 * kUnitsPerSecond,
                       0);
      db::close_plain_text(out);
      return;
    }
    case SYBMSDATE:
    case SYBMSTIME:
    case SYBMSDATETIME2:
    case SYBMSDATETIMEOFFSET: {
      DBDATETIMEALL d;
      std::memcpy(&d, p, sizeof d);
      std::int64_t days = d.date;
      auto units = static_cast<std::int64_t>(d.time);
      const bool offset = type == SYBMSDATETIMEOFFSET;
      if (offset) {
        // Shown in the value's own zone, as the server shows it.
        constexpr std::int64_t kPerDay = 864000000000;
        units += static_cast<std::int64_t>(d.offset) * 60 * static_cast<std::int64_t>(kUnitsPerSecond);
        while (units < 0) units += kPerDay, --days;
        while (units >= kPerDay) units -= kPerDay, ++days;
      }
      std::string& text = db::open_plain_text(out);
      append_date_time(text, days, static_cast<std::uint64_t>(units), type == SYBMSDATE ? 0 : d.time_prec,
                       type != SYBMSTIME, type != SYBMSDATE);
      if (offset) {
        int off = d.offset;
        text += off < 0 ? " -" : " +";
        off = off < 0 ? -off : off;
        append_two(text, static_cast<unsigned>(off / 60));
        text += ':';
        append_two(text, static_cast<unsigned>(off % 60));
      }
      db::close_plain_text(out);
      return;
    }
    default:
      return;
  }
}

// A uniqueidentifier's 16 bytes as its text.
template <class Out>
void append_guid_cell(Out& out, const BYTE* p) {
  // Data1, Data2 and Data3 in the machine's order, then eight bytes.
  std::uint32_t d1;
  std::uint16_t d2, d3;
  std::memcpy(&d1, p, 4);
  std::memcpy(&d2, p + 4, 2);
  std::memcpy(&d3, p + 6, 2);
  char b[40];
  int n = std::snprintf(b, sizeof b, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", d1, d2, d3, p[8], p[9], p[10],
                        p[11], p[12], p[13], p[14], p[15]);
  db::open_plain_text(out).append(b, static_cast<std::size_t>(n));
  db::close_plain_text(out);
}

// A value of a type the readers above do not read, as db-lib's own text of
// it; false (with `error` said, and said in the cell) for one it cannot
// convert.
template <class Out>
bool append_converted_cell(Out& out, DBPROCESS* dbproc, const BYTE* p, DBINT len, int type, std::string& error) {
  // db-lib hands over a sql_variant's bytes without its base type, so they
  // cannot be read as any one type; a column of another type (none comes
  // from SQL Server today) as db-lib's own text of it. A value db-lib cannot
  // convert is never passed to dbconvert, whose error would fail the batch.
  if (type == kSybVariant) {
    error = "db-lib hands over sql_variant values without their type; CAST the column to the type it holds";
    append_text(out, "[Decode Error: " + error + "]");
    return false;
  }
  if (!dbwillconvert(type, SYBCHAR)) {
    error = "db-lib cannot convert a value of type " + std::to_string(type) + " to text";
    append_text(out, "[Decode Error: " + error + "]");
    return false;
  }
  std::string converted(static_cast<std::size_t>(len) * 4 + 80, '\0');
  DBINT n = dbconvert(dbproc, type, p, len, SYBCHAR, reinterpret_cast<BYTE*>(converted.data()),
                      static_cast<DBINT>(converted.size()));
  if (n < 0) {
    error = "db-lib cannot convert a value of type " + std::to_string(type) + " to text";
    append_text(out, "[Decode Error: " + error + "]");
    return false;
  }
  converted.resize(static_cast<std::size_t>(n));
  while (!converted.empty() && converted.back() == '\0') converted.pop_back();
  append_text(out, converted);
  return true;
}

}  // namespace

template <class Out>
bool append_cell(Out& out, DBPROCESS* dbproc, int column, int type, std::string& error) {
  const BYTE* p = dbdata(dbproc, column);
  const DBINT len = dbdatlen(dbproc, column);
  if (!p) {
    db::put_null(out);
    return true;
  }
  switch (type) {
    case SYBINT1:
    case SYBINT2:
    case SYBINT4:
    case SYBINT8:
    case SYBBIT:
    case SYBREAL:
    case SYBFLT8:
    case SYBMONEY:
    case SYBMONEY4:
    case SYBDECIMAL:
    case SYBNUMERIC:
      if (append_number_cell(out, p, len, type)) return true;
      break;
    case SYBDATETIME:
    case SYBDATETIME4:
    case SYBMSDATE:
    case SYBMSTIME:
    case SYBMSDATETIME2:
    case SYBMSDATETIMEOFFSET:
      append_time_cell(out, p, type);
      return true;
    case kSybUnique:
      if (len != 16) break;
      append_guid_cell(out, p);
      return true;
    case SYBBINARY:
    case SYBVARBINARY:
    case SYBIMAGE:
      db::put_bytes(out, std::span<const unsigned char>(p, static_cast<std::size_t>(len)));
      return true;
    case SYBCHAR:
    case SYBVARCHAR:
    case SYBTEXT:
    case SYBNTEXT:
    case SYBNVARCHAR:
    case kSybMsXml:
      append_text(out, std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len)));
      return true;
    default:
      break;
  }
  return append_converted_cell(out, dbproc, p, len, type, error);
}

template bool append_cell(std::string& out, DBPROCESS* dbproc, int column, int type, std::string& error);
template bool append_cell(db::CellOut& out, DBPROCESS* dbproc, int column, int type, std::string& error);

}  // namespace tw::sqlserver
