// MySQL and MariaDB client connections on MariaDB Connector/C: opening one
// from a saved connection, the small pool the catalog and edit operations
// borrow from, the pinned session that runs the editor's statements, and
// the result rows of our own statements (connection.cpp; those that bind
// their values, statements.cpp).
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
// So the user statements of one editor tab run, one at a time and in
// order, on one connection that nobody else uses (tabs each have their own,
// db/common/session_map.hpp; work of no tab shares the driver's one), and
// so do the row edits, DDL and catalog reads behind that tab: a grid edit
// of a temporary table must reach that temporary table, not the permanent
// one of the same name. The pool serves the work of no tab, which carries
// every name it needs and leaves no state behind.
//
// Time-outs: every connection has TCP keep-alive; pooled connections also
// read and write time-outs of a minute; sessions a write time-out only, as
// a read time-out would kill a long legitimate query. A frozen server is
// left by cancelling (below).
//
// Cancellation: while an operation works on a connection, a hook on the
// task's token sends `KILL QUERY <thread id>` over a second connection. The
// server stops the statement (the victim reads error 1317, or for some
// statements just an early end); afterwards the connection is drained and
// pinged, and thrown away when it no longer answers. When the kill cannot
// reach the server, the victim's socket is shut down, so a frozen server
// never holds a cancelled operation. Disconnecting kills every statement
// still running on the driver's connections.
#pragma once

#include <mysql.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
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
#include "db/common/ssl_mode.hpp"
#include "db/driver.hpp"

namespace tw::mysql {

//! How a connection asks for TLS (the saved `sslMode`).
using db::SslMode;

//! Reads a saved `sslMode` (db/common/ssl_mode.hpp): "disabled",
//! "preferred", "required", "verify-ca" or "verify-full"; absent or empty
//! keeps the library's default. Throws `DbError` for any other.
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
  bool is_unsigned = false;  // Int: `integer` holds the bits of an unsigned value

  static Param null() { return {}; }
  static Param of_text(std::string t) { return {Text, std::move(t), 0}; }
  static Param of_int(std::int64_t v) { return {Int, {}, v}; }
  static Param of_uint(std::uint64_t v) { return {Int, {}, static_cast<std::int64_t>(v), true}; }
  static Param of_bytes(std::string b) { return {Bytes, std::move(b), 0}; }
};

//! What a connection is for, which decides its network time-outs.
enum class Role {
  //! Our own statements (pool): read and write time-outs of a minute, so a
  //! frozen server fails a catalog read instead of hanging it.
  Pooled,
  //! The editor's statements: a write time-out but no read time-out, which
  //! would kill a long legitimate query.
  Session,
  //! A connection that sends one KILL QUERY: every time-out a few seconds.
  Kill,
};

//! One open client connection; used by one thread at a time (`shut` and
//! `thread_id` from any).
class Connection {
 public:
  //! Blocking. Opens a connection with TCP keep-alive and the time-outs of
  //! `role`; throws `DbError` for a field holding a NUL, `MysqlError` with
  //! the library's message, or a clear text when the TLS the mode asks for
  //! cannot be had.
  static std::unique_ptr<Connection> open(const ConnectParams& params, Role role = Role::Pooled);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  MYSQL* handle() const { return m_; }
  unsigned long thread_id() const { return thread_id_; }
  //! The settings the connection was opened with (a KILL QUERY for its
  //! statement goes to the same server as the same user).
  const ConnectParams& params() const { return params_; }
  //! The socket of the connection (for shutting it down from a cancel).
  int socket() const { return socket_; }

  //! Any thread. Refuses every later statement of this connection with
  //! `kPoolClosed` (the driver is disconnecting).
  void shut() { shut_.store(true, std::memory_order_relaxed); }
  bool is_shut() const { return shut_.load(std::memory_order_relaxed); }

  //! Non-blocking. Throws `DbError` when `sql` holds a NUL or the
  //! connection was shut; every statement run on the connection passes here.
  void check_statement(std::string_view sql) const;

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

  //! Blocking. Prepares `sql` and binds `params` in order, running nothing;
  //! `params` must outlive the statement's execution. The statement closes
  //! when the handle goes. Throws `MysqlError`.
  std::unique_ptr<MYSQL_STMT, my_bool (*)(MYSQL_STMT*)> prepare_bound(std::string_view sql,
                                                                      const std::vector<Param>& params);

  //! Blocking. Reads and drops any results still pending, then pings.
  //! False when the connection no longer answers (and it is marked broken).
  bool recover();

  //! The last error of this connection as an exception; marks the
  //! connection broken on a client-side failure (lost server, protocol).
  MysqlError failure();
  //! The same for the last error of the statement `st` of this connection.
  MysqlError stmt_failure(MYSQL_STMT* st);

  bool broken() const { return broken_; }
  void mark_broken() { broken_ = true; }

  //! Non-blocking. Whether the server's default database of this
  //! connection is known to be `name`, so that switching to it can be left
  //! out. Known only where the server reports every change of it (see
  //! `track_database`) and nothing since could have changed it unreported.
  bool in_database(std::string_view name) const;
  //! Blocking (one round trip). Asks the server to report each change of
  //! the default database, if it can; until then `in_database` is false.
  void track_database();
  //! Non-blocking. Before a user statement `sql` runs: one that mentions
  //! the reporting itself may turn it off, so the default database is
  //! never again taken as known on this connection.
  void note_user_statement(std::string_view sql);
  //! Non-blocking. After a statement that failed (an error packet carries
  //! no report): the default database is taken as unknown until a switch
  //! to a database succeeds.
  void forget_database() { database_sure_ = false; }
  //! Non-blocking. After a switch to a database succeeded.
  void entered_database() { database_sure_ = true; }

