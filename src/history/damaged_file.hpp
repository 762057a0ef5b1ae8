// Keeping a damaged data file aside instead of writing over it.
//
// A store that finds its file unreadable as data (cut short by a crash of
// another program, edited by hand, not UTF-8) must not start afresh by
// replacing it: the user's history or session would be gone for good. The
// file is renamed, under the lock its store holds, to
// "<name>.damaged-<YYYYmmdd_HHMMSS>" (with "-2", "-3", … when that name is
// taken; an existing file is never replaced) and a warning is logged, so
// the text can still be recovered by hand. The warning goes out at the
// error level: only errors reach the log. (The text that tells the user
// such a file cannot be read is util/unreadable_file.hpp's.)
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "util/atomic_file.hpp"
#include "util/unreadable_file.hpp"

namespace tw {

//! Blocking. Renames the file that the held `lock` guards to a free
//! "<name>.damaged-<stamp>" name beside it and logs `reason` with the new
//! name. Answers the new path, or the OS error text (the file then stays).
std::variant<std::filesystem::path, std::string> move_damaged_aside(const FileLock& lock, std::string_view reason);

}  // namespace tw
