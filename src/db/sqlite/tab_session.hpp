// The connection an editor tab keeps on an SQLite file, and how an
// operation borrows a connection: the tab's own when the work has a
// session key, else one from the pool.
//
// A file's connections share its data but not their transactions: a BEGIN
// in tab A and a ROLLBACK in tab B must meet two connections, or B would
// roll back A's work. So each tab's work runs, in order, on a connection of
// its own, opened on the tab's first work and closed when the tab closes
// (`close`, through the driver's session map) or the driver disconnects.
// A private database (":memory:") exists once per connection, so its tabs
// all share the pool's one connection instead.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "db/sqlite/connection.hpp"

namespace tw::sqlite {

class TabSession {
 public:
  explicit TabSession(std::string path) : path_(std::move(path)) {}
  TabSession(const TabSession&) = delete;
  TabSession& operator=(const TabSession&) = delete;

  //! Exclusive use of the tab's connection for one operation.
  class Use {
   public:
    Connection& conn() const { return *conn_; }
    sqlite3* db() const { return conn_->db(); }

   private:
    friend class TabSession;
    Use(std::unique_lock<std::timed_mutex> lock, Connection* conn) : lock_(std::move(lock)), conn_(conn) {}
    std::unique_lock<std::timed_mutex> lock_;
    Connection* conn_;
  };

  //! Blocking while another operation of the tab runs (up to 30 seconds, or
  //! until `cancel`). Opens the connection on first use. Throws `DbError`
  //! when the session is closed, the wait ran out or the open failed.
  Use enter(const CancelToken& cancel);

  //! Blocking until the operation running now has stopped: its statement
  //! is interrupted. Closes the connection; later `enter` calls fail.
  void close() noexcept;

 private:
  const std::string path_;
  std::timed_mutex run_mu_;  // held by the operation that runs
  std::mutex state_mu_;      // guards the fields below
  bool closed_ = false;
  std::unique_ptr<Connection> conn_;
};

//! A borrowed connection: a pool lease or a tab's connection.
class Borrowed {
 public:
  explicit Borrowed(Pool::Lease lease) : held_(std::move(lease)) {}
  explicit Borrowed(TabSession::Use use) : held_(std::move(use)) {}

  Connection& conn() const {
    return std::visit([](const auto& h) -> Connection& { return h.conn(); }, held_);
  }
  sqlite3* db() const { return conn().db(); }

 private:
  std::variant<Pool::Lease, TabSession::Use> held_;
};

}  // namespace tw::sqlite
