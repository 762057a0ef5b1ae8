// The error of the import and export readers and writers.
#pragma once

#include <string>

#include "util/error.hpp"

namespace tw::io {

//! A reader's or writer's failure; `message()` is the text answered to the
//! user unchanged.
class IoError : public Error {
 public:
  using Error::Error;
};

//! Blocking. Throws `IoError` unless `path` names a regular file this
//! process may read: "File not found: …", "Not a regular file: …",
//! "Cannot read file …: <OS text>".
void check_readable_file(const std::string& path);

}  // namespace tw::io
