// Crash-safe file writing and the per-file locks around it.
//
// Every file written for the user (settings.json, connections.json, the
// history, sessions, snapshots and scripts) goes through
// `write_file_atomic`: the text is written to a temporary file in the same
// folder, flushed to disk, renamed over the target and the folder is flushed,
// so a reader, a crash or a full disk leaves either the old or the new
// content, never a part. The temporary file of a writer that died is removed
// by the next write of the same file.
//
// The rename alone keeps readers safe; the per-path lock is for the
// read-modify-write sequences of the stores (read the history, append,
// write back), which must not interleave. The app, `tarnwick-invoke` and a
// second app instance may all change the same file, so the lock is two
// locks held together: a mutex for the threads of this process, and an
// `flock` on the file `<target>.lock` beside the target for the other
// processes. The lock file holds no data and is never removed (removing it
// would let two processes lock two different files of the same name).
// Variants that expect the lock to be held take the `FileLock` as a
// parameter.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

//! An open descriptor that is closed when destroyed. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  ~UniqueFd();

  //! The descriptor, or -1.
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

//! A held per-path lock (the in-process mutex and, where the lock file
//! could be opened, the cross-process `flock`); both are released when it
//! is destroyed. Move-only.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

  //! The canonical path the lock is keyed by.
  const std::filesystem::path& path() const { return path_; }

  //! Whether other processes are kept out too. False only when the lock
  //! file cannot be opened (a read-only folder, where no writer can
  //! replace the target either).
  bool excludes_other_processes() const { return flock_fd_.get() >= 0; }

 private:
  friend FileLock lock_file(const std::filesystem::path& path);
  std::filesystem::path path_;
  std::shared_ptr<std::mutex> mu_;  // keeps the registry entry alive
  std::unique_lock<std::mutex> hold_;
  // Declared after `hold_`, so the flock goes first and a thread of this
  // process that takes the mutex next finds the file lock free.
  UniqueFd flock_fd_;
};

//! The path of the lock file that guards `target` ("connections.json" ->
//! "connections.json.lock", same folder).
std::filesystem::path lock_file_path(const std::filesystem::path& target);

//! Blocking, also on other processes. Takes the lock of `path` (keyed by
//! its canonical form, so "a/../b.json" and "b.json" share one lock):
//! first the process-wide mutex, then an exclusive `flock` on its lock
//! file, created when missing. Not reentrant: a thread holding it must use
//! the variants that take the held lock.
[[nodiscard]] FileLock lock_file(const std::filesystem::path& path);

//! The result of a file operation: an empty `error` means success; otherwise
//! it is the operating system's message (strerror text).
struct FileResult {
  std::string error;
  explicit operator bool() const { return error.empty(); }
};

//! Blocking. Replaces the whole content of the file the held `lock` guards
//! with `text`, crash-safe. A new file gets mode 0666 less the umask; an
//! existing one keeps its permission bits. A target that may not be
//! written (read-only file, read-only folder) fails with the OS message and
//! is left as it was. On any failure the old content is intact and the
//! temporary file is gone.
FileResult write_file_atomic(const FileLock& lock, std::string_view text);

//! Blocking. `write_file_atomic` under the lock of `path`, taken and
//! released here.
FileResult write_file_atomic(const std::filesystem::path& path, std::string_view text);

//! Blocking. The whole content of the file the held `lock` guards, or
//! nullopt with the OS message in `error` (a missing file included).
std::optional<std::string> read_file(const FileLock& lock, std::string* error = nullptr);

//! Blocking. `read_file` under the lock of `path`.
std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error = nullptr);

//! The OS message of errno value `err` (strerror text, thread-safe).
std::string os_error_text(int err);

//! Blocking. Removes the files in `dir` named `<prefix><pid>.<n>` whose
//! writer process `pid` no longer runs (a writer killed between creating
//! its temporary file and renaming or removing it). Files of this process
//! and of processes still alive (or not ours to signal) are kept; failures
//! are ignored.
void sweep_dead_writer_files(const std::filesystem::path& dir, std::string_view prefix);

namespace testing_faults {

//! The stage of an atomic write at which the fault hook is consulted.
enum class WriteStage {
  kBeforeChunk,   // before each chunk of data; `bytes` already written
  kBeforeFsync,   // all data written to the temporary file
  kBeforeRename,  // data flushed, target not yet replaced
};

//! Test hook: returns an errno value to fail the write at that stage, or 0
//! to go on. It may also block (a test then kills the writing process).
using WriteFaultHook = int (*)(WriteStage stage, std::size_t bytes);

//! Installs `hook` for every following atomic write in this process; null
//! removes it. Tests only.
void set_write_fault_hook(WriteFaultHook hook);

//! Chunk size of the data writes, so a test can fail after N bytes.
inline constexpr std::size_t kWriteChunk = 64 * 1024;

}  // namespace testing_faults

}  // namespace tw
