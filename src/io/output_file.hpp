// A file written for the user, crash-safe: the content goes to a temporary
// file beside the target and replaces it by a rename only once it is
// complete and flushed, so a failed export never leaves a half-written
// file over an existing one. A target that is a link is written through to
// the file it names; an existing target must be writable (a read-only one
// fails with the system's text) and keeps its permission bits.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace tw::io {

//! One output in progress. Move-only; destroying it without `commit`
//! removes the temporary file and leaves the target untouched.
class OutputFile {
 public:
  //! Blocking. Creates the temporary file beside `target` (beside the
  //! file it links to); throws `IoError` with the OS text when the folder
  //! is missing or not writable, or the target may not be written. The
  //! folder is never created.
  explicit OutputFile(std::string target);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  //! The temporary file's path (for writers that open it themselves).
  const std::string& temp_path() const { return temp_; }
  //! Closes this object's handle on the temporary file, for a writer that
  //! writes the file by its path itself; `commit` still renames it.
  void release_handle();
  //! Buffered write; throws `IoError` with the OS text.
  void write(std::string_view bytes);
  //! Blocking. Flushes, syncs and renames over the target; throws `IoError`.
  void commit();

 private:
  std::string target_;  // as the user named it, for the messages
  std::string dest_;    // the file replaced: the target with its links resolved
  std::string temp_;
  std::FILE* file_ = nullptr;
  bool committed_ = false;
  //! Bytes written, and those whose way to the disk has been started.
  std::size_t written_ = 0, synced_ = 0;
  static constexpr std::size_t kWritebackBytes = std::size_t{8} << 20;
  void start_writeback();
};

}  // namespace tw::io
