// Crash-safe writes: temporary file, fsync, rename, fsync of the folder.
#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <unordered_map>

#include "util/c_text.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

std::atomic<testing_faults::WriteFaultHook> g_fault_hook{nullptr};

int fault_at(testing_faults::WriteStage stage, std::size_t bytes) {
  auto hook = g_fault_hook.load(std::memory_order_acquire);
  return hook ? hook(stage, bytes) : 0;
}

// One mutex per canonical path. Entries are weak so the registry does not
// grow with every file ever touched; expired ones are swept on insertion.
struct LockRegistry {
  std::mutex mu;
  std::unordered_map<std::string, std::weak_ptr<std::mutex>> locks;

  std::shared_ptr<std::mutex> get(const std::string& key) {
    std::lock_guard g(mu);
    auto& slot = locks[key];
    if (auto m = slot.lock()) return m;
    auto m = std::make_shared<std::mutex>();
    slot = m;
    if (locks.size() > 64) {
      for (auto it = locks.begin(); it != locks.end();) {
        it = it->second.expired() ? locks.erase(it) : std::next(it);
      }
    }
    return m;
  }
};

LockRegistry& registry() {
  static LockRegistry* r = new LockRegistry();  // never destroyed: used at exit
  return *r;
}

fs::path canonical_form(const fs::path& path) {
  if (has_nul(path.native())) return path;  // refused by every operation; never resolved
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) abs = path;
  // weakly_canonical resolves symbolic links of the existing part, so a
  // settings file that is a link is written through to its target.
  fs::path canon = fs::weakly_canonical(abs, ec);
  return ec ? abs.lexically_normal() : canon;
}

struct FdGuard {
  int fd = -1;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

std::string temp_prefix(const fs::path& target) { return "." + target.filename().string() + ".tmp."; }

// Removes the temporary files that writers which died mid-way (killed,
// power loss) left beside `target`.
void sweep_stale_temps(const fs::path& target) {
  sweep_dead_writer_files(target.parent_path().empty() ? fs::path(".") : target.parent_path(), temp_prefix(target));
}

// Opens (creating) the lock file of `target` and takes its exclusive flock.
// Answers -1 when the lock file cannot be opened at all.
int take_cross_process_lock(const fs::path& target) {
  const fs::path path = lock_file_path(target);
  // The lock file holds nothing, so it may be shared by every user that may
  // write the target; read-only access suffices for flock.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
  if (fd < 0 && (errno == EACCES || errno == EROFS))
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return -1;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

fs::path lock_file_path(const fs::path& target) {
  fs::path p = target;
  p += ".lock";
  return p;
}

void sweep_dead_writer_files(const fs::path& dir, std::string_view prefix) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    const auto dot = rest.find('.');
    if (dot == std::string::npos || dot == 0) continue;
    const std::string digits = rest.substr(0, dot);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (pid <= 0 || pid == ::getpid()) continue;
    // EPERM means the process lives (under another user): keep its file.
    if (::kill(pid, 0) == -1 && errno == ESRCH) {
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
}

std::string os_error_text(int err) {
  char buf[256];
  // The GNU variant may return a static text instead of filling `buf`.
  return std::string(strerror_r(err, buf, sizeof buf));
}

FileLock lock_file(const fs::path& path) {
  FileLock lock;
  lock.path_ = canonical_form(path);
  lock.mu_ = registry().get(lock.path_.string());
  lock.hold_ = std::unique_lock<std::mutex>(*lock.mu_);
  // A path cut at a NUL would lock some other file; the write or read that
  // follows refuses such a path.
  if (!has_nul(lock.path_.native())) lock.flock_fd_ = UniqueFd(take_cross_process_lock(lock.path_));
  return lock;
}

FileResult write_file_atomic(const FileLock& lock, std::string_view text) {
  const fs::path& target = lock.path();
  if (has_nul(target.native())) return {nul_message("a file path")};
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();

  // Replacing by rename needs only the folder to be writable, so a file
  // marked read-only would silently be replaced. Opening it for writing
  // (without truncating) asks the OS whether this file may be written and
  // yields its own message when not.
  mode_t mode = 0666;
  bool keep_mode = false;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (probe < 0) return {os_error_text(errno)};
    ::close(probe);
    if (!S_ISREG(st.st_mode)) return {os_error_text(EISDIR)};
    mode = st.st_mode & 07777;
    keep_mode = true;
  } else if (errno != ENOENT) {
    return {os_error_text(errno)};
  }

  static std::atomic<unsigned> counter{0};
  const fs::path temp =
      dir / (temp_prefix(target) + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)));

  auto fail = [&](int err) {
    ::unlink(temp.c_str());
    return FileResult{os_error_text(err)};
  };

  FdGuard out;
  out.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
  if (out.fd < 0) return {os_error_text(errno)};
  // The umask narrowed the mode of the new file; an existing target's bits
  // are restored exactly.
  if (keep_mode && ::fchmod(out.fd, mode) != 0) return fail(errno);
  // A file of another owner (root editing a user's file) keeps its owner;
  // where we lack the right to give it away, this fails harmlessly.
  if (keep_mode && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    (void)!::fchown(out.fd, st.st_uid, st.st_gid);
  }

  std::size_t done = 0;
  while (done < text.size()) {
    if (int err = fault_at(testing_faults::WriteStage::kBeforeChunk, done)) return fail(err);
    std::size_t n = std::min(testing_faults::kWriteChunk, text.size() - done);
    ssize_t w = ::write(out.fd, text.data() + done, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(w);
  }
  if (int err = fault_at(testing_faults::WriteStage::kBeforeFsync, done)) return fail(err);
  if (::fsync(out.fd) != 0) return fail(errno);
  int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) return fail(errno);

  if (int err = fault_at(testing_faults::WriteStage::kBeforeRename, done)) return fail(err);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);

  // Without this the rename itself may be lost in a power cut, leaving the
  // old file (or none, for a new one) after the caller was told success.
  FdGuard d;
  d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d.fd >= 0) ::fsync(d.fd);

  sweep_stale_temps(target);
  return {};
}

FileResult write_file_atomic(const fs::path& path, std::string_view text) {
  FileLock lock = lock_file(path);
  return write_file_atomic(lock, text);
}

std::optional<std::string> read_file(const FileLock& lock, std::string* error) {
  if (has_nul(lock.path().native())) {
    if (error) *error = nul_message("a file path");
    return std::nullopt;
  }
  FdGuard in;
  in.fd = ::open(lock.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (in.fd < 0) {
    if (error) *error = os_error_text(errno);
    return std::nullopt;
  }
  std::string text;
  struct stat st {};
  if (::fstat(in.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    text.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[64 * 1024];
  for (;;) {
    ssize_t r = ::read(in.fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (error) *error = os_error_text(errno);
      return std::nullopt;
    }
    if (r == 0) break;
    text.append(buf, static_cast<std::size_t>(r));
  }
  return text;
}

std::optional<std::string> read_file(const fs::path& path, std::string* error) {
  FileLock lock = lock_file(path);
  return read_file(lock, error);
}

namespace testing_faults {
void set_write_fault_hook(WriteFaultHook hook) { g_fault_hook.store(hook, std::memory_order_release); }
}  // namespace testing_faults

}  // namespace tw
