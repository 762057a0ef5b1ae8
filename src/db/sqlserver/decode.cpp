// SQL Server cell decoding; see decode.hpp.
#include "db/sqlserver/decode.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/text.hpp"
#include "db/sql_text.hpp"
#include "json/json.hpp"

namespace tw::sqlserver {
namespace {

// db-lib's in-memory form of date, time, datetime2 and datetimeoffset
// values (FreeTDS's TDS_DATETIMEALL): the time in 100 ns units, the days
// since 1900-01-01, and the offset in minutes (the time is UTC when an
// offset is present, as on the wire).
struct DateTimeAll {
  std::uint64_t time;
  std::int32_t date;
  std::int16_t offset;
  std::uint16_t bits;  // time_prec:3, reserved:10, has_time, has_date, has_offset
};

constexpr int kSybMsXml = 241;
constexpr int kSybUnique = 36;

std::string two(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

}  // namespace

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

std::string date_time_text(std::int64_t days, std::int64_t nanos, bool with_date, bool with_time) {
  using namespace std::chrono;
  std::string out;
  if (with_date) {
    year_month_day ymd{sys_days{year{1900} / January / 1} + std::chrono::days{days}};
    char b[32];
    std::snprintf(b, sizeof b, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    out = b;
  }
  if (!with_time) return out;
  if (with_date) out += ' ';
  std::int64_t secs = nanos / 1000000000;
  std::int64_t frac = nanos % 1000000000;
  out += two(static_cast<int>(secs / 3600)) + ":" + two(static_cast<int>(secs / 60 % 60)) + ":" +
         two(static_cast<int>(secs % 60));
  if (frac) {
    char b[16];
    if (frac % 1000000 == 0) {
      std::snprintf(b, sizeof b, ".%03lld", static_cast<long long>(frac / 1000000));
    } else if (frac % 1000 == 0) {
      std::snprintf(b, sizeof b, ".%06lld", static_cast<long long>(frac / 1000));
    } else {
      std::snprintf(b, sizeof b, ".%09lld", static_cast<long long>(frac));
    }
    out += b;
  }
  return out;
}

bool append_cell(std::string& out, DBPROCESS* dbproc, int column, int type, std::string& error) {
  const BYTE* p = dbdata(dbproc, column);
  const DBINT len = dbdatlen(dbproc, column);
  if (!p) {
    out += "null";
    return true;
  }
  // db-lib hands over UTF-8; only a broken byte sequence needs the copy
  // that replaces it.
  auto text = [&](std::string_view s) {
    if (is_valid_utf8(s)) {
      json::append_quoted(out, s);
    } else {
      json::append_quoted(out, sql::lossy_utf8(s));
    }
  };
  switch (type) {
    case SYBINT1:
      json::append_i64(out, *reinterpret_cast<const std::uint8_t*>(p));
      return true;
    case SYBINT2: {
      std::int16_t v;
      std::memcpy(&v, p, sizeof v);
      json::append_i64(out, v);
      return true;
    }
    case SYBINT4: {
      std::int32_t v;
      std::memcpy(&v, p, sizeof v);
      json::append_i64(out, v);
      return true;
    }
    case SYBINT8: {
      std::int64_t v;
      std::memcpy(&v, p, sizeof v);
      json::append_i64(out, v);
      return true;
    }
    case SYBBIT:
      out += *p ? "true" : "false";
      return true;
    case SYBREAL: {
      float f;
      std::memcpy(&f, p, sizeof f);
      // The shortest text that reads back as this 32-bit value.
      char b[32];
      auto r = std::to_chars(b, b + sizeof b, f);
      if (!std::isfinite(f)) {
        out += "null";
      } else {
        json::append_double(out, std::strtod(std::string(b, r.ptr).c_str(), nullptr));
      }
      return true;
    }
    case SYBFLT8: {
      double d;
      std::memcpy(&d, p, sizeof d);
      json::append_double(out, d);
      return true;
    }
    case SYBMONEY: {
      DBMONEY m;
      std::memcpy(&m, p, sizeof m);
      std::int64_t units = (static_cast<std::int64_t>(m.mnyhigh) << 32) | static_cast<std::uint32_t>(m.mnylow);
      json::append_double(out, static_cast<double>(units) / 10000.0);
      return true;
    }
    case SYBMONEY4: {
      DBMONEY4 m;
      std::memcpy(&m, p, sizeof m);
      json::append_double(out, static_cast<double>(m.mny4) / 10000.0);
      return true;
    }
    case SYBDATETIME: {
      DBDATETIME d;
      std::memcpy(&d, p, sizeof d);
      std::int64_t ticks = static_cast<std::uint32_t>(d.dttime);
      std::int64_t nanos = ticks / 300 * 1000000000 + (ticks % 300) * 1000000000 / 300;
      text(date_time_text(d.dtdays, nanos));
      return true;
    }
    case SYBDATETIME4: {
      DBDATETIME4 d;
      std::memcpy(&d, p, sizeof d);
      text(date_time_text(d.days, static_cast<std::int64_t>(d.minutes) * 60 * 1000000000));
      return true;
    }
    case SYBMSDATE:
    case SYBMSTIME:
    case SYBMSDATETIME2:
    case SYBMSDATETIMEOFFSET: {
      DateTimeAll d;
      std::memcpy(&d, p, sizeof d);
      std::int64_t days = d.date;
      std::int64_t units = static_cast<std::int64_t>(d.time);
      const bool offset = type == SYBMSDATETIMEOFFSET;
      if (offset) {
        // Shown in the value's own zone, as the server shows it.
        constexpr std::int64_t kPerDay = 864000000000;
        units += static_cast<std::int64_t>(d.offset) * 60 * 10000000;
        while (units < 0) units += kPerDay, --days;
        while (units >= kPerDay) units -= kPerDay, ++days;
      }
      std::string s = date_time_text(days, units * 100, type != SYBMSTIME, type != SYBMSDATE);
      if (offset) {
        int off = d.offset;
        s += off < 0 ? " -" : " +";
        off = off < 0 ? -off : off;
        s += two(off / 60) + ":" + two(off % 60);
      }
      text(s);
      return true;
    }
    case SYBBINARY:
    case SYBVARBINARY:
    case SYBIMAGE: {
      out += "\"0x";
      sql::append_hex(out, std::span<const unsigned char>(p, static_cast<std::size_t>(len)));
      out += '"';
      return true;
    }
    case SYBCHAR:
    case SYBVARCHAR:
    case SYBTEXT:
    case SYBNTEXT:
    case SYBNVARCHAR:
    case kSybMsXml:
      text(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len)));
      return true;
    default:
      break;
  }
  // decimal, numeric, uniqueidentifier and anything else: db-lib's text
  // form (decimals keep their scale).
  char small[128];
  std::string big;
  const std::size_t need = static_cast<std::size_t>(len) * 4 + 80;
  char* dest = small;
  if (need > sizeof small) {
    big.resize(need);
    dest = big.data();
  }
  DBINT n = dbconvert(dbproc, type, p, len, SYBCHAR, reinterpret_cast<BYTE*>(dest),
                      static_cast<DBINT>(need > sizeof small ? need : sizeof small));
  if (n < 0) {
    error = "db-lib cannot convert a value of type " + std::to_string(type) + " to text";
    text("[Decode Error: " + error + "]");
    return false;
  }
  std::string_view converted(dest, static_cast<std::size_t>(n));
  while (!converted.empty() && (converted.back() == ' ' || converted.back() == '\0')) converted.remove_suffix(1);
  (void)kSybUnique;
  text(converted);
  return true;
}

}  // namespace tw::sqlserver
