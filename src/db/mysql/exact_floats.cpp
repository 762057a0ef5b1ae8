// Exact FLOAT cells on MariaDB; see exact_floats.hpp.
#include "db/mysql/exact_floats.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <vector>

#include "db/mysql/decode.hpp"
#include "db/sql_text.hpp"

namespace tw::mysql {
namespace {

// The server marks a floating-point column without a declared scale by
// this count of decimals (NOT_FIXED_DEC).
constexpr unsigned kNotFixedDecimals = 31;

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
  std::string digits;
  for (std::size_t i = at; i < e; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  int exp = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  const int n = static_cast<int>(digits.size());
  if (exp >= -15 && exp <= 14) {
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

// How one result column is fetched and written.
enum class Fetch { Text, Float, Double };

Fetch fetch_of(const MYSQL_FIELD& f) {
  if (f.type == MYSQL_TYPE_FLOAT) return Fetch::Float;
  // The library writes a DOUBLE in a notation of its own; the server's is
  // written here.
  if (f.type == MYSQL_TYPE_DOUBLE) return Fetch::Double;
  return Fetch::Text;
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
  for (unsigned i = 0; i < n && !wanted; ++i) wanted = is_unscaled_float(fields[i]);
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
        case Fetch::Double: {
          std::string& text = numbers[i];
          text.clear();
          const double v = fetch[i] == Fetch::Float ? static_cast<double>(floats[i]) : doubles[i];
          if (decimals[i] < kNotFixedDecimals) {
            append_fixed(text, v, decimals[i]);
          } else if (fetch[i] == Fetch::Float) {
            append_server_float(text, floats[i]);
          } else {
            append_server_double(text, v);
          }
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
