// The connection pool every driver lends its connections from.
//
// A driver supplies only what is its own: how to open a connection, how to
// make one that comes back fit for its next user, whether it may be lent
// again, and how to stop the statement running on a lent one. The limits
// (how many connections, how long a caller waits for one, when an idle or
// old connection is replaced, how long closing waits) are options, named
// once for every driver in session_texts.hpp.
//
// Connections are lent one operation at a time. The most recently returned
// one is lent first, so work that follows other work usually finds the same
// connection (and its warm caches). A caller that finds none free waits in
// short steps, so an aborted task stops waiting soon, up to the acquire
// time-out.
//
// Closing marks the pool closed (later `acquire` calls fail with
// `kPoolClosed`), closes the idle connections and stops every statement
// running on a lent one: a disconnect must not leave runaway statements
// behind. Lent connections are closed as they come back.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime.hpp"
#include "db/common/session_texts.hpp"
#include "db/common/db_error.hpp"
#include "util/check.hpp"

namespace tw::kit {

//! The limits of one pool.
struct PoolLimits {
  std::size_t max_size = kMaxConnections;                       //!< connections open at once (idle + lent)
  std::chrono::milliseconds acquire_timeout = kAcquireTimeout;  //!< longest wait for a free connection
  std::optional<std::chrono::milliseconds> idle_limit;          //!< an idle connection older is closed
  std::optional<std::chrono::milliseconds> lifetime_limit;      //!< a connection older is replaced
  std::chrono::milliseconds close_wait{0};                      //!< how long `close` waits for lent connections

  //! The limits of a pool of server connections: `kMaxConnections`, the
  //! acquire time-out, the idle and lifetime limits and the close wait.
  static PoolLimits for_server() {
    PoolLimits l;
    l.idle_limit = kIdleLimit;
    l.lifetime_limit = kLifetimeLimit;
    l.close_wait = kCloseWait;
    return l;
  }
};

//! What a driver tells the pool about its connections.
template <class Conn>
struct PoolHooks {
  //! Blocking. Opens a connection; throws `DbError`. Required.
  std::function<std::unique_ptr<Conn>()> open;
  //! Blocking (a statement or two). Runs when a lease ends, before the
  //! connection goes back: undoes what the lease's work left on it (an open
  //! transaction, a changed setting); must not throw. False: the connection
  //! is closed instead. Absent: nothing to undo.
  std::function<bool(Conn&)> reset;
  //! Non-blocking. False for a connection that must be closed rather than
  //! lent again (it broke). Absent: every connection is reusable.
  std::function<bool(const Conn&)> reusable;
  //! Called under the pool's lock for every lent connection when the pool
  //! closes; must not block nor call the pool. Stops what can be stopped at
  //! once and answers work to run once the lock is released (may be empty),
  //! which must not touch the connection: it may be closed by then.
  std::function<std::function<void()>(Conn&)> stop;
};

template <class Conn>
class Pool : public std::enable_shared_from_this<Pool<Conn>> {
 public:
  using Clock = std::chrono::steady_clock;

  //! A lent connection; goes back to the pool when destroyed.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&& o) noexcept {
      if (this != &o) {
        give_back();
        pool_ = std::move(o.pool_);
        conn_ = std::move(o.conn_);
        created_ = o.created_;
        discard_ = o.discard_;
      }
      return *this;
    }
    ~Lease() { give_back(); }

    //! The lent connection; valid while the lease lives.
    Conn& conn() const { return *conn_; }
    Conn* operator->() const { return conn_.get(); }
    //! The connection is closed instead of going back (its session state
    //! was changed, by a USE for instance).
    void discard() { discard_ = true; }

