// PostgreSQL client connections on libpq: opening one from a saved
// connection, running our statements and the editor's, stopping a running
// statement, and the pool and tab sessions the driver works on.
//
// Connection fields go to libpq as separate keyword/value pairs
// (`PQconnectdbParams` with `expand_dbname` off), never pasted into a
// connection string, so a password or database name holding "=", a blank
// or a quote reaches the server as typed and cannot add options.
//
// Every statement goes through the extended query protocol (parse, bind,
// execute), with its values bound as text parameters of unspecified type;
// the server therefore refuses a text that holds more than one statement.
//
// Cancellation: while a statement runs, a hook on the task's token sends
// `PQcancel` for that statement's own connection (libpq opens a short
// connection of its own for it), so the server stops the statement and the
// connection stays usable. A server that does not take the request within
// a few seconds (a frozen one) has the statement's connection shut down
// instead, so the cancel and the statement's call both end; so does a
// disconnect with the statements still running on its pool and sessions.
//
// What a connection must not carry to its next user: an open or failed
// transaction (rolled back before the connection goes back, and the
// connection is closed when that fails), and a search path one call set
// (reset before it goes back). The pool does both when a lease ends.
#pragma once

#include <libpq-fe.h>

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
#include "db/driver.hpp"

namespace tw::postgres {

//! Reads a saved `sslMode` (db/common/ssl_mode.hpp) as libpq's sslmode
//! value ("disable", "allow", "prefer", "require", "verify-ca",
//! "verify-full"). Absent or empty: nullopt (libpq's default). Throws
//! `DbError` for any other text.
std::optional<std::string> parse_ssl_mode(const std::optional<std::string>& text);

//! What opening a connection needs.
struct ConnectParams {
  std::string host;
  unsigned port = 5432;
  std::string user;
  std::optional<std::string> password;
  std::optional<std::string> database;  //!< empty counts as none (libpq's default)
  std::optional<std::string> ssl_mode;  //!< a libpq sslmode value, or the default
  unsigned connect_timeout_s = 10;      //!< how long opening may take
};

//! A failure reported by libpq or the server.
struct PgError : DbError {
  PgError(std::string text, std::string state = {}) : DbError(std::move(text)), sqlstate(std::move(state)) {}
  std::string sqlstate;  //!< the server's SQLSTATE ("57014": cancelled), empty for client failures
};

//! The SQLSTATE of a statement stopped by a cancel request.
inline constexpr std::string_view kQueryCanceled = "57014";

//! The text of a failed result: "error returned from database: " and the
//! server's primary message, then " (line L, column C)" when the server
//! names the character of `statement` where the fault is (" (position N)"
//! when no statement is given or the position lies past its end). Client
//! failures: libpq's message.
std::string error_text(const PGresult* res, PGconn* conn, std::string_view statement = {});
//! The failure of `res` (null: the connection's) as a `PgError`: its
//! `error_text` and the server's SQLSTATE, when it gave one.
PgError result_error(const PGresult* res, PGconn* conn, std::string_view statement = {});

//! " (line L, column C)" of the 1-based character `position` (as the
//! server counts: one per UTF-8 character) in `statement`; lines end at
//! "\n". Empty when the position lies outside the statement.
std::string line_and_column(std::string_view statement, long position);

//! A whole result of one of our statements, every cell as its text form,
//! SQL NULL as nullopt.
struct Rows {
  std::vector<std::string> names;
  std::vector<Oid> types;
  std::vector<std::vector<std::optional<std::string>>> cells;

  std::size_t size() const { return cells.size(); }
  //! Index of the first column named `name`, or -1.
  int find(std::string_view name) const;
};

//! A bound text parameter; nullopt is SQL NULL.
using Param = std::optional<std::string>;

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
//! An owned libpq result.
using Result = std::unique_ptr<PGresult, ResultDeleter>;

//! One open libpq connection; used by one thread at a time (`cancel_handle`
//! from any while a statement runs).
class Connection {
 public:
  //! Blocking up to the connect time-out. Throws `PgError` with libpq's
  //! message (wrong host, port, password, database, TLS refused).
  static std::unique_ptr<Connection> open(const ConnectParams& params);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  PGconn* handle() const { return c_; }

