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
// write back), which must not interleave inside this process. Variants that
// expect the lock to be held take the `FileLock` as a parameter.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

//! A held per-path lock; released when destroyed. Move-only.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

  //! The canonical path the lock is keyed by.
  const std::filesystem::path& path() const { return path_; }

 private:
  friend FileLock lock_file(const std::filesystem::path& path);
  std::filesystem::path path_;
  std::shared_ptr<std::mutex> mu_;  // keeps the registry entry alive
  std::unique_lock<std::mutex> hold_;
};

//! Blocking. Takes the process-wide lock of `path` (keyed by its canonical
//! form, so "a/../b.json" and "b.json" share one lock). Not reentrant: a
//! thread holding it must use the variants that take the held lock.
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
