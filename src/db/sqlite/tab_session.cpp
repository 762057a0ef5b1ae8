// A tab's own SQLite connection; see tab_session.hpp.
#include "db/sqlite/tab_session.hpp"

#include <chrono>

namespace tw::sqlite {
namespace {

constexpr auto kEnterTimeout = std::chrono::seconds(30);
// Short waits, so an aborted task stops waiting soon.
constexpr auto kEnterStep = std::chrono::milliseconds(100);

}  // namespace

TabSession::Use TabSession::enter(const CancelToken& cancel) {
  auto deadline = std::chrono::steady_clock::now() + kEnterTimeout;
  std::unique_lock<std::timed_mutex> run(run_mu_, std::defer_lock);
  while (!run.try_lock_for(kEnterStep)) {
    if (cancel.cancelled()) throw DbError("interrupted");
    if (std::chrono::steady_clock::now() >= deadline) {
      throw DbError("Another statement of this tab is still running; wait for it to finish or cancel it.");
    }
  }
  std::lock_guard state(state_mu_);
  if (closed_) throw DbError(std::string(kPoolClosed));
  if (!conn_) conn_ = std::make_unique<Connection>(path_);
  return Use(std::move(run), conn_.get());
}

void TabSession::close() noexcept {
  {
    std::lock_guard state(state_mu_);
    closed_ = true;
    // Safe from any thread while the connection is open; the running
    // operation stops at its next step and lets go of `run_mu_`.
    if (conn_) conn_->shut();
  }
  std::lock_guard run(run_mu_);
  std::unique_ptr<Connection> to_close;
  {
    std::lock_guard state(state_mu_);
    to_close = std::move(conn_);
  }
}

}  // namespace tw::sqlite
