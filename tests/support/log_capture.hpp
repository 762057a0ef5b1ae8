// Reading what the code under test logged: the log is pointed at a folder
// of the test's own, and its file is read back.
#pragma once

#include <filesystem>
#include <string>

#include "app/logging.hpp"
#include "support/test_support.hpp"

namespace tw::test {

//! From its construction on, the log goes to a file in a folder of its own
//! (and to standard output, as always). Records are flushed as they are
//! written, so `text` holds every record so far. The log stays pointed at
//! that folder afterwards (later records go to its removed file).
class LogCapture {
 public:
  LogCapture() { init_logging(dir_.path()); }

  //! Everything written to the log file since construction.
  std::string text() const {
    std::error_code ec;
    const auto file = dir_.path() / kLogFileName;
    return std::filesystem::exists(file, ec) ? read_text_file(file) : std::string();
  }

 private:
  TempDir dir_;
};

}  // namespace tw::test
