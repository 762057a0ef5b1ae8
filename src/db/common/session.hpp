// One server session of a driver: a connection of its own that runs the
// work given to it one call at a time, in the order the calls came.
//
// Work done behind one editor tab must see the tab's session state (an open
// transaction, SET variables, the current database, temporary tables) and
// nobody else's, so each tab's work runs on a session of its own
// (session_map.hpp), and a driver whose client is one connection runs all
// its work of no tab on one shared session. Every driver uses this one
// object, so that all of them queue, wait, give up and answer alike:
// - calls take their turn in arrival order: a tab's edits and statements
//   run in the order the tab sent them;
// - a call waits at most `kSessionWait` for the calls before it, then fails
//   with `kSessionBusy`; an aborted task stops waiting with `kCancelled`;
// - the connection is opened by the first call and replaced, by the next
//   call, when it broke; one idle for a while is checked before it is used;
//   a connection lost while it held an open transaction makes the next call
//   fail once with `kLostTransaction`, so that the statements after it never
//   run on a fresh connection as if the transaction were still open (a
//   COMMIT there would "succeed" and commit nothing);
// - closing stops the running statement on the server, waits up to
//   `kCloseWait` for its call to end and closes the connection; later calls
//   fail with the closed text.
// A driver supplies only what is its own, as hooks: how to open a
// connection, whether one still works, how to check an idle one, whether it
// holds a transaction, and how to stop its statement.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/runtime.hpp"
#include "db/common/cancel_scope.hpp"
#include "db/common/pool.hpp"
#include "db/common/session_texts.hpp"
#include "db/common/db_error.hpp"
#include "util/check.hpp"

namespace tw::kit {

//! What a driver tells a session about its connections.
template <class Conn>
struct SessionHooks {
  //! Blocking. Opens the session's connection; throws `DbError`. Required.
  std::function<std::unique_ptr<Conn>()> open;
  //! Non-blocking. False once the connection broke: it is closed, and the
  //! next call opens a fresh one. Absent: a connection never breaks.
  std::function<bool(const Conn&)> usable;
  //! Blocking (a round trip). Called before a call runs on a connection idle
  //! for longer than `check_after`; false when the server dropped it.
  //! Absent: idle connections are used unchecked.
  std::function<bool(Conn&)> check;
  std::chrono::milliseconds check_after{30'000};
  //! Non-blocking. Whether the connection holds an open transaction now;
  //! read as each call ends. Absent: a loss is never reported.
  std::function<bool(const Conn&)> in_transaction;
  //! Called under the session's lock when the session closes while a call
  //! runs; must not block nor call the session. Stops what can be stopped at
  //! once and answers work to run once the lock is released (may be empty),
  //! which must not touch the connection.
  std::function<std::function<void()>(Conn&)> stop;
  //! The answer of a call after the session closed.
  std::string closed_text = std::string(kPoolClosed);
  //! The longest wait of a call for the calls before it.
  std::chrono::milliseconds wait = kSessionWait;
  //! How long `close` waits for the running call to end.
  std::chrono::milliseconds close_wait = kCloseWait;
};

template <class Conn>
class Session : public std::enable_shared_from_this<Session<Conn>> {
 public:
  //! Non-blocking. `first` (may be null) is the connection to start with;
  //! without one the first call opens it.
  explicit Session(SessionHooks<Conn> hooks, std::unique_ptr<Conn> first = nullptr)
      : hooks_(std::move(hooks)), conn_(std::move(first)) {}
  virtual ~Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  //! Exclusive use of the session's connection for one call; the session is
  //! free for the next call when it ends.
  class Use {
   public:
    Use(Use&& o) noexcept : s_(std::move(o.s_)), conn_(o.conn_) { o.conn_ = nullptr; }
    Use& operator=(Use&&) = delete;
    Use(const Use&) = delete;
    ~Use() {
      if (s_) s_->leave();
    }

    //! The connection; valid while the use lives.
    Conn& conn() const { return *conn_; }
    Conn* operator->() const { return conn_; }

   private:
    friend class Session;
    Use(std::shared_ptr<Session> s, Conn* conn) : s_(std::move(s)), conn_(conn) {}
    std::shared_ptr<Session> s_;
    Conn* conn_;
  };

