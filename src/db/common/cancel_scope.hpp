// The time a statement may be stopped on the server.
//
// Every driver stops a cancelled statement the same way: while the
// statement runs, a hook on the task's token tells the server (KILL QUERY,
// PQcancel, sqlite3_interrupt); the hook is removed before the connection
// goes to its next user, so a late cancel never stops another operation's
// statement; and an operation whose task was aborted before the statement
// began does not start it. The scope holds that rule; what the hook sends is
// the driver's own.
#pragma once

#include <functional>

#include "app/runtime.hpp"

namespace tw::kit {

class CancelScope {
 public:
  //! Non-blocking. Registers `stop` on `token` for the scope's life (none
  //! when empty); `stop` runs on the aborting thread, must not throw and
  //! must not block for long. `end` (may be empty) runs when the scope
  //! ends, once `stop` can no longer run. Throws `DbError` with
  //! `kCancelled` (after running `end`) when the task was already aborted,
  //! so the statement never starts.
  CancelScope(const CancelToken& token, std::function<void()> stop, std::function<void()> end = {});
  //! Blocking while `stop` runs. Removes the hook, then runs `end`.
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  CancelRegistration reg_;
  std::function<void()> end_;
};

}  // namespace tw::kit
