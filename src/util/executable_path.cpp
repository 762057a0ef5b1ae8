// See executable_path.hpp.
#include "util/executable_path.hpp"

#include <system_error>

namespace tw {

std::optional<std::filesystem::path> current_executable_path() {
  std::error_code ec;
  // Linux keeps this link to the running program's file; a failed read sets `ec` instead of
  // throwing.
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

}  // namespace tw
