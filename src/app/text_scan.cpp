// Letter case and white space in text; see text_scan.hpp.
#include "app/text_scan.hpp"

#include <cctype>

namespace tw::text {
namespace {

// Length of the white-space character that ends at `end` (0 when none).
std::size_t space_before(std::string_view s, std::size_t end) {
  // Step back over continuation bytes to the character's first byte; UTF-8
  // white space is at most three bytes long.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    auto b = static_cast<unsigned char>(s[end - len]);
    // For U+3000, bytes E3 80 80, this skips two bytes and decodes at `len` 3.
    if ((b & 0xC0) == 0x80) continue;
    auto [c, n] = decode_utf8(s, end - len);
    // `n == len` makes sure the character ends exactly at `end`; after C2 A0 80 the decoder
    // reports two bytes, not three, so nothing is trimmed.
    return n == len && is_unicode_space(c) ? len : 0;
  }
  return 0;
}

}  // namespace

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: `toupper` is undefined for negative values other than EOF, which a plain
    // `char` above 0x7F can become.
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// `i` must be less than `s.size()`. A malformed or cut-off sequence yields its first byte as the
// value with length 1, so a caller that adds the length always moves forward.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view s, std::size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
  if (len == 1 || i + len > s.size()) return {b0, 1};
  // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four.
  char32_t c = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {b0, 1};
    c = (c << 6) | (b & 0x3F);
  }
  return {c, len};
}

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The result is a view into `s`, so the caller must keep the underlying text alive.
std::string_view trim_unicode_space(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    auto [c, n] = decode_utf8(s, b);
    if (!is_unicode_space(c)) break;
    b += n;
  }
  std::size_t e = s.size();
  // The front is trimmed first and bounds this loop, so text of nothing but spaces ends with `e ==
  // b` and gives an empty view.
  while (e > b) {
    std::size_t n = space_before(s, e);
    if (n == 0) break;
    e -= n;
  }
  return s.substr(b, e - b);
}

}  // namespace tw::text
