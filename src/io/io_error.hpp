// The error of the import and export readers and writers.
#pragma once

#include <stdexcept>
#include <string>

namespace tw::io {

//! A reader's or writer's failure; `what()` is the text answered to the
//! user unchanged.
class IoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

//! Blocking. Throws `IoError` unless `path` names a regular file this
//! process may read: "File not found: …", "Not a regular file: …",
//! "Cannot read file …: <OS text>".
void check_readable_file(const std::string& path);

}  // namespace tw::io
