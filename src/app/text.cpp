/*
 * Checks text for well-formed UTF-8 and trims Unicode white space from its ends. Trimming runs the
 * check first and picks its path by the result: valid text is decoded one code point at a time,
 * other text is trimmed bytewise. The decoding path relies on that check and reads each result
 * without testing it, so the two must accept the same sequences.
 */
#include "app/text.hpp"

#include <cstdint>
#include <cstring>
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
  // Smallest code point for each length, indexed by `len`. The bytes C0 AF decode to 0x2F, below
  // the 0x80 that two bytes require, so this overlong form is refused.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += len;
  return cp;
}

// The White_Space property of Unicode.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // ASCII runs eight bytes at a time: the common case of every text cell.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      // A set top bit marks a non-ASCII byte somewhere in the word. `i` stays put, and the code
      // below steps to that byte singly.
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    char32_t cp;
    // C0 and C1 could only start overlong forms, so two-byte sequences need no range check later.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Refuses what the lead byte alone cannot rule out: E0 80 AF gives 0x2F, an overlong form, and
    // ED A0 80 gives the surrogate 0xD800.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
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
  // `begin == s.size()` means that no visible character has been found yet. For the bytes C2 A0 61
  // 20 62 20 the loop ends with `begin` 2 and `end` 5, which keeps "a b" with its inner space.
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
