// JSON text that a page sends (the arguments of an invocation, a bridge
// request body), parsed with its nesting bounded.
//
// The parser itself does not recurse, but copying, dumping and converting the
// value afterwards does: a body nested tens of thousands deep would overflow
// the stack of whichever thread handles it. The text is therefore measured
// before it is parsed, and anything nested beyond the limit of the project's
// own JSON reader is refused with an error instead.
#pragma once

#include <string_view>

#include "shell/plugins.hpp"

namespace tw::shell {

//! The deepest nesting of arrays and objects a page may send (the same limit
//! as the project's JSON reader).
inline constexpr int kMaxPageJsonDepth = 127;

//! Non-blocking, no allocation. The deepest nesting of arrays and objects in
//! `text`, counting no bracket inside a string; stops counting (and answers
//! `limit + 1`) as soon as `limit` is exceeded. Malformed text is measured
//! as far as it goes; the parser reports its faults.
int json_nesting_depth(std::string_view text, int limit = kMaxPageJsonDepth);

//! The value of the JSON text `text`. Throws std::invalid_argument with
//! "JSON nested deeper than 127 levels" when the nesting exceeds
//! kMaxPageJsonDepth (before any parsing), or the parser's error.
JsonValue parse_page_json(std::string_view text);

}  // namespace tw::shell
