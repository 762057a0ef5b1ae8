// The failure of a history, session, snapshot or script store operation.
#pragma once

#include "util/error.hpp"

namespace tw {

//! Thrown by the stores of saved history, sessions, snapshots and scripts;
//! `message()` is the answer text of the command, unchanged.
class StoreError : public Error {
 public:
  using Error::Error;
};

}  // namespace tw
