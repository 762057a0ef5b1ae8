// SQLite connections and the pool a driver lends them from.
//
// A connection is opened for reading and writing on a plain path: the file
// is never created, and a name with "?" or "#" never turns into URI options
// (this library is built with URI names on, so a path that starts with
// "file:" is opened as "./file:…"). Every connection enforces foreign keys
// and waits up to 5 seconds for a locked database.
//
// The pool lends each connection to one operation at a time and opens new
// ones on demand, up to 10; a caller waits up to 30 seconds for one. The
// in-memory database ":memory:" (and the private temporary database "")
// exist once per connection, so their pool holds exactly one connection:
// every operation then sees the same database.
//
// Cancellation: while a statement runs, `CancelScope` registers a hook on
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
#include "db/driver.hpp"

namespace tw::sqlite {

//! One open SQLite connection. Used by one thread at a time.
class Connection {
 public:
  //! Blocking. Opens `path` (see the file comment); throws `DbError` with
  //! SQLite's message.
  explicit Connection(const std::string& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* db() const { return db_; }

  //! Any thread. Stops the running statement and any that starts before
  //! `clear_stop`.
  void request_stop();
  void clear_stop() { stop_.store(false, std::memory_order_relaxed); }
  bool stop_requested() const { return stop_.load(std::memory_order_relaxed); }

 private:
  static int progress(void* self);
  sqlite3* db_ = nullptr;
  std::atomic<bool> stop_{false};
};

//! The path handed to sqlite3_open_v2 for a configured file path.
std::string plain_open_path(const std::string& path);

//! True for the names that give a private database per connection.
bool is_private_database(const std::string& path);

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  class Lease;

  //! Blocking. Opens the first connection at once, so a missing or
  //! unreadable file fails here. Throws `DbError`.
  static std::shared_ptr<Pool> open(const std::string& path);

  //! Blocking up to 30 seconds (or until `cancel`). Lends a connection;
  //! throws `DbError` when the pool is closed or none became free.
  Lease acquire(const CancelToken& cancel);

  //! Non-blocking. Closes the idle connections; lent ones are closed when
  //! they come back. Later `acquire` calls fail.
  void close();

  std::size_t max_size() const { return max_size_; }

  //! A lent connection; goes back to the pool when destroyed.
  class Lease {
   public:
    Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn)
        : pool_(std::move(pool)), conn_(std::move(conn)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) noexcept = default;
    ~Lease();
    Connection& conn() const { return *conn_; }
    sqlite3* db() const { return conn_->db(); }

   private:
    std::shared_ptr<Pool> pool_;
    std::unique_ptr<Connection> conn_;
  };

 private:
  Pool(std::string path, std::size_t max_size) : path_(std::move(path)), max_size_(max_size) {}
  void give_back(std::unique_ptr<Connection> conn);

  std::string path_;
  std::size_t max_size_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Connection>> idle_;  // most recently returned last
  std::size_t open_count_ = 0;                     // idle + lent + being opened
  bool closed_ = false;
};

//! The message of a closed pool.
inline constexpr std::string_view kPoolClosed = "attempted to acquire a connection on a closed pool";

//! Registers the stop hook of `token` on a lent connection for the scope's
//! life; throws `DbError("interrupted")` at once when the task was aborted.
class CancelScope {
 public:
  CancelScope(Connection& conn, const CancelToken& token);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  Connection& conn_;
  CancelRegistration reg_;
};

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

//! The connection's last error as a `DbError`.
DbError last_error(sqlite3* db);

}  // namespace tw::sqlite
