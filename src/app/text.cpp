#include "app/text.hpp"

#include <cstdint>
#include <optional>

namespace tw {

namespace {

// Decodes one code point at s[i]; advances i. nullopt on malformed input.
std::optional<char32_t> decode(std::string_view s, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return std::nullopt;
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += len;
  return cp;
}

// The White_Space property of Unicode.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (!decode(s, i)) return false;
  }
  return true;
}

std::string trim_unicode_space(std::string_view s) {
  if (!is_valid_utf8(s)) {
    auto b = s.find_first_not_of(" \t\n\v\f\r");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t\n\v\f\r");
    return std::string(s.substr(b, e - b + 1));
  }
  std::size_t begin = s.size(), end = 0, i = 0;
  while (i < s.size()) {
    std::size_t at = i;
    char32_t c = *decode(s, i);
    if (!is_space(c)) {
      if (begin == s.size()) begin = at;
      end = i;
    }
  }
  if (begin == s.size()) return {};
  return std::string(s.substr(begin, end - begin));
}

}  // namespace tw
