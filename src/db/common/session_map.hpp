// The server sessions a driver pins to session keys (editor tabs).
//
// Work done behind one tab must see the tab's session state (an open
// transaction, SET variables, the current database, temporary tables), and
// must not see another tab's: tab A's ROLLBACK must never undo tab B's
// UPDATE, and tab A's long query must never hold up tab B. So each key gets
// a session object of its own, made on the key's first work; the session
// object runs that key's work in order, and different keys run in parallel.
// A key's session lives until its tab closes (`release`) or the driver
// disconnects (`close`).
//
// The number of sessions is bounded: each one holds a server connection,
// and a runaway number of tabs must not exhaust the server's limit.
//
// `S` needs `void close() noexcept` (blocking until work running on it has
// ended; later work on it fails): the drivers' sessions are `kit::Session`
// (session.hpp).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "db/common/session_texts.hpp"
#include "db/common/db_error.hpp"

namespace tw::kit {

template <class S>
class SessionMap {
 public:
  //! `make` builds a fresh (not yet connected) session; it must not block.
  SessionMap(std::size_t max_sessions, std::function<std::shared_ptr<S>()> make)
      : max_(max_sessions), make_(std::move(make)) {}
  ~SessionMap() { close(); }
  SessionMap(const SessionMap&) = delete;
  SessionMap& operator=(const SessionMap&) = delete;

  //! Non-blocking. The session of `key`, made on first use. Throws
  //! `DbError` when the map is closed or already holds the most sessions.
  std::shared_ptr<S> get(std::string_view key) {
    std::lock_guard lock(mu_);
    if (closed_) throw DbError(std::string(kPoolClosed));
    auto it = sessions_.find(key);
    if (it != sessions_.end()) return it->second;
    if (sessions_.size() >= max_) throw DbError(too_many_sessions_text(max_));
    auto s = make_();
    sessions_.emplace(std::string(key), s);
    return s;
  }

  //! Blocking until work of `key` running now has ended. Closes and forgets
  //! the key's session (none: nothing happens); the key's next work gets a
  //! fresh one. Never throws.
  void release(std::string_view key) noexcept {
    std::shared_ptr<S> s;
    {
      std::lock_guard lock(mu_);
      auto it = sessions_.find(key);
      if (it == sessions_.end()) return;
      s = std::move(it->second);
      sessions_.erase(it);
    }
    s->close();  // outside the lock: other keys go on meanwhile
  }

  //! Blocking until the work running on every session has ended. Closes
  //! them all; later `get` calls fail. Never throws; a second call is
  //! harmless.
  void close() noexcept {
    std::map<std::string, std::shared_ptr<S>, std::less<>> all;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      all.swap(sessions_);
    }
    for (auto& [key, s] : all) s->close();
  }

  //! Non-blocking. The number of live sessions.
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return sessions_.size();
  }

  //! The most sessions at once.
  std::size_t max_size() const { return max_; }

 private:
  const std::size_t max_;
  const std::function<std::shared_ptr<S>()> make_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<S>, std::less<>> sessions_;
  bool closed_ = false;
};

}  // namespace tw::kit
