// The text a JSON number binds as, for a server that reads a parameter's
// text in the type of the column it goes to.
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
#include <string>

#include "json/json.hpp"

namespace tw::db {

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
