// MySQL and MariaDB client connections on MariaDB Connector/C: opening one
// from a saved connection, the small pool the catalog and edit operations
// borrow from, the pinned session that runs the editor's statements, and
// the result rows of our own statements.
//
// Connection fields go to the library as separate arguments, never pasted
// into a URL or an option string, so a password with "@" or "/" in it
// reaches the server as typed. Every connection speaks TCP (a host named
// "localhost" would otherwise mean the library's default unix socket),
// utf8mb4, and the session time zone +00:00, so that TIMESTAMP cells come
// back in UTC and their "+00:00" offset is true.
//
// Why a pinned session: the editor's statements may change server session
// state (BEGIN, SET, USE, LOCK TABLES, temporary tables). If each ran on
// whatever pooled connection was free, `BEGIN; UPDATE …; ROLLBACK` would
// commit the update on one connection and roll back nothing on another.
// So all user statements of one driver run, one at a time, on one
// connection that nobody else uses; the pool serves our own statements,
// which carry every name they need and leave no state behind.
//
// Cancellation: while a statement runs on a connection, a hook on the
// task's token sends `KILL QUERY <thread id>` over a second connection. The
// server stops the statement (the victim reads error 1317, or for some
// statements just an early end); afterwards the connection is drained and
// pinged, and thrown away when it no longer answers.
#pragma once

#include <mysql.h>

#include <chrono>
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

namespace tw::mysql {

//! How a connection asks for TLS (the saved `sslMode`).
enum class SslMode { LibraryDefault, Disabled, Preferred, Required, VerifyCa, VerifyFull };

//! Reads a saved `sslMode` ("disabled", "preferred", "required",
//! "verify-ca", "verify-full"; case and "_" for "-" do not matter; absent
//! or empty keeps the library's default). Throws `DbError` for any other.
SslMode parse_ssl_mode(const std::optional<std::string>& text);

//! What opening a connection needs.
struct ConnectParams {
  std::string host;
  unsigned port = 3306;
  std::string user;
  std::optional<std::string> password;
  std::optional<std::string> database;  // empty counts as none
  SslMode ssl = SslMode::LibraryDefault;
};

//! A failure reported by the library; `code` is the server's or the
//! client's error number (0 for failures of our own).
struct MysqlError : DbError {
  MysqlError(unsigned c, std::string text) : DbError(std::move(text)), code(c) {}
  unsigned code = 0;
};

//! The error number that means "No database selected".
inline constexpr unsigned kNoDatabaseSelected = 1046;
//! "Query execution was interrupted" (the answer to KILL QUERY).
inline constexpr unsigned kQueryInterrupted = 1317;
//! "PROCEDURE/FUNCTION … does not exist".
inline constexpr unsigned kRoutineDoesNotExist = 1305;

//! The text of a failure on `m`: server errors as
//! "error returned from database: 1146 (42S02): Table … doesn't exist",
//! client errors as the library's message alone.
std::string error_text(MYSQL* m);

//! Metadata of one result column, as the protocol gives it.
struct ColumnMeta {
  std::string name;
  enum_field_types type = MYSQL_TYPE_NULL;
  unsigned flags = 0;
  unsigned charsetnr = 0;
  unsigned long length = 0;
  unsigned decimals = 0;
  bool json = false;  // MariaDB marks JSON columns (LONGTEXT) by format name

  //! One of the string types (VARCHAR, VAR_STRING, STRING, ENUM, SET, the
  //! four BLOBs) whatever its charset.
  bool is_string_type() const;
  //! Carries the binary flag (a byte string).
  bool is_binary() const { return (flags & BINARY_FLAG) != 0; }
};

//! Reads the metadata of a library field.
ColumnMeta column_meta(const MYSQL_FIELD& f);

//! A whole result of one of our statements, every cell as its protocol
//! text (or bytes), SQL NULL as nullopt.
struct Rows {
  std::vector<ColumnMeta> columns;
  std::vector<std::vector<std::optional<std::string>>> cells;

  std::size_t size() const { return cells.size(); }
  //! Index of the first column named `name`, or -1.
  int find(std::string_view name) const;
};

//! A bound parameter of one of our statements.
struct Param {
  enum Kind { Null, Text, Int, Bytes } kind = Null;
  std::string text;  // Text and Bytes
  std::int64_t integer = 0;

  static Param null() { return {}; }
  static Param of_text(std::string t) { return {Text, std::move(t), 0}; }
  static Param of_int(std::int64_t v) { return {Int, {}, v}; }
  static Param of_bytes(std::string b) { return {Bytes, std::move(b), 0}; }
};

//! One open client connection; used by one thread at a time.
class Connection {
 public:
  //! Blocking. Opens a connection; throws `MysqlError` with the library's
  //! message, or a clear text when the TLS the mode asks for cannot be had.
  static std::unique_ptr<Connection> open(const ConnectParams& params);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  MYSQL* handle() const { return m_; }
  unsigned long thread_id() const { return thread_id_; }

  //! Blocking. Runs `sql` over the text protocol and drops every result.
  //! Throws `MysqlError`.
  void run(std::string_view sql);

  //! Blocking. Runs `sql` over the text protocol and answers its first
  //! result's rows (the rest are drained). Throws `MysqlError`.
  Rows query(std::string_view sql);

  //! Blocking. Prepares `sql`, binds `params` in order and answers the rows
  //! (empty for a statement without result). Throws `MysqlError`.
  Rows query(std::string_view sql, const std::vector<Param>& params);

  //! Blocking. Like `query` with parameters; answers the affected rows.
  std::uint64_t execute(std::string_view sql, const std::vector<Param>& params);