   private:
    friend class Pool;
    Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Conn> conn, Clock::time_point created)
        : pool_(std::move(pool)), conn_(std::move(conn)), created_(created) {}
    void give_back() noexcept {
      if (pool_ && conn_) {
        if (!discard_ && pool_->hooks_.reset && !pool_->hooks_.reset(*conn_)) discard_ = true;
        pool_->give_back(std::move(conn_), created_, discard_);
      }
      pool_.reset();
    }

    std::shared_ptr<Pool> pool_;
    std::unique_ptr<Conn> conn_;
    Clock::time_point created_{};
    bool discard_ = false;
  };

  virtual ~Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  //! Blocking. A pool whose first connection is opened at once, so bad
  //! settings fail here. Throws what `hooks.open` throws.
  static std::shared_ptr<Pool> open(PoolLimits limits, PoolHooks<Conn> hooks) {
    std::shared_ptr<Pool> pool(new Pool(limits, std::move(hooks)));
    pool->open_first();
    return pool;
  }

  //! Blocking up to the acquire time-out (or until `cancel`). Lends a
  //! connection; throws `DbError` when the pool is closed, the task was
  //! aborted, none became free in time, or opening one failed.
  Lease acquire(const CancelToken& cancel) {
    auto deadline = Clock::now() + limits_.acquire_timeout;
    std::unique_lock lock(mu_);
    for (;;) {
      if (closed_) throw DbError(std::string(kPoolClosed));
      auto now = Clock::now();
      while (!idle_.empty()) {
        Slot slot = std::move(idle_.back());
        idle_.pop_back();
        if (expired(slot, now)) {
          --open_count_;
          lock.unlock();
          slot.conn.reset();  // closing may talk to the server: not under the lock
          lock.lock();
          if (closed_) throw DbError(std::string(kPoolClosed));
          continue;
        }
        lent_.push_back(slot.conn.get());
        return Lease(this->shared_from_this(), std::move(slot.conn), slot.created);
      }
      if (open_count_ < limits_.max_size) {
        ++open_count_;
        lock.unlock();
        std::unique_ptr<Conn> conn;
        try {
          conn = hooks_.open();
        } catch (...) {
          lock.lock();
          --open_count_;
          cv_.notify_all();
          throw;
        }
        lock.lock();
        if (closed_) {
          --open_count_;
          cv_.notify_all();
          lock.unlock();
          conn.reset();
          throw DbError(std::string(kPoolClosed));
        }
        lent_.push_back(conn.get());
        return Lease(this->shared_from_this(), std::move(conn), Clock::now());
      }
      if (cancel.cancelled()) throw DbError(std::string(kCancelled));
      // Short waits, so an aborted task stops waiting soon.
      if (cv_.wait_for(lock, kWaitStep) == std::cv_status::timeout && Clock::now() >= deadline) {
        throw DbError(std::string(kPoolTimedOut));
      }
    }
  }

  //! Non-blocking. Closes the pool (see the file comment) and then waits up
  //! to the close wait for the lent connections to come back. Never throws;
  //! calling it again is harmless.
  void close() noexcept {
    std::vector<Slot> to_close;
    std::vector<std::function<void()>> stops;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      to_close.swap(idle_);
      open_count_ -= to_close.size();
      if (hooks_.stop) {
        for (Conn* c : lent_) {
          try {
            if (auto after = hooks_.stop(*c)) stops.push_back(std::move(after));
          } catch (...) {
            // A stop that cannot be sent leaves that statement running.
          }
        }
      }
    }
    cv_.notify_all();
    to_close.clear();
    for (auto& s : stops) {
      try {
        s();
      } catch (...) {
      }
    }
    if (limits_.close_wait.count() > 0) {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, limits_.close_wait, [&] { return open_count_ == 0; });
    }
  }

  //! Non-blocking. True once `close` was called.
  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  //! The most connections open at once.
  std::size_t max_size() const { return limits_.max_size; }

  //! Non-blocking. Connections open now (idle, lent and being opened).
  std::size_t open_count() const {
    std::lock_guard lock(mu_);
    return open_count_;
  }

  //! Non-blocking. Connections lent now.
  std::size_t lent_count() const {
    std::lock_guard lock(mu_);
    return lent_.size();
  }

 protected:
  Pool(PoolLimits limits, PoolHooks<Conn> hooks) : limits_(limits), hooks_(std::move(hooks)) {}

  //! Blocking. Opens the first connection into the idle list (for the
  //! `open` of a derived pool).
  void open_first() {
    auto conn = hooks_.open();
    std::lock_guard lock(mu_);
    idle_.push_back(Slot{std::move(conn), Clock::now(), Clock::now()});
    ++open_count_;
  }

 private:
  struct Slot {
    std::unique_ptr<Conn> conn;
    Clock::time_point created;
    Clock::time_point last_used;
  };

  bool expired(const Slot& s, Clock::time_point now) const {
    if (limits_.idle_limit && now - s.last_used > *limits_.idle_limit) return true;
    if (limits_.lifetime_limit && now - s.created > *limits_.lifetime_limit) return true;
    return false;
  }

  void give_back(std::unique_ptr<Conn> conn, Clock::time_point created, bool discard) noexcept {
    std::unique_ptr<Conn> to_close;
    {
      std::lock_guard lock(mu_);
      TW_ASSERT(std::count(lent_.begin(), lent_.end(), conn.get()) == 1,
                "a lease gives back a connection its pool lent, and only once");
      lent_.erase(std::remove(lent_.begin(), lent_.end(), conn.get()), lent_.end());
      bool keep = !closed_ && !discard && (!hooks_.reusable || hooks_.reusable(*conn));
      if (keep) {
        idle_.push_back(Slot{std::move(conn), created, Clock::now()});
      } else {
        to_close = std::move(conn);
        --open_count_;
      }
      TW_ASSERT(idle_.size() + lent_.size() <= open_count_, "every idle or lent connection is counted open");
    }
    cv_.notify_all();
    // `to_close` is closed here, outside the lock.
  }

  const PoolLimits limits_;
  const PoolHooks<Conn> hooks_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Slot> idle_;   // most recently returned last
  std::vector<Conn*> lent_;  // owned by their leases
  std::size_t open_count_ = 0;
  bool closed_ = false;
};

}  // namespace tw::kit
