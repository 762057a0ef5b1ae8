// The history and session folders; see data_folders.hpp.
#include "history/data_folders.hpp"

#include <system_error>

#include "history/store_error.hpp"

namespace fs = std::filesystem;

namespace tw {

namespace {

fs::path ensure_dir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return dir;
  // An existing folder is no error to create_directories, so two processes that both find it
  // missing can both get here. A real failure, such as a file in the way, lands in `ec`.
  fs::create_directories(dir, ec);
  if (ec) throw StoreError(ec.message());
  return dir;
}

}  // namespace

fs::path history_dir(const fs::path& data_dir) { return ensure_dir(data_dir / "history"); }

fs::path sessions_dir(const fs::path& data_dir) { return ensure_dir(data_dir / "sessions"); }

}  // namespace tw
