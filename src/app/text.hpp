// Small text helpers shared by start-up and the commands.
#pragma once

#include <string>
#include <string_view>

namespace tw {

//! True when `s` is well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view s);

//! `s` without white space, in the Unicode sense, at either end. Input that
//! is not valid UTF-8 is trimmed of ASCII white space only.
std::string trim_unicode_space(std::string_view s);

}  // namespace tw
