// SQLite connections and the pool a driver lends them from.
//
// A connection is opened for reading and writing on a plain path: the file
// is never created, and a name with "?" or "#" never turns into URI options
// (this library is built with URI names on, so a path that starts with
// "file:" is opened as "./file:…"). Every connection enforces foreign keys
// and waits up to 5 seconds for a locked database.
//
// The pool lends each connection to one operation at a time and opens new
// ones on demand, up to 10; a caller waits up to 30 seconds for one. Closing
// it (disconnect) stops every statement still running on a lent connection. The
// in-memory database ":memory:" (and the private temporary database "")
// exist once per connection, so their pool holds exactly one connection:
// every operation then sees the same database.
//
// Cancellation: while a statement runs, its cancel scope registers a hook on
// the task's token that raises the connection's stop flag and calls
// sqlite3_interrupt. The progress handler checks the flag as well, so an
// abort that comes between two statements (when SQLite resets its own
// interrupt flag) still stops the next one. The scope removes the hook
// before the connection goes back, so a late abort never hits the
// statement of another operation.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime.hpp"
#include "db/common/cancel_scope.hpp"
#include "db/common/pool.hpp"
#include "db/common/session.hpp"
#include "db/driver.hpp"

namespace tw::sqlite {

//! One open SQLite connection. Used by one thread at a time.
class Connection {
 public:
  //! Blocking. Opens `path` (see the file comment); throws `DbError` with
  //! SQLite's message.
  //! A path holding a NUL is refused ("host", the field it comes from).
  explicit Connection(const std::string& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* db() const { return db_; }

  //! Blocking. Loads the file's schema when it is not loaded yet or another
  //! connection changed it, with SQLite's name tables sized for it
  //! (allocator.hpp); a load that fails is left to the next statement,
  //! which fails the same way and says so.
  void load_schema() noexcept;

  //! Any thread. Stops the running statement and any that starts before
  //! `clear_stop`.
  void request_stop();
  //! Any thread. Clears a stop of `request_stop` (not one of `shut`).
  void clear_stop() { stop_.store(false, std::memory_order_relaxed); }
  //! Any thread. True while statements are to stop.
  bool stop_requested() const { return stop_.load(std::memory_order_relaxed) || shut_.load(std::memory_order_relaxed); }
  //! Any thread, while the connection is open. Stops the running statement
  //! and every later one for good (the driver is disconnecting): unlike a
  //! task's stop, no later operation clears it.
  void shut();

 private:
  static int progress(void* self);
  sqlite3* db_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<bool> shut_{false};
};

//! The path handed to sqlite3_open_v2 for a configured file path.
std::string plain_open_path(const std::string& path);

//! True for the names that give a private database per connection.
bool is_private_database(const std::string& path);

//! The pool of a driver's connections (db/common/pool.hpp).
using Pool = kit::Pool<Connection>;

//! Blocking. The pool of the file at `path`: at most 10 connections (one
//! for a private database), a caller waits up to 30 seconds for one, and
//! closing interrupts every statement running on a lent connection. Opens
//! the first connection at once, so a missing or unreadable file fails
//! here. Throws `DbError`.
std::shared_ptr<Pool> open_pool(const std::string& path);

//! The connection an editor tab keeps on the file (db/common/session.hpp).
//! A file's connections share its data but not their transactions: a BEGIN
//! in tab A and a ROLLBACK in tab B must meet two connections, or B would
//! roll back A's work. So each tab's work runs, in order, on a connection
//! of its own, opened on the tab's first work and closed when the tab
//! closes or the driver disconnects. A private database (":memory:") exists
//! once per connection, so its tabs all share the pool's one connection
//! instead.
using Session = kit::Session<Connection>;

//! What a tab's session does with its connection: opens `path`, and on
//! close interrupts the statement still running.
kit::SessionHooks<Connection> session_hooks(const std::string& path);

//! A borrowed connection: a pool lease or a tab's connection.
using Borrowed = kit::Borrowed<Connection>;

//! While alive, aborting `token` stops the statement running on `conn`
//! (its stop flag and sqlite3_interrupt; db/common/cancel_scope.hpp).
//! Throws `DbError` with `kit::kCancelled` at once when the task was
//! already aborted.
kit::CancelScope cancel_scope(Connection& conn, const CancelToken& token);

//! A prepared statement; finalized when destroyed.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept : stmt_(o.stmt_) { o.stmt_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept {
    std::swap(stmt_, o.stmt_);
    return *this;
  }
  ~Statement() { sqlite3_finalize(stmt_); }

  //! Prepares the first statement of `sql`; `tail` receives the offset of
  //! the rest. An empty statement (white space, comments) gives a null one.
  //! Throws `DbError`.
  static Statement prepare(sqlite3* db, std::string_view sql, std::size_t* tail = nullptr);

  sqlite3_stmt* get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

  //! Binds; `i` is 1-based. Throws `DbError`.
  void bind_text(int i, std::string_view text);
  void bind_int(int i, std::int64_t v);
  void bind_double(int i, double v);
  void bind_blob(int i, const std::vector<unsigned char>& bytes);
  void bind_null(int i);

  //! Blocking. One step: true for a row, false when done. Throws `DbError`.
  bool step();

  //! Blocking. Steps to the end, dropping rows.
  void run();

  //! Column `i` of the current row as text; nullopt for NULL.
  std::optional<std::string> text(int i) const;
  std::int64_t integer(int i) const { return sqlite3_column_int64(stmt_, i); }

 private:
  explicit Statement(sqlite3_stmt* s) : stmt_(s) {}
  sqlite3_stmt* stmt_ = nullptr;
};

//! Blocking. Runs every statement of `sql`, dropping rows. Throws `DbError`.
void exec(sqlite3* db, std::string_view sql);

//! Blocking. Runs `sql`, which must be one statement, dropping rows; a text
//! that holds more than one (a statement built from the user's fields, one
//! of which closed it and began another) fails with `refusal` before
//! anything runs. Throws `DbError`.
void exec_one(sqlite3* db, std::string_view sql, std::string_view refusal);

//! The connection's last error as a `DbError`.
DbError last_error(sqlite3* db);

}  // namespace tw::sqlite
