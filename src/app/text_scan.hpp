// Letter case and white space in text, byte by byte: the helpers that the
// SQL drivers, the MongoDB query reader, the AI prompt and the HTTP client
// share. Pure functions, callable from any thread.
//
// They read text as it comes, valid UTF-8 or not: a byte that starts no
// valid sequence stands for itself, so a scan never stalls and never reads
// past the end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace tw::text {

//! Equal but for ASCII letter case.
bool ieq(std::string_view a, std::string_view b);

//! The text with its ASCII letters upper-cased (other bytes unchanged).
std::string ascii_upper(std::string_view text);

//! The text with its ASCII letters lower-cased (other bytes unchanged).
std::string ascii_lower(std::string_view text);

//! The code point of the UTF-8 sequence at `s[i]` (`i` < `s.size()`) and
//! its length in bytes. A byte that starts no complete sequence answers
//! itself with length 1.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view s, std::size_t i);

//! True for a character with the Unicode White_Space property.
bool is_unicode_space(char32_t c);

//! `s` without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view s);

}  // namespace tw::text
