// The text a JSON number binds as, for a server that reads a parameter's
// text in the type of the column it goes to; and which texts are decimal
// numbers.
//
// A double that is a whole number is written by the JSON writer with a
// fraction or an exponent ("15.0", "1e+16", "-9.223372036854776e+18"), a
// text no integer column reads: a workbook cell holding a BIGINT exported
// from the grid would not go back into its column. Up to 64 bits such a
// double goes as its integer digits instead, which are its value exactly
// and which integer, decimal, floating-point and text columns all read.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace tw::db {

//! True for a decimal number's text, nothing around it: a sign, digits
//! with an optional point (at least one digit before or after it), an
//! optional exponent ("-1.5e+3", ".5", "5."; not "1e", "." or " 1").
inline bool is_decimal_number(std::string_view s) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t count = digits();
  if (i < n && s[i] == '.') {
    ++i;
    count += digits();
  }
  if (count == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == n;
}

//! The text of the JSON value `v` (not a string) as a bound parameter:
//! its compact JSON, except a whole double of magnitude below 2^64 (not a
//! negative zero, whose sign only a float column keeps) as its digits.
inline std::string number_param_text(const json::Value& v) {
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 0x1p64 && !(d == 0 && std::signbit(d))) {
      char buf[32];
      auto end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed).ptr;
      return std::string(buf, end);
    }
  }
  return json::write_compact(v);
}

}  // namespace tw::db
