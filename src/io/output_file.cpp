#include "io/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "io/io_error.hpp"
#include "util/atomic_file.hpp"

namespace tw::io {

namespace {
std::atomic<unsigned> g_counter{0};
}

OutputFile::OutputFile(std::string target) : target_(std::move(target)) {
  struct stat st {};
  if (::stat(target_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    throw IoError("Cannot write " + target_ + ": " + os_error_text(EISDIR));
  }
  auto slash = target_.find_last_of('/');
  std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  temp_ = dir + "." + name + ".tw-" + std::to_string(::getpid()) + "." + std::to_string(g_counter++);
  int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw IoError("Cannot write " + target_ + ": " + os_error_text(errno));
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
}

void OutputFile::commit() {
  if (file_) {
    bool ok = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
    int err = errno;
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    if (!ok) throw IoError("Cannot write " + target_ + ": " + os_error_text(err));
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    throw IoError("Cannot write " + target_ + ": " + os_error_text(errno));
  }
  committed_ = true;
}

}  // namespace tw::io
