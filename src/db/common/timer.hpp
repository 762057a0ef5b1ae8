// The clock behind a result's `executionTimeMs`.
//
// Every operation starts one when it begins (before it borrows a
// connection, so the wait for one counts too) and reads it when its answer
// is complete.
#pragma once

#include <chrono>

namespace tw::db {

//! Measures one operation on the steady clock; cheap to copy.
class OpTimer {
 public:
  //! Starts now.
  OpTimer() : start_(std::chrono::steady_clock::now()) {}

  //! Whole milliseconds since the start (never negative).
  unsigned __int128 elapsed_ms() const {
    auto d = std::chrono::steady_clock::now() - start_;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return static_cast<unsigned __int128>(ms < 0 ? 0 : ms);
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace tw::db
