// Texts handed to C interfaces (client libraries, the file system) end at
// their first NUL there, so "t.db\0-other.db" would open "t.db" and
// "SELECT 1\0; DELETE FROM t" would run half a script. Such a text is
// refused with a clear error instead of being silently cut.
#pragma once

#include <string>
#include <string_view>

namespace tw {

//! True when `text` holds a NUL character.
inline bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

//! The error text for a NUL in the value called `what` ("host", "query").
inline std::string nul_message(std::string_view what) {
  return std::string(what) + " must not contain a NUL character";
}

}  // namespace tw
