// Where the running program lives: the settings folder of a portable
// install and the driver modules are found beside it.
#pragma once

#include <filesystem>
#include <optional>

namespace tw {

//! The path of the running executable, or nullopt when the OS cannot say.
std::optional<std::filesystem::path> current_executable_path();

}  // namespace tw