  //! Blocking. Runs `sql` (one statement) with `params`; answers its rows
  //! (empty for a statement without rows). Throws `PgError`.
  Rows query(std::string_view sql, const std::vector<Param>& params = {});

  //! Blocking. Runs `sql` (one statement) with `params`; answers its whole
  //! (successful) result. Throws `PgError`.
  Result exec(std::string_view sql, const std::vector<Param>& params = {});

  //! Blocking. Runs `sql` (one statement) with `params`; answers the rows
  //! it affected. Throws `PgError`.
  std::uint64_t execute(std::string_view sql, const std::vector<Param>& params = {});

  //! Blocking. Sends `sql` without parameters and hands every result to
  //! `on_result` as it arrives: in single-row mode each row comes as its own
  //! PGRES_SINGLE_TUPLE result, then the closing one. The callback does not
  //! own the result. Throws `PgError` for the first failed result, after
  //! reading every result that follows it.
  void stream(std::string_view sql, const std::function<void(const PGresult*)>& on_result);

  //! Blocking. Prepares `sql` (one statement, as the unnamed statement,
  //! which the next statement replaces) and answers its description: its
  //! columns, no rows. Throws `PgError` for a statement the server refuses.
  Result describe(std::string_view sql);

  //! Blocking. Runs `copy_sql` (a COPY … TO STDOUT) and hands each of its
  //! data messages to `on_data` as it arrives (the text lives only during
  //! the call). A `DbError` from `on_data` stops the handing on: the rest
  //! is read off, and then it is thrown. Throws `PgError` when the server
  //! fails the COPY or the connection breaks.
  void copy_out(std::string_view copy_sql, const std::function<void(std::string_view data)>& on_data);

  //! PQTRANS_IDLE, PQTRANS_INTRANS, PQTRANS_INERROR, …
  PGTransactionStatusType transaction_status() const { return PQtransactionStatus(c_); }
  //! True when the connection broke (it must not be lent again).
  bool broken() const { return PQstatus(c_) != CONNECTION_OK; }
  //! The server process id serving this connection.
  int backend_pid() const { return PQbackendPID(c_); }

  //! True while the search path differs from the connection's default.
  bool search_path_changed = false;

 private:
  explicit Connection(PGconn* c) : c_(c) {}
  PGresult* run_params(std::string_view sql, const std::vector<Param>& params);

  PGconn* c_ = nullptr;
};

//! While alive, aborting `token` sends a cancel request for the statement
//! running on `conn`, and shuts the connection down when the server does
//! not take it within a few seconds (db/common/cancel_scope.hpp). Throws
//! `DbError` with `kit::kCancelled` at once when the task was already
//! aborted. Ending it waits for a cancel in flight, so a late cancel never
//! hits the next statement.
kit::CancelScope cancel_scope(Connection& conn, const CancelToken& token);

//! The pool of connections for work of no tab (db/common/pool.hpp).
using Pool = kit::Pool<Connection>;

//! Blocking. The pool of connections opened with `params`, with the server
//! limits of `kit::PoolLimits::for_server`. A connection goes back without
//! what its lease left on it: an open or failed transaction is rolled back
//! and a changed search path reset, and a connection where either fails
//! (or that broke) is closed instead, so nothing of one call reaches the
//! next user. Closing cancels every statement running on a lent
//! connection. Opens the first connection at once, so bad settings fail
//! here. Throws `PgError`.
std::shared_ptr<Pool> open_pool(const ConnectParams& params);

//! The server session of one editor tab (db/common/session.hpp): one
//! connection of its own, keeping the tab's state (open transaction, SET,
//! temporary tables) from call to call.
using Session = kit::Session<Connection>;

//! What a tab's session does with its connection: opens it with `params`,
//! drops it when it broke, and on close cancels a statement still running.
kit::SessionHooks<Connection> session_hooks(const ConnectParams& params);

//! The connection one operation works on: its tab's session connection,
//! else a pool lease (which goes back as `Pool` says).
using Borrowed = kit::Borrowed<Connection>;

}  // namespace tw::postgres
