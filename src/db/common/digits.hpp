// Zero-padded digits, as the drivers write dates, times and their
// fractions into a cell's text.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tw::db {

//! `v` in at least `width` digits, zeros in front ("7" in 2 is "07").
inline void append_padded(std::string& out, std::uint64_t v, int width) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  const auto n = static_cast<int>(r.ptr - buf);
  if (n < width) out.append(static_cast<std::size_t>(width - n), '0');
  out.append(buf, r.ptr);
}

//! `v` (below 100) in two digits.
inline void append_two(std::string& out, unsigned v) {
  const char b[2] = {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
  out.append(b, 2);
}

//! A fraction of `scale` digits (`v` below 10^scale) cut to its first
//! `digits`, after a point: 1250000 of 7 cut to 3 is ".125".
inline void append_fraction(std::string& out, std::uint64_t v, int scale, int digits) {
  if (digits <= 0) return;
  out += '.';
  append_padded(out, v, scale);
  if (digits < scale) out.resize(out.size() - static_cast<std::size_t>(scale - digits));
}

}  // namespace tw::db