  std::chrono::steady_clock::time_point created() const { return created_; }
  std::chrono::steady_clock::time_point last_used() const { return last_used_; }
  void touch() { last_used_ = std::chrono::steady_clock::now(); }

  //! Whether the server takes a prepared statement run once with arrays of
  //! values (MariaDB's bulk operations); never on a MySQL server.
  bool bulk_capable() const;

 private:
  friend class ArrayStatement;
  Connection(MYSQL* m, ConnectParams params);
  //! Blocking. Prepares `sql`, binds `params` and runs it; the statement
  //! closes when the handle goes. Throws `MysqlError`.
  std::unique_ptr<MYSQL_STMT, my_bool (*)(MYSQL_STMT*)> run_prepared(std::string_view sql,
                                                                     const std::vector<Param>& params);

  MYSQL* m_ = nullptr;
  ConnectParams params_;
  unsigned long thread_id_ = 0;
  int socket_ = -1;
  std::atomic<bool> shut_{false};
  bool broken_ = false;
  bool tracks_database_ = false;  // the server reports each change of the default database
  bool database_sure_ = true;     // no statement since the last report could have changed it unreported
  std::chrono::steady_clock::time_point created_;
  std::chrono::steady_clock::time_point last_used_;
};

//! The values of one parameter for a run of an `ArrayStatement`: the buffer
//! type and, per row, a pointer to its bytes and their length (texts and
//! bytes) or an integer (`MYSQL_TYPE_LONGLONG`), and an indicator
//! (`STMT_INDICATOR_NONE`, or `STMT_INDICATOR_NULL` for SQL NULL). The
//! pointed-to bytes are not copied and must outlive the run.
struct ParamArray {
  enum_field_types type = MYSQL_TYPE_STRING;
  std::vector<const char*> data;
  std::vector<unsigned long> lengths;
  std::vector<std::int64_t> integers;
  std::vector<char> indicators;

  void clear() {
    data.clear();
    lengths.clear();
    integers.clear();
    indicators.clear();
  }
};

//! A statement prepared once on a connection and run with arrays of
//! values, all rows in one request (only where `bulk_capable`).
class ArrayStatement {
 public:
  //! Blocking. Prepares `sql`; throws `DbError` for a NUL or a shut
  //! connection, `MysqlError` from the server.
  ArrayStatement(Connection& conn, std::string_view sql);
  ~ArrayStatement();
  ArrayStatement(const ArrayStatement&) = delete;
  ArrayStatement& operator=(const ArrayStatement&) = delete;

  //! Blocking. Runs the statement once for `rows` rows, the values of
  //! parameter i in `params[i]` (one per placeholder, each holding `rows`
  //! values). Throws `MysqlError`: a failing row fails the whole run, and
  //! the server keeps none of its rows.
  void run(const std::vector<ParamArray>& params, std::size_t rows);

 private:
  Connection& conn_;
  MYSQL_STMT* st_ = nullptr;
};

//! Drains every result still pending on `m` (after a statement whose rows
//! were read, or a CALL); never throws. False when the connection failed.
bool drain_results(MYSQL* m);

//! Blocking (a few seconds at most). Sends `KILL QUERY id` on a new
//! connection of its own (short time-outs, so a frozen server cannot hold
//! the canceller). False when it could not be sent; never throws.
bool kill_query(const ConnectParams& params, unsigned long thread_id) noexcept;

//! The stop of a cancel scope (db/common/cancel_scope.hpp) for the
//! statement running on `conn`: KILL QUERY over a second connection, and
//! when that cannot reach the server (it is frozen or gone), the
//! connection's socket is shut down so the waiting call returns (the
//! connection is then lost). `conn` must outlive the scope.
std::function<void()> kill_stop(const Connection& conn);

//! The pool of connections for our own statements (db/common/pool.hpp).
using Pool = kit::Pool<Connection>;

//! Blocking. The pool of connections opened with `params`, with the server
//! limits of `kit::PoolLimits::for_server`. Closing sends KILL QUERY for
//! every statement running on a lent connection and waits for them to come
//! back. Opens the first connection at once, so bad credentials or an
//! unreachable server fail here. Throws `MysqlError`.
std::shared_ptr<Pool> open_pool(const ConnectParams& params);

//! One server session of the editor (db/common/session.hpp): the driver's
//! shared one (work of no tab) or a tab's own (see the file comment).
class Session : public kit::Session<Connection> {
 public:
  using kit::Session<Connection>::Session;

  //! Non-blocking. The server thread id of the current connection (0 when
  //! none; tests).
  unsigned long thread_id() const;
};

//! What a session does with its connection: opens it with `params` and
//! the session role, drops it when it broke, pings one idle for more than
//! 30 seconds (the server may have dropped it meanwhile), reads the
//! server's open-transaction flag after each call, and on close sends KILL
//! QUERY for a statement still running.
kit::SessionHooks<Connection> session_hooks(const ConnectParams& params);

//! The connection one operation works on (db/common/session.hpp): its
//! tab's session connection when the work has a session key, else a pool
//! lease.
using Borrowed = kit::Borrowed<Connection>;

//! `held`, stopped on the server while it lives when `cancel` is aborted
//! (`kill_stop`). Throws `DbError` with `kit::kCancelled` when `cancel` was
//! already aborted.
Borrowed lend(Borrowed held, const CancelToken& cancel);

}  // namespace tw::mysql