  //! Blocking while earlier calls run (up to the wait limit, or until
  //! `cancel`), and while the connection is opened or checked. Throws
  //! `DbError`: the closed text, `kSessionBusy`, `kCancelled`,
  //! `kLostTransaction`, or the failure of opening the connection.
  Use enter(const CancelToken& cancel) {
    const auto deadline = std::chrono::steady_clock::now() + hooks_.wait;
    std::unique_lock lock(mu_);
    const std::uint64_t ticket = next_ticket_++;
    waiting_.push_back(ticket);
    auto leave_queue = [&] {
      std::erase(waiting_, ticket);
      cv_.notify_all();
    };
    for (;;) {
      if (closed_) {
        leave_queue();
        throw DbError(hooks_.closed_text);
      }
      if (!busy_ && waiting_.front() == ticket) break;
      if (cancel.cancelled()) {
        leave_queue();
        throw DbError(std::string(kCancelled));
      }
      if (cv_.wait_for(lock, kWaitStep) == std::cv_status::timeout && std::chrono::steady_clock::now() >= deadline) {
        leave_queue();
        throw DbError(std::string(kSessionBusy));
      }
    }
    TW_ASSERT(std::is_sorted(waiting_.begin(), waiting_.end()), "calls take their turn in arrival order");
    waiting_.pop_front();
    busy_ = true;
    cv_.notify_all();
    // From here on the session is this call's; the use frees it on every
    // path (the lock is let go before any throw: the use's end takes it).
    Use use(this->shared_from_this(), nullptr);
    if (lost_transaction_) {
      lost_transaction_ = false;
      lock.unlock();
      throw DbError(std::string(kLostTransaction));
    }
    const bool had_transaction = in_transaction_;
    const auto idle_since = last_used_;
    std::unique_ptr<Conn> conn = std::move(conn_);
    lock.unlock();

    bool lost = false;
    if (conn && hooks_.usable && !hooks_.usable(*conn)) {
      conn.reset();
      lost = had_transaction;
    }
    if (conn && hooks_.check && std::chrono::steady_clock::now() - idle_since > hooks_.check_after &&
        !hooks_.check(*conn)) {
      conn.reset();
      lost = had_transaction;
    }
    if (!conn) {
      {
        std::lock_guard g(mu_);
        in_transaction_ = false;
      }
      // Going on silently on a fresh connection would run the next
      // statements outside the transaction the user opened.
      if (lost) throw DbError(std::string(kLostTransaction));
      conn = hooks_.open();
    }
    lock.lock();
    conn_ = std::move(conn);
    use.conn_ = conn_.get();
    // A close that came while the connection was being opened or checked
    // found nothing to stop; the call must not run on a closed session.
    if (closed_) {
      lock.unlock();
      throw DbError(hooks_.closed_text);
    }
    return use;
  }

  //! Non-blocking. The number of calls waiting for their turn (tests).
  std::size_t waiting() const {
    std::lock_guard lock(mu_);
    return waiting_.size();
  }

  //! Blocking. Stops the running statement, waits up to the close wait for
  //! its call to end and closes the connection (a call still running closes
  //! it when it ends); later calls fail with the closed text. Never throws;
  //! a second call is harmless.
  void close() noexcept {
    std::function<void()> after;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      if (busy_ && conn_ && hooks_.stop) {
        try {
          after = hooks_.stop(*conn_);
        } catch (...) {
          // A stop that cannot be sent leaves that statement running.
        }
      }
    }
    cv_.notify_all();
    if (after) {
      try {
        after();
      } catch (...) {
      }
    }
    std::unique_ptr<Conn> to_close;
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, hooks_.close_wait, [&] { return !busy_; });
    if (!busy_) to_close = std::move(conn_);
    lock.unlock();
    // `to_close` is closed here, outside the lock.
  }

 protected:
  //! Non-blocking. Calls `fn(const Conn*)` under the session's lock with
  //! the current connection (null when there is none), for a driver's
  //! accessors of what the connection is (its server thread id, say).
  template <class F>
  auto peek(F&& fn) const {
    std::lock_guard lock(mu_);
    return fn(static_cast<const Conn*>(conn_.get()));
  }

 private:
  // Ends the running call: a broken connection (or any, once closed) is
  // closed, and a transaction it held is remembered as lost.
  void leave() noexcept {
    std::unique_ptr<Conn> to_close;
    {
      std::lock_guard lock(mu_);
      TW_ASSERT(busy_, "only the call that has the session leaves it");
      if (conn_) {
        const bool broken = hooks_.usable && !hooks_.usable(*conn_);
        if (broken || closed_) {
          to_close = std::move(conn_);
          if (broken && in_transaction_ && !closed_) lost_transaction_ = true;
          in_transaction_ = false;
        } else if (hooks_.in_transaction) {
          in_transaction_ = hooks_.in_transaction(*conn_);
        }
      }
      last_used_ = std::chrono::steady_clock::now();
      busy_ = false;
    }
    cv_.notify_all();
    // `to_close` is closed here, outside the lock.
  }

  const SessionHooks<Conn> hooks_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::uint64_t> waiting_;  // tickets of the calls waiting, in arrival order
  std::uint64_t next_ticket_ = 0;
  bool busy_ = false;
  bool closed_ = false;
  bool in_transaction_ = false;
  bool lost_transaction_ = false;
  std::chrono::steady_clock::time_point last_used_ = std::chrono::steady_clock::now();
  std::unique_ptr<Conn> conn_;
};

//! The connection one operation works on: its tab's session connection
//! when the work has a session key, else a pool lease. The lease goes back
//! (or the session is free) when this ends.
template <class Conn>
class Borrowed {
 public:
  using Lease = typename Pool<Conn>::Lease;
  using Use = typename Session<Conn>::Use;

  explicit Borrowed(Lease lease) : held_(std::in_place_index<0>, std::move(lease)) {}
  explicit Borrowed(Use use) : held_(std::in_place_index<1>, std::move(use)) {}

  Conn& conn() const { return held_.index() == 0 ? std::get<0>(held_).conn() : std::get<1>(held_).conn(); }
  Conn* operator->() const { return &conn(); }
  //! True for a tab's session, whose state is the tab's own.
  bool is_session() const { return held_.index() == 1; }
  //! A pooled connection is closed instead of going back (its session state
  //! was changed); a session keeps its state, which is the tab's own.
  void discard() {
    if (held_.index() == 0) std::get<0>(held_).discard();
  }
  //! Keeps `scope` for as long as the connection is held, ending it before
  //! the connection goes back: every statement of the operation is then
  //! stopped on the server by a cancel, and none of the next user's.
  void stop_on_cancel(std::unique_ptr<CancelScope> scope) { scope_ = std::move(scope); }

 private:
  std::variant<Lease, Use> held_;
  std::unique_ptr<CancelScope> scope_;  // declared last: ends before the connection goes back
};

}  // namespace tw::kit
