// The cancel scope; see cancel_scope.hpp.
#include "db/common/cancel_scope.hpp"

#include "db/common/session_texts.hpp"
#include "db/common/db_error.hpp"

namespace tw::kit {

CancelScope::CancelScope(const CancelToken& token, std::function<void()> stop, std::function<void()> end)
    : end_(std::move(end)) {
  auto refuse = [&] {
    reg_.reset();
    if (end_) end_();
    throw DbError(std::string(kCancelled));
  };
  // Looked at before the hook is registered, so a task aborted already
  // sends nothing to the server, and again after, so an abort that came
  // in between (whose hook then ran at once) does not start the statement.
  if (token.cancelled()) refuse();
  if (stop) reg_ = token.on_cancel(std::move(stop));
  if (token.cancelled()) refuse();
}

CancelScope::~CancelScope() {
  reg_.reset();  // waits for a stop being sent right now
  if (end_) end_();
}

}  // namespace tw::kit
