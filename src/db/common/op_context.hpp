// The call side of one driver operation: its cancel token and the editor
// tab it works for. The contract (db/driver.hpp) takes it in every
// operation, and the kit's statement run hands it to the driver's hooks, so
// it lives below both.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "app/runtime.hpp"

namespace tw {

using OptText = std::optional<std::string>;

//! The call side of one driver operation.
struct OpContext {
  //! Aborted when the operation's task is aborted.
  CancelToken cancel;
  //! The editor tab the work belongs to; none for work of no tab (the
  //! object tree, the schema cache), which runs on the driver's pool.
  OptText session_key;

  OpContext() = default;
  // Implicit: work of no tab passes its token alone.
  OpContext(CancelToken token, OptText key = std::nullopt) : cancel(std::move(token)), session_key(std::move(key)) {}
};

}  // namespace tw
