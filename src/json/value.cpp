// The text forms shared by every writer and by the readers' error texts:
// string escaping, number layout, and the description of a found value.
#include "json/value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tw::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// True when one of the eight bytes of `w` is a control character, '"' or
// '\\' (the bytes a JSON string must escape). Each test is exact for "any
// byte", whatever the others hold; bytes of 0x80 and above never match.
constexpr bool needs_escape(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  const std::uint64_t quote = w ^ (ones * '"');
  const std::uint64_t backslash = w ^ (ones * '\\');
  const std::uint64_t control = (w - ones * 0x20) & ~w;
  const std::uint64_t zero_quote = (quote - ones) & ~quote;
  const std::uint64_t zero_backslash = (backslash - ones) & ~backslash;
  return ((control | zero_quote | zero_backslash) & highs) != 0;
}

// Appends the escape of `c`, a byte that needs one.
void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
  }
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* const p = s.data();
  const std::size_t n = s.size();
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < n) {
    // Eight bytes at a time past the bytes that need no escape: the common
    // case of every text cell, copied afterwards as one run.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (needs_escape(w)) break;
      i += 8;
    }
    // The word that holds an escape (or the short tail), a byte at a time.
    const std::size_t stop = std::min(n, i + 8);
    for (; i < stop; ++i) {
      const auto c = static_cast<unsigned char>(p[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out.append(p + run, i - run);
      run = i + 1;
      append_escape(out, c);
    }
  }
  out.append(p + run, n - run);
  out.push_back('"');
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_quoted(out, s);
  return out;
}

void append_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // The shortest digits that read back as `d`, taken from the scientific
  // form ("d.ddde±XX") and laid out again: plain notation when the exponent
  // of the first digit lies in -5..15, exponent notation otherwise. (On the
  // stack: a result's every float cell comes through here.)
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  char digit_buf[32];
  std::size_t n_digits = 0;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digit_buf[n_digits++] = c;
  }
  const std::string_view digits(digit_buf, n_digits);
  int exp = 0;
  const std::string_view exp_text = sci.substr(e_pos + 1);
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exp);
  const int n = static_cast<int>(n_digits);
  if (exp >= -5 && exp <= 15) {
    if (exp >= n - 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exp - (n - 1)), '0');
      out += ".0";
    } else if (exp >= 0) {
      out += digits.substr(0, static_cast<std::size_t>(exp) + 1);
      out.push_back('.');
      out += digits.substr(static_cast<std::size_t>(exp) + 1);
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    }
    return;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out += digits.substr(1);
  }
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  char exp_buf[8];
  auto e_end = std::to_chars(exp_buf, exp_buf + sizeof exp_buf, exp < 0 ? -exp : exp);
  out.append(exp_buf, e_end.ptr);
}

void append_u64(std::string& out, std::uint64_t n) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, res.ptr);
}

void append_i64(std::string& out, std::int64_t n) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, res.ptr);
}

void append_u128(std::string& out, unsigned __int128 n) {
  char buf[40];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(n % 10));
    n /= 10;
  } while (n != 0);
  out.append(p, buf + sizeof buf);
}

std::string describe_string(std::string_view s) { return "string " + debug_quoted(s); }

std::string debug_quoted(std::string_view s) {
  // Quotes, backslashes and control characters escaped the way the error
  // texts have always shown them: \" \\ \n \r \t \0, others as \u{1f}.
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          out.push_back('}');
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string describe_float(double d) {
  std::string out = "floating point `";
  if (std::isnan(d)) {
    out += "NaN";
  } else if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
  } else {
    append_double(out, d);
  }
  out.push_back('`');
  return out;
}

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Value::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Value::value_t::number_float:
      return describe_float(v.get<double>());
    case Value::value_t::string:
      return describe_string(v.get_ref<const std::string&>());
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    default:
      return "sequence";  // binary: never produced by the readers
  }
}

}  // namespace tw::json
