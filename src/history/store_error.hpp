// The failure of a history, session, snapshot or script store operation.
#pragma once

#include <stdexcept>
#include <string>

namespace tw {

//! Thrown by the stores of saved history, sessions, snapshots and scripts;
//! `what()` is the answer text of the command, unchanged.
class StoreError : public std::runtime_error {
 public:
  explicit StoreError(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace tw
