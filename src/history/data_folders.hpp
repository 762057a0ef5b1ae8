// The folders of the data folder that hold the history and the session.
#pragma once

#include <filesystem>

namespace tw {

//! Blocking. `<data>/history`, created with its parents when missing.
//! Throws `StoreError` with the OS text when it cannot be created.
std::filesystem::path history_dir(const std::filesystem::path& data_dir);

//! Blocking. `<data>/sessions`, created with its parents when missing.
//! Throws `StoreError` with the OS text when it cannot be created.
std::filesystem::path sessions_dir(const std::filesystem::path& data_dir);

}  // namespace tw
