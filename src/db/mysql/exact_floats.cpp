// Exact FLOAT cells on MariaDB; see exact_floats.hpp.
#include "db/mysql/exact_floats.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <vector>

#include "db/common/digits.hpp"
#include "db/mysql/decode.hpp"
#include "db/sql_text.hpp"
#include "json/value.hpp"

namespace tw::mysql {
namespace {

using db::append_fraction;
using db::append_padded;

// Room for any cell this file writes itself: a DOUBLE with 30 decimals of
// the largest double has 309 + 31 characters and a sign.
constexpr std::size_t kNumberRoom = 400;

// The first string buffer of a column; a longer cell grows it.
constexpr unsigned long kFirstBuffer = 64;

// Shortest digits `sci` ("d.ddde±x", as std::to_chars writes in scientific
// notation) in the server's notation.
void append_scientific_as_server(std::string& out, std::string_view sci) {
  std::size_t at = 0;
  if (sci[0] == '-') {
    out += '-';
    at = 1;
  }
  std::size_t e = sci.find('e', at);
  // At most 17 significant digits: a DOUBLE's shortest text.
  char digit_buf[32];
  std::size_t count = 0;
  for (std::size_t i = at; i < e && count < sizeof digit_buf; ++i) {
    if (sci[i] != '.') digit_buf[count++] = sci[i];
  }
  const std::string_view digits(digit_buf, count);
  int exp = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  const int n = static_cast<int>(digits.size());
  // Plain for an exponent from -15 to 14, and for a larger one whose point
  // still falls among the digits (17 of them, exponent 15:
  // "1551820250741969.8").
  if (exp >= -15 && (exp <= 14 || exp + 1 < n)) {
    if (exp < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    } else if (n <= exp + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exp + 1 - n), '0');
    } else {
      const auto whole = static_cast<std::size_t>(exp) + 1;  // digits before the point
      out.append(digits, 0, whole);
      out += '.';
      out.append(digits, whole);
    }
    return;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  out += std::to_string(exp);
}

template <typename T>
void append_as_server(std::string& out, T v) {
  if (v == 0) {
    out += '0';
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  append_scientific_as_server(out, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// A scaled FLOAT or DOUBLE as the server writes it: `decimals` digits of
// the value's exact decimal expansion, rounded ("5.00"); zero unsigned.
void append_fixed(std::string& out, double v, unsigned decimals) {
  if (v == 0) v = 0;  // the server writes no sign on a zero
  char buf[kNumberRoom];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, static_cast<int>(decimals));
  if (r.ec == std::errc()) out.append(buf, r.ptr);
}

bool ascii_word_is(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = text[at + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  std::size_t end = at + word.size();
  if (end == text.size()) return true;
  const char next = text[end];
  return !(std::isalnum(static_cast<unsigned char>(next)) || next == '_' || next == '$' ||
           static_cast<unsigned char>(next) >= 0x80);
}

// How one result column is fetched and written. An integer or a date and
// time is fetched as its value and written here as the server's text
// protocol writes it: the library's own text of them goes through printf,
// which cost about a fifth of a large read.
enum class Fetch { Text, Float, Double, Integer, Date, DateTime, Time };

// The most fractional digits a date and time has.
constexpr unsigned kMaxTimeDecimals = 6;

Fetch fetch_of(const MYSQL_FIELD& f) {
  switch (f.type) {
    case MYSQL_TYPE_FLOAT:
      return Fetch::Float;
    case MYSQL_TYPE_DOUBLE:
      // The library writes a DOUBLE in a notation of its own; the server's
      // is written here.
      return Fetch::Double;
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return Fetch::Integer;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      return Fetch::Date;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
      if (f.decimals <= kMaxTimeDecimals) return Fetch::DateTime;
      return Fetch::Text;
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2:
      if (f.decimals <= kMaxTimeDecimals) return Fetch::Time;
      return Fetch::Text;
    default:
      return Fetch::Text;
  }
}

void append_date(std::string& out, const MYSQL_TIME& t) {
  append_padded(out, t.year, 4);
  out += '-';
  append_padded(out, t.month, 2);
  out += '-';
  append_padded(out, t.day, 2);
}

// ":MM:SS" and the fraction in the column's count of digits, as the
// server writes a time of day ("13:45:00.500000" for DATETIME(6)).
void append_minutes_on(std::string& out, const MYSQL_TIME& t, unsigned decimals) {
  out += ':';
  append_padded(out, t.minute, 2);
  out += ':';
  append_padded(out, t.second, 2);
  append_fraction(out, t.second_part % 1000000, static_cast<int>(kMaxTimeDecimals), static_cast<int>(decimals));
}

// A FLOAT or DOUBLE fetched as its value, written as the text protocol's
// cell: `decimals` digits for a scaled one, the server's shortest text
// otherwise.
void append_floating(std::string& out, Fetch fetch, float f, double d, unsigned decimals) {
  const double v = fetch == Fetch::Float ? static_cast<double>(f) : d;
  if (decimals < kNotFixedDecimals)
    append_fixed(out, v, decimals);
  else if (fetch == Fetch::Float)
    append_server_float(out, f);
  else
    append_server_double(out, v);
}

// A value fetched as its value, written as the text protocol's cell.
void append_fetched(std::string& out, Fetch fetch, const MYSQL_TIME& t, unsigned long long integer, bool is_unsigned,
                    unsigned decimals) {
  switch (fetch) {
    case Fetch::Integer:
      if (is_unsigned)
        json::append_u64(out, integer);
      else
        json::append_i64(out, static_cast<std::int64_t>(integer));
      return;
    case Fetch::Date:
      append_date(out, t);
      return;
    case Fetch::DateTime:
      append_date(out, t);
      out += ' ';
      append_padded(out, t.hour, 2);
      append_minutes_on(out, t, decimals);
      return;
    case Fetch::Time:
      // A time is a span, up to 838 hours either way.
      if (t.neg) out += '-';
      append_padded(out, static_cast<unsigned long>(t.day) * 24 + t.hour, 2);
      append_minutes_on(out, t, decimals);
      return;
    default:
      return;
  }
}

}  // namespace

void append_server_double(std::string& out, double v) { append_as_server(out, v); }
void append_server_float(std::string& out, float v) { append_as_server(out, v); }

bool begins_with_select(std::string_view query) {
  std::size_t at = sql::skip_space_and_comments(query, 0);
  if (at >= query.size()) return false;
  return ascii_word_is(query, at, "SELECT") || ascii_word_is(query, at, "WITH");
}

bool is_unscaled_float(const MYSQL_FIELD& f) { return f.type == MYSQL_TYPE_FLOAT && f.decimals >= kNotFixedDecimals; }

StatementHandle prepare_for_exact_floats(Connection& conn, std::string_view query) {
  StatementHandle st(mysql_stmt_init(conn.handle()), &mysql_stmt_close);
  if (!st) return {nullptr, &mysql_stmt_close};
  if (mysql_stmt_prepare(st.get(), query.data(), static_cast<unsigned long>(query.size())) != 0 ||
      mysql_stmt_param_count(st.get()) != 0) {
    return {nullptr, &mysql_stmt_close};
  }
  MYSQL_RES* meta = mysql_stmt_result_metadata(st.get());
  if (!meta) return {nullptr, &mysql_stmt_close};
  bool wanted = false;
  unsigned n = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  // A DOUBLE comes as its 8 bytes: the server's own text of each value
  // (its dtoa) is about half of what it spends on a large result.
  for (unsigned i = 0; i < n && !wanted; ++i)
    wanted = is_unscaled_float(fields[i]) || fields[i].type == MYSQL_TYPE_DOUBLE;
  mysql_free_result(meta);
  if (!wanted) return {nullptr, &mysql_stmt_close};
  return st;
}

void read_exact_float_rows(Connection& conn, MYSQL_STMT* st, QueryResult& into, const CancelToken& cancel,
                           std::size_t check_rows, db::RowSink* sink) {
  if (mysql_stmt_execute(st) != 0) throw conn.stmt_failure(st);
  MYSQL_RES* meta = mysql_stmt_result_metadata(st);
  if (!meta) throw conn.stmt_failure(st);
  const unsigned n = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  std::vector<ColumnMeta> metas;
  std::vector<Fetch> fetch;
  std::vector<unsigned> decimals;
  metas.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    metas.push_back(column_meta(fields[i]));
    fetch.push_back(fetch_of(fields[i]));
    decimals.push_back(fields[i].decimals);
  }
  mysql_free_result(meta);

  std::vector<MYSQL_BIND> binds(n);  // value-initialised: every field zero
  std::vector<unsigned long> lengths(n, 0);
  std::vector<my_bool> is_null(n, 0), error(n, 0);
  std::vector<std::string> buffers(n);
  std::vector<float> floats(n, 0);
  std::vector<double> doubles(n, 0);
  std::vector<unsigned long long> integers(n, 0);
  std::vector<MYSQL_TIME> times(n, MYSQL_TIME{});
  std::vector<bool> unsigned_columns(n, false);
  for (unsigned i = 0; i < n; ++i) {
    MYSQL_BIND& b = binds[i];
    b.length = &lengths[i];
    b.is_null = &is_null[i];
    b.error = &error[i];
    switch (fetch[i]) {
      case Fetch::Float:
        b.buffer_type = MYSQL_TYPE_FLOAT;
        b.buffer = &floats[i];
        break;
      case Fetch::Double:
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &doubles[i];
        break;
      case Fetch::Integer:
        unsigned_columns[i] = (metas[i].flags & UNSIGNED_FLAG) != 0;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &integers[i];
        b.is_unsigned = unsigned_columns[i] ? 1 : 0;
        break;
      case Fetch::Date:
      case Fetch::DateTime:
      case Fetch::Time:
        b.buffer_type = fetch[i] == Fetch::Date   ? MYSQL_TYPE_DATE
                        : fetch[i] == Fetch::Time ? MYSQL_TYPE_TIME
                                                  : MYSQL_TYPE_DATETIME;
        b.buffer = &times[i];
        break;
      case Fetch::Text:
        buffers[i].resize(kFirstBuffer);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = buffers[i].data();
        b.buffer_length = kFirstBuffer;
        break;
    }
  }
  if (n && mysql_stmt_bind_result(st, binds.data()) != 0) throw conn.stmt_failure(st);

  RowsBuilder writer(std::move(metas), sink);
  std::vector<const char*> cells(n, nullptr);
  std::vector<unsigned long> sizes(n, 0);
  std::vector<std::string> numbers(n);
  for (;;) {
    const int rc = mysql_stmt_fetch(st);
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) throw conn.stmt_failure(st);
    bool rebind = false;
    for (unsigned i = 0; i < n; ++i) {
      if (is_null[i]) {
        cells[i] = nullptr;
        continue;
      }
      switch (fetch[i]) {
        case Fetch::Float:
        case Fetch::Double:
        case Fetch::Integer:
        case Fetch::Date:
        case Fetch::DateTime:
        case Fetch::Time: {
          std::string& text = numbers[i];
          text.clear();
          if (fetch[i] == Fetch::Float || fetch[i] == Fetch::Double)
            append_floating(text, fetch[i], floats[i], doubles[i], decimals[i]);
          else
            append_fetched(text, fetch[i], times[i], integers[i], unsigned_columns[i], decimals[i]);
          cells[i] = text.data();
          sizes[i] = text.size();
          break;
        }
        case Fetch::Text: {
          if (lengths[i] > binds[i].buffer_length) {
            // Longer than the buffer: the buffer grows and the cell is
            // fetched again whole.
            buffers[i].resize(std::max<std::size_t>(lengths[i], 2 * buffers[i].size()));
            binds[i].buffer = buffers[i].data();
            binds[i].buffer_length = static_cast<unsigned long>(buffers[i].size());
            if (mysql_stmt_fetch_column(st, &binds[i], i, 0) != 0) throw conn.stmt_failure(st);
            rebind = true;
          }
          cells[i] = buffers[i].data();
          sizes[i] = lengths[i];
          break;
        }
      }
    }
    writer.add_row(cells.data(), sizes.data());
    if (rebind && mysql_stmt_bind_result(st, binds.data()) != 0) throw conn.stmt_failure(st);
    if (writer.row_count() % check_rows == 0 && cancel.cancelled()) break;
  }
  // Cut short by a cancel: the rows not fetched are read off when the
  // statement closes.
  if (cancel.cancelled()) throw DbError(std::string(kit::kCancelled));
  writer.finish(into);
}

}  // namespace tw::mysql
