// Moving a damaged data file aside; see damaged_file.hpp.
#include "history/damaged_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "app/logging.hpp"

namespace fs = std::filesystem;

namespace tw {

namespace {

std::string local_stamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

// Renames without replacing an existing target; errno on failure.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link is just as exclusive.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) return errno;
  return 0;
}

}  // namespace

std::variant<fs::path, std::string> move_damaged_aside(const FileLock& lock, std::string_view reason) {
  const fs::path& target = lock.path();
  const std::string base = target.string() + ".damaged-" + local_stamp();
  for (int n = 1; n < 1000; ++n) {
    fs::path to = n == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
    const int err = rename_no_replace(target, to);
    if (err == 0) {
      log_target("history")->error("{} cannot be read ({}); it was kept as {}", target.string(), reason, to.string());
      return to;
    }
    if (err != EEXIST) return os_error_text(err);
  }
  return std::string("no free name to keep the damaged file ") + target.string();
}

}  // namespace tw
