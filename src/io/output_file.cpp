#include "io/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "io/io_error.hpp"
#include "util/atomic_file.hpp"

namespace tw::io {

namespace {
std::atomic<unsigned> g_counter{0};
}

OutputFile::OutputFile(std::string target) : target_(std::move(target)) {
  // The file is replaced by a rename, which would put a file of our own in
  // the place of a link and of a file that may not be written: the output
  // goes to the file a link names, into an existing file only when it may
  // be written, and keeps that file's permission bits.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(target_, ec);
  if (!ec) {
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
    if (!ec) dest_ = resolved.string();
  }
  if (dest_.empty()) dest_ = target_;
  mode_t mode = 0666;
  bool keep_mode = false;
  struct stat st {};
  if (::stat(dest_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw IoError("Cannot write " + target_ + ": " + os_error_text(EISDIR));
    // Opening it for writing, without truncating, asks the system whether
    // this file may be written.
    int probe = ::open(dest_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (probe < 0) throw IoError("Cannot write " + target_ + ": " + os_error_text(errno));
    ::close(probe);
    mode = st.st_mode & 07777;
    keep_mode = true;
  }
  auto slash = dest_.find_last_of('/');
  std::string dir = slash == std::string::npos ? "" : dest_.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? dest_ : dest_.substr(slash + 1);
  temp_ = dir + "." + name + ".tw-" + std::to_string(::getpid()) + "." + std::to_string(g_counter++);
  int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw IoError("Cannot write " + target_ + ": " + os_error_text(errno));
  // The umask narrowed the new file's bits; an existing file's are kept.
  if (keep_mode && ::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(temp_.c_str());
    throw IoError("Cannot write " + target_ + ": " + os_error_text(err));
  }
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    int err = errno;
    ::close(fd);
    ::unlink(temp_.c_str());
    throw IoError("Cannot write " + target_ + ": " + os_error_text(err));
  }
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
}

OutputFile::~OutputFile() {
  if (file_) std::fclose(file_);
  if (!committed_) ::unlink(temp_.c_str());
}

void OutputFile::release_handle() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

void OutputFile::write(std::string_view bytes) {
  if (!file_) throw IoError("Cannot write " + target_ + ": the file is closed");
  if (bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    throw IoError("Cannot write " + target_ + ": " + os_error_text(errno));
  }
  written_ += bytes.size();
  if (written_ - synced_ >= kWritebackBytes) start_writeback();
}

void OutputFile::start_writeback() {
  // The commit's sync waits for every byte still in memory to reach the
  // disk: a large file's bytes are sent on their way as they come, while
  // the rest is still being written, and the sync finds little left to do.
  // (A system without the call syncs it all at the commit, as before.)
  if (std::fflush(file_) != 0) throw IoError("Cannot write " + target_ + ": " + os_error_text(errno));
#ifdef SYNC_FILE_RANGE_WRITE
  ::sync_file_range(::fileno(file_), static_cast<off_t>(synced_), static_cast<off_t>(written_ - synced_),
                    SYNC_FILE_RANGE_WRITE);
#endif
  synced_ = written_;
}

void OutputFile::commit() {
  if (file_) {
    bool ok = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
    int err = errno;
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    if (!ok) throw IoError("Cannot write " + target_ + ": " + os_error_text(err));
  }
  if (::rename(temp_.c_str(), dest_.c_str()) != 0) {
    throw IoError("Cannot write " + target_ + ": " + os_error_text(errno));
  }
  committed_ = true;
}

}  // namespace tw::io
