// The text that reports a data file which does not read as data, shared by
// every store of the data folder (connections, history, sessions).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tw {

//! Non-blocking. The text that reports a data file which does not read as
//! data: "<file> cannot be read (<reason>). <remedy>", so the user learns
//! which file it is and what to do about it.
std::string unreadable_file_text(const std::filesystem::path& file, std::string_view reason, std::string_view remedy);

}  // namespace tw
