// libpq connections, cancel, pool and tab sessions; see connection.hpp.
#include "db/postgres/connection.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <array>
#include <condition_variable>
#include <cstdlib>

#include "db/common/ssl_mode.hpp"
#include "util/atomic_file.hpp"
#include "util/c_text.hpp"

namespace tw::postgres {
namespace {

using ResultPtr = Result;

bool ok_status(ExecStatusType st) {
  return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_SINGLE_TUPLE || st == PGRES_EMPTY_QUERY;
}

// libpq messages end with a line feed; answers do not.
std::string trimmed(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

void check_text(std::string_view sql) {
  if (has_nul(sql)) throw DbError(nul_message("query"));
}

}  // namespace

std::optional<std::string> parse_ssl_mode(const std::optional<std::string>& text) {
  using db::SslMode;
  // libpq's own names, which its sslmode takes as they are.
  static constexpr std::array<db::OfferedSslMode, 6> kOffered{{
      {SslMode::Disabled, "disable"},
      {SslMode::Allow, "allow"},
      {SslMode::Preferred, "prefer"},
      {SslMode::Required, "require"},
      {SslMode::VerifyCa, "verify-ca"},
      {SslMode::VerifyFull, "verify-full"},
  }};
  const SslMode mode = db::parse_ssl_mode(text, kOffered);
  for (const auto& [m, name] : kOffered) {
    if (m == mode) return std::string(name);
  }
  return std::nullopt;  // the library's default
}

std::string line_and_column(std::string_view statement, long position) {
  if (position < 1) return {};
  long line = 1, column = 0, seen = 0;
  for (unsigned char c : statement) {
    if ((c & 0xC0) == 0x80) continue;  // inside a character
    if (++seen == position) return " (line " + std::to_string(line) + ", column " + std::to_string(column + 1) + ")";
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return {};
}

PgError result_error(const PGresult* res, PGconn* conn, std::string_view statement) {
  const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  return PgError(error_text(res, conn, statement), state ? state : "");
}

std::string error_text(const PGresult* res, PGconn* conn, std::string_view statement) {
  const char* primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (!primary) {
    std::string msg = trimmed(res ? PQresultErrorMessage(res) : nullptr);
    if (msg.empty()) msg = trimmed(PQerrorMessage(conn));
    return msg.empty() ? "unknown error" : msg;
  }
  std::string out = "error returned from database: " + std::string(primary);
  if (const char* pos = PQresultErrorField(res, PG_DIAG_STATEMENT_POSITION)) {
    std::string where = line_and_column(statement, std::strtol(pos, nullptr, 10));
    out += where.empty() ? " (position " + std::string(pos) + ")" : where;
  }
  return out;
}

int Rows::find(std::string_view name) const {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

std::unique_ptr<Connection> Connection::open(const ConnectParams& p) {
  std::string port = std::to_string(p.port);
  std::string timeout = std::to_string(p.connect_timeout_s);
  std::vector<const char*> keys, values;
  // The values must outlive the call below: they are the caller's fields,
  // the locals above or literals, never temporaries.
  auto add = [&](const char* k, const char* v) {
    keys.push_back(k);
    values.push_back(v);
  };
  for (const std::string* field : {&p.host, &p.user}) {
    if (has_nul(*field)) throw DbError(nul_message(field == &p.host ? "host" : "user"));
  }
  if (p.password && has_nul(*p.password)) throw DbError(nul_message("password"));
  if (p.database && has_nul(*p.database)) throw DbError(nul_message("database"));
  if (!p.host.empty()) add("host", p.host.c_str());
  add("port", port.c_str());
  if (!p.user.empty()) add("user", p.user.c_str());
  if (p.password) add("password", p.password->c_str());
  if (p.database && !p.database->empty()) add("dbname", p.database->c_str());
  if (p.ssl_mode) add("sslmode", p.ssl_mode->c_str());
  add("connect_timeout", timeout.c_str());
  add("application_name", "tarnwick");
  add("client_encoding", "UTF8");
  // The cell decoder reads the ISO date form and the hex form of bytes;
  // floats come with every digit they need to read back exactly (the
  // shortest such text on servers from 12 on).
  static const std::string options = "-c DateStyle=ISO -c bytea_output=hex -c extra_float_digits=3";
  add("options", options.c_str());
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* c = PQconnectdbParams(keys.data(), values.data(), 0);
  if (!c) throw PgError("out of memory opening a PostgreSQL connection");
  if (PQstatus(c) != CONNECTION_OK) {
    std::string msg = trimmed(PQerrorMessage(c));
    PQfinish(c);
    throw PgError(msg.empty() ? "could not connect to the server" : msg);
  }
  // A SQL_ASCII database holds any bytes, and a UTF8 client would have the
  // server refuse a whole result for one text that is no UTF-8: such texts
  // are read as they are (the cell decoder shows them by their bytes).
  const char* server_encoding = PQparameterStatus(c, "server_encoding");
  if (server_encoding && std::string_view(server_encoding) == "SQL_ASCII") PQsetClientEncoding(c, "SQL_ASCII");
  // Server notices ("there is no transaction in progress") are not ours to
  // print on the program's stderr.
  PQsetNoticeProcessor(
      c, [](void*, const char*) {}, nullptr);
  return std::unique_ptr<Connection>(new Connection(c));
}

Connection::~Connection() {
  if (c_) PQfinish(c_);
}

PGresult* Connection::run_params(std::string_view sql, const std::vector<Param>& params) {
  check_text(sql);
  std::string text(sql);
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) {
    if (p && has_nul(*p)) throw DbError(nul_message("value"));
    values.push_back(p ? p->c_str() : nullptr);
  }
  PGresult* r =
      PQexecParams(c_, text.c_str(), static_cast<int>(params.size()), nullptr, values.data(), nullptr, nullptr, 0);
  if (!r) throw PgError(trimmed(PQerrorMessage(c_)));
  if (!ok_status(PQresultStatus(r))) {
    PgError e = result_error(r, c_, sql);
    PQclear(r);
    throw e;
  }
  return r;
}

Rows Connection::query(std::string_view sql, const std::vector<Param>& params) {
  ResultPtr r(run_params(sql, params));
  Rows out;
  int nf = PQnfields(r.get());
  int nt = PQntuples(r.get());
  for (int i = 0; i < nf; ++i) {
    out.names.emplace_back(PQfname(r.get(), i));
    out.types.push_back(PQftype(r.get(), i));
  }
  out.cells.reserve(static_cast<std::size_t>(nt));
  for (int row = 0; row < nt; ++row) {
    auto& cells = out.cells.emplace_back();
    cells.reserve(static_cast<std::size_t>(nf));
    for (int col = 0; col < nf; ++col) {
      if (PQgetisnull(r.get(), row, col)) {
        cells.emplace_back();
      } else {
        cells.emplace_back(
            std::string(PQgetvalue(r.get(), row, col), static_cast<std::size_t>(PQgetlength(r.get(), row, col))));
      }
    }
  }
  return out;
}

Result Connection::exec(std::string_view sql, const std::vector<Param>& params) {
  return Result(run_params(sql, params));
}

std::uint64_t Connection::execute(std::string_view sql, const std::vector<Param>& params) {
  ResultPtr r(run_params(sql, params));
  const char* n = PQcmdTuples(r.get());
  return n && *n ? std::stoull(n) : 0;
}

void Connection::stream(std::string_view sql, const std::function<void(const PGresult*)>& on_result) {
  check_text(sql);
  std::string text(sql);
  if (!PQsendQueryParams(c_, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0))
    throw PgError(trimmed(PQerrorMessage(c_)));
  PQsetSingleRowMode(c_);
  std::optional<PgError> failure;
  while (PGresult* raw = PQgetResult(c_)) {
    ResultPtr r(raw);
    ExecStatusType st = PQresultStatus(raw);
    if (failure) continue;  // read off what follows the failure
    if (!ok_status(st)) {
      failure.emplace(result_error(raw, c_, sql));
      continue;
    }
    try {
      on_result(raw);
    } catch (const DbError& e) {
      failure.emplace(e.message());
    }
  }
  if (failure) throw *failure;
}

namespace {

// Throws the failure of `r` (null: the connection's), unless it is a success.
void check_result(const PGresult* r, PGconn* conn, std::string_view sql, ExecStatusType ok) {
  if (r && PQresultStatus(r) == ok) return;
  throw result_error(r, conn, sql);
}

}  // namespace

Result Connection::describe(std::string_view sql) {
  check_text(sql);
  std::string text(sql);
  ResultPtr prepared(PQprepare(c_, "", text.c_str(), 0, nullptr));
  check_result(prepared.get(), c_, sql, PGRES_COMMAND_OK);
  ResultPtr described(PQdescribePrepared(c_, ""));
  check_result(described.get(), c_, sql, PGRES_COMMAND_OK);
  return described;
}

void Connection::copy_out(std::string_view copy_sql, const std::function<void(std::string_view data)>& on_data) {
  check_text(copy_sql);
  std::string text(copy_sql);
  if (!PQsendQuery(c_, text.c_str())) throw PgError(trimmed(PQerrorMessage(c_)));
  std::optional<PgError> failure;
  while (PGresult* raw = PQgetResult(c_)) {
    ResultPtr r(raw);
    if (PQresultStatus(raw) != PGRES_COPY_OUT) {
      if (!failure && PQresultStatus(raw) != PGRES_COMMAND_OK) {
        failure.emplace(result_error(raw, c_, copy_sql));
      }
      continue;
    }
    char* data = nullptr;
    int n = 0;
    while ((n = PQgetCopyData(c_, &data, 0)) > 0) {
      std::unique_ptr<char, decltype(&PQfreemem)> held(data, PQfreemem);
      if (failure) continue;  // read off the rest
      try {
        on_data(std::string_view(data, static_cast<std::size_t>(n)));
      } catch (const DbError& e) {
        failure.emplace(e.message());
      }
    }
    if (n == -2 && !failure) failure.emplace(trimmed(PQerrorMessage(c_)));
  }
  if (failure) throw *failure;
}

namespace {

// PQcancel has no time limit of its own: a server that takes the cancel
// connection and then never answers (a frozen server) would hold whoever
// asked for the cancel, the cancel_query command or a disconnect, for as
// long as it stays frozen. The request is sent from a worker of its own,
// which keeps the request alive until libpq gives up on it, and its asker
// waits this long at most.
constexpr std::chrono::seconds kCancelWait{3};

std::shared_ptr<PGcancel> cancel_request(Connection& conn) {
  PGcancel* cancel = PQgetCancel(conn.handle());
  return cancel ? std::shared_ptr<PGcancel>(cancel, PQfreeCancel) : nullptr;
}

// Blocking up to kCancelWait. Whether the server took the cancel request
// for the statement of `cancel`'s connection in that time; never throws.
bool send_cancel(const std::shared_ptr<PGcancel>& cancel) noexcept {
  struct Outcome {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<bool> sent;
  };
  try {
    auto outcome = std::make_shared<Outcome>();
    Runtime::get().post([cancel, outcome] {
      char err[256];
      const bool sent = PQcancel(cancel.get(), err, sizeof err) == 1;
      std::lock_guard g(outcome->mu);
      outcome->sent = sent;
      outcome->cv.notify_all();
    });
    std::unique_lock lock(outcome->mu);
    outcome->cv.wait_for(lock, kCancelWait, [&] { return outcome->sent.has_value(); });
    return outcome->sent.value_or(false);
  } catch (...) {
    return false;
  }
}

}  // namespace

kit::CancelScope cancel_scope(Connection& conn, const CancelToken& token) {
  std::shared_ptr<PGcancel> cancel = token.cancelled() ? nullptr : cancel_request(conn);
  if (!cancel) return kit::CancelScope(token, {});
  return kit::CancelScope(token, [cancel, fd = PQsocket(conn.handle())] {
    // A cancel the server did not take would leave the statement's call
    // waiting on the server for as long as it keeps silent. Shutting the
    // socket down ends that wait, and the broken connection is replaced
    // (the scope's connection outlives it, so the socket is still its own).
    if (!send_cancel(cancel) && fd >= 0) ::shutdown(fd, SHUT_RDWR);
  });
}

namespace {

// Sends a cancel request for the statement running on `conn` (its own short
// connection), and shuts the connection down when the server does not take
// it, so that the statement's call ends as its driver closes; never throws.
// The socket is held by a duplicate of its own: the connection may be closed
// before this runs, and its descriptor then name some other file.
std::function<void()> cancel_later(Connection& conn) {
  auto cancel = cancel_request(conn);
  auto socket = std::make_shared<UniqueFd>(::fcntl(PQsocket(conn.handle()), F_DUPFD_CLOEXEC, 0));
  if (!cancel && socket->get() < 0) return {};
  return [cancel, socket] {
    if ((!cancel || !send_cancel(cancel)) && socket->get() >= 0) ::shutdown(socket->get(), SHUT_RDWR);
  };
}

}  // namespace

std::shared_ptr<Pool> open_pool(const ConnectParams& params) {
  kit::PoolHooks<Connection> hooks;
  hooks.open = [params] { return Connection::open(params); };
  hooks.reset = [](Connection& c) {
    try {
      if (!c.broken() && c.transaction_status() != PQTRANS_IDLE) c.execute("ROLLBACK");
      if (!c.broken() && c.search_path_changed) {
        c.execute("RESET search_path");
        c.search_path_changed = false;
      }
    } catch (...) {
      return false;
    }
    return !c.search_path_changed && c.transaction_status() == PQTRANS_IDLE;
  };
  // A connection still inside a transaction would hand that transaction
  // (and its locks) to the next caller.
  hooks.reusable = [](const Connection& c) { return !c.broken() && c.transaction_status() == PQTRANS_IDLE; };
  hooks.stop = cancel_later;
  return Pool::open(kit::PoolLimits::for_server(), std::move(hooks));
}

kit::SessionHooks<Connection> session_hooks(const ConnectParams& params) {
  kit::SessionHooks<Connection> hooks;
  hooks.open = [params] { return Connection::open(params); };
  hooks.usable = [](const Connection& c) { return !c.broken(); };
  hooks.stop = cancel_later;
  return hooks;
}

}  // namespace tw::postgres