  //! Blocking. Reads and drops any results still pending, then pings.
  //! False when the connection no longer answers (and it is marked broken).
  bool recover();

  //! The last error of this connection as an exception; marks the
  //! connection broken on a client-side failure (lost server, protocol).
  MysqlError failure();

  bool broken() const { return broken_; }
  void mark_broken() { broken_ = true; }

  std::chrono::steady_clock::time_point created() const { return created_; }
  std::chrono::steady_clock::time_point last_used() const { return last_used_; }
  void touch() { last_used_ = std::chrono::steady_clock::now(); }

 private:
  explicit Connection(MYSQL* m);
  MysqlError stmt_failure(MYSQL_STMT* st);

  MYSQL* m_ = nullptr;
  unsigned long thread_id_ = 0;
  bool broken_ = false;
  std::chrono::steady_clock::time_point created_;
  std::chrono::steady_clock::time_point last_used_;
};

//! Drains every result still pending on `m` (after a statement whose rows
//! were read, or a CALL); never throws. False when the connection failed.
bool drain_results(MYSQL* m);

//! Sends `KILL QUERY id` on a connection other than the victim's; never
//! throws (a cancel that cannot be sent leaves the statement running).
class Pool;
void kill_query(Pool& pool, unsigned long thread_id) noexcept;

//! While alive, aborting `token` stops the statement running on `conn`
//! (KILL QUERY over a second connection). Throws `DbError("interrupted")`
//! at once when the task was already aborted. Destroying it waits for a
//! kill in flight, so a late kill never hits the next statement.
class KillScope {
 public:
  KillScope(std::shared_ptr<Pool> pool, const Connection& conn, const CancelToken& token);
  ~KillScope() { reg_.reset(); }
  KillScope(const KillScope&) = delete;
  KillScope& operator=(const KillScope&) = delete;

 private:
  CancelRegistration reg_;
};

//! The pool of connections for our own statements: at most 10 open, a
//! caller waits up to 30 seconds for one; idle connections are closed after
//! 600 seconds and any connection is replaced after 1800 seconds.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  class Lease;

  //! Blocking. Opens the first connection at once, so bad credentials or an
  //! unreachable server fail here. Throws `MysqlError`.
  static std::shared_ptr<Pool> open(ConnectParams params);

  //! Blocking up to 30 seconds (or until `cancel`). Lends a connection.
  //! Throws `DbError` when the pool is closed or none became free.
  Lease acquire(const CancelToken& cancel);

  //! Non-blocking. An idle connection when one is there (the pool's limit
  //! is not consulted), for sending a kill.
  std::unique_ptr<Connection> take_idle();

  //! Hands a connection back (closed when broken or the pool is closed).
  void give_back(std::unique_ptr<Connection> conn);

  //! Blocking. Marks the pool closed, closes the idle connections and waits
  //! (at most 10 seconds) for the lent ones, which close as they come back.
  void close() noexcept;

  bool closed() const;
  const ConnectParams& params() const { return params_; }

  //! A lent connection; goes back to the pool when destroyed.
  class Lease {
   public:
    Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn)
        : pool_(std::move(pool)), conn_(std::move(conn)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) noexcept = default;
    ~Lease();
    Connection& conn() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }
    //! The connection is closed instead of going back (its session state
    //! was changed, by a USE for instance).
    void discard() { discard_ = true; }

   private:
    std::shared_ptr<Pool> pool_;
    std::unique_ptr<Connection> conn_;
    bool discard_ = false;
  };

 private:
  explicit Pool(ConnectParams params) : params_(std::move(params)) {}

  ConnectParams params_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Connection>> idle_;  // most recently returned last
  std::size_t open_count_ = 0;                     // idle + lent + being opened
  bool closed_ = false;
};

//! The message of a closed pool.
inline constexpr std::string_view kPoolClosed = "attempted to acquire a connection on a closed pool";
//! The message of a pool that had no connection free in time.
inline constexpr std::string_view kPoolTimedOut = "pool timed out while waiting for an open connection";

//! The answer of the first statement after the server dropped a session
//! that had a transaction open.
inline constexpr std::string_view kLostTransaction =
    "The server closed this connection's session, and with it the open transaction (its changes were rolled "
    "back). Run the statements of the transaction again.";

//! The one connection that runs the editor's statements of a driver, one
//! statement at a time (see the file comment).
class Session {
 public:
  explicit Session(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}

  //! Exclusive use of the session connection for one call.
  class Use {
   public:
    Use(Use&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    ~Use();
    Connection& conn() const { return *s_->conn_; }
    //! Records whether the server reports an open transaction now.
    void note_status();

   private:
    friend class Session;
    explicit Use(Session* s) : s_(s) {}
    Session* s_;
  };

  //! Blocking while another statement of this driver runs (up to 30
  //! seconds, or until `cancel`). Opens the connection when there is none,
  //! and checks one that has been idle; a lost connection that had a
  //! transaction open fails once with a text that says so.
  Use enter(const CancelToken& cancel);

  //! Blocking. Closes the connection (waiting at most 10 seconds for a
  //! running statement); later `enter` calls fail like the closed pool.
  void close() noexcept;

  //! The server thread id of the current connection (0 when none; tests).
  unsigned long thread_id() const;

 private:
  std::shared_ptr<Pool> pool_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool busy_ = false;
  bool closed_ = false;
  bool in_transaction_ = false;
  bool lost_transaction_ = false;
  std::unique_ptr<Connection> conn_;
};

}  // namespace tw::mysql
