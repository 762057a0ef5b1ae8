// The failure every driver operation and every helper of the kit reports.
// It lives in the kit, below the driver contract, so that the kit's helpers
// throw it without knowing the contract they serve.
#pragma once

#include "util/error.hpp"

namespace tw {

//! A driver's failure; `message()` (util/error.hpp) is the driver's or the
//! server's message, answered to the front end unchanged.
class DbError : public Error {
 public:
  using Error::Error;
};

}  // namespace tw
