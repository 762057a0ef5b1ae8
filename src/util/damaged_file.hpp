// Keeping a damaged data file aside instead of writing over it.
//
// A store that finds its file unreadable as data (cut short by a crash of
// another program, edited by hand, not UTF-8) must not start afresh by
// replacing it: the user's history or session would be gone for good. The
// file is renamed, under the lock its store holds, to
// "<name>.damaged-<YYYYmmdd_HHMMSS>" (with "-2", "-3", … when that name is
// taken; an existing file is never replaced) and a warning is logged, so
// the text can still be recovered by hand. The warning goes out at the
// error level: only errors reach the log.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "util/atomic_file.hpp"

namespace tw {

//! Blocking. Renames the file that the held `lock` guards to a free
//! "<name>.damaged-<stamp>" name beside it and logs `reason` with the new
//! name. Answers the new path, or the OS error text (the file then stays).
std::variant<std::filesystem::path, std::string> move_damaged_aside(const FileLock& lock, std::string_view reason);

//! Non-blocking. The text that reports a data file which does not read as
//! data: "<file> cannot be read (<reason>). <remedy>", so the user learns
//! which file it is and what to do about it.
std::string unreadable_file_text(const std::filesystem::path& file, std::string_view reason, std::string_view remedy);

}  // namespace tw
