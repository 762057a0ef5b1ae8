// Connections, the pool, the pinned session and the rows of our text
// statements; the statements that bind values are statements.cpp's. See
// connection.hpp.
#include "db/mysql/connection.hpp"

#include <errmsg.h>
#include <mysqld_error.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <thread>

#include "db/mysql/local_infile.hpp"
#include "util/c_text.hpp"

namespace tw::mysql {
namespace {

// Network time-outs, in seconds. A pooled connection's statements are
// catalog reads and row edits: a minute without an answer means the server
// is frozen or gone. A KILL must not hold the canceller for long.
constexpr unsigned kReadTimeoutSeconds = 60;
constexpr unsigned kWriteTimeoutSeconds = 60;
constexpr unsigned kKillTimeoutSeconds = 3;
// TCP keep-alive: first probe after a minute of silence, then every 10
// seconds; 6 unanswered probes end the connection (a host that vanished).
constexpr int kKeepIdleSeconds = 60;
constexpr int kKeepIntervalSeconds = 10;
constexpr int kKeepCount = 6;
// A session idle for longer than this is pinged before it is used: the
// server may have dropped it (wait_timeout) in the meantime.
constexpr auto kSessionCheckAfter = std::chrono::seconds(30);
constexpr unsigned kConnectTimeoutSeconds = 30;

// The session time zone of every connection: TIMESTAMP cells are then read
// in UTC, as their "+00:00" offset says.
constexpr const char* kInitCommand = "SET time_zone = '+00:00'";

bool is_client_error(unsigned code) { return code >= CR_MIN_ERROR && code <= CR_MAX_ERROR; }

}  // namespace

SslMode parse_ssl_mode(const std::optional<std::string>& text) {
  static constexpr std::array<db::OfferedSslMode, 5> kOffered{{
      {SslMode::Disabled, "disabled"},
      {SslMode::Preferred, "preferred"},
      {SslMode::Required, "required"},
      {SslMode::VerifyCa, "verify-ca"},
      {SslMode::VerifyFull, "verify-full"},
  }};
  return db::parse_ssl_mode(text, kOffered);
}

std::string error_text(MYSQL* m) {
  unsigned code = mysql_errno(m);
  std::string msg = mysql_error(m);
  if (code == 0) return msg.empty() ? "unknown error" : msg;
  if (is_client_error(code)) return msg;
  return "error returned from database: " + std::to_string(code) + " (" + mysql_sqlstate(m) + "): " + msg;
}

bool ColumnMeta::is_string_type() const {
  switch (type) {
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
      return true;
    default:
      return false;
  }
}

ColumnMeta column_meta(const MYSQL_FIELD& f) {
  ColumnMeta c;
  c.name.assign(f.name ? f.name : "", f.name ? f.name_length : 0);
  c.type = f.type;
  c.flags = f.flags;
  c.charsetnr = f.charsetnr;
  c.length = f.length;
  c.decimals = f.decimals;
  MARIADB_CONST_STRING attr{nullptr, 0};
  if (mariadb_field_attr(&attr, &f, MARIADB_FIELD_ATTR_FORMAT_NAME) == 0 && attr.str &&
      std::string_view(attr.str, attr.length) == "json") {
    c.json = true;
  }
  return c;
}

int Rows::find(std::string_view name) const {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// --- Connection ---------------------------------------------------------

Connection::Connection(MYSQL* m, ConnectParams params)
    : m_(m),
      params_(std::move(params)),
      thread_id_(mysql_thread_id(m)),
      socket_(static_cast<int>(mysql_get_socket(m))),
      created_(std::chrono::steady_clock::now()),
      last_used_(created_) {}

Connection::~Connection() {
  if (m_) mysql_close(m_);
}

namespace {

void set_keepalive(MYSQL* m) {
  int fd = static_cast<int>(mysql_get_socket(m));
  if (fd < 0) return;
  int on = 1, idle = kKeepIdleSeconds, interval = kKeepIntervalSeconds, count = kKeepCount;
  // Best effort: a connection without keep-alive still works.
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

void check_field(const std::string& text, const char* field) {
  if (has_nul(text)) throw DbError(nul_message(field));
}

}  // namespace

std::unique_ptr<Connection> Connection::open(const ConnectParams& p, Role role) {
  // The library takes C strings: a NUL would cut a field short.
  check_field(p.host, "host");
  check_field(p.user, "user");
  if (p.password) check_field(*p.password, "password");
  if (p.database) check_field(*p.database, "database");
  MYSQL* m = mysql_init(nullptr);
  if (!m) throw MysqlError(CR_OUT_OF_MEMORY, "out of memory");
  // The library takes local-file requests by default: only our own loads
  // are served, never a file the server names.
  guard_local_infile(m);
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_optionsv(m, MYSQL_INIT_COMMAND, kInitCommand);
  unsigned timeout = role == Role::Kill ? kKillTimeoutSeconds : kConnectTimeoutSeconds;
  mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  unsigned read_timeout = role == Role::Kill ? kKillTimeoutSeconds : kReadTimeoutSeconds;
  unsigned write_timeout = role == Role::Kill ? kKillTimeoutSeconds : kWriteTimeoutSeconds;
  if (role != Role::Session) mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &read_timeout);
  mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &write_timeout);
  my_bool on = 1, off = 0;
  switch (p.ssl) {
    case SslMode::LibraryDefault:
    case SslMode::Allow:  // not offered (parse_ssl_mode): the library's default
      break;
    case SslMode::Disabled:
      mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &off);
      mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off);
      break;
    case SslMode::Preferred:
      // TLS when the server offers it, plain otherwise.
      mysql_ssl_set(m, nullptr, nullptr, nullptr, nullptr, nullptr);
      mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off);
      break;
    case SslMode::Required:
      mysql_ssl_set(m, nullptr, nullptr, nullptr, nullptr, nullptr);
      mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &on);
      mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off);
      break;
    case SslMode::VerifyCa:
    case SslMode::VerifyFull:
      // The library checks the chain and the host name together; verify-ca
      // gets the stricter check rather than none.
      mysql_ssl_set(m, nullptr, nullptr, nullptr, nullptr, nullptr);
      mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &on);
      mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
      break;
  }
  const char* db = p.database && !p.database->empty() ? p.database->c_str() : nullptr;
  const char* password = p.password ? p.password->c_str() : "";
  if (!mysql_real_connect(m, p.host.c_str(), p.user.c_str(), password, db, p.port, nullptr,
                          CLIENT_MULTI_RESULTS | CLIENT_FOUND_ROWS)) {
    unsigned code = mysql_errno(m);
    std::string text = error_text(m);
    mysql_close(m);
    if (p.ssl == SslMode::Required || p.ssl == SslMode::VerifyCa || p.ssl == SslMode::VerifyFull) {
      if (code == CR_SSL_CONNECTION_ERROR) {
        text = "A TLS connection is required (sslMode) but could not be established: " + text;
      }
    }
    throw MysqlError(code, std::move(text));
  }
  bool need_tls = p.ssl == SslMode::Required || p.ssl == SslMode::VerifyCa || p.ssl == SslMode::VerifyFull;
  if (need_tls && mysql_get_ssl_cipher(m) == nullptr) {
    // The library lets an unverified "enforce" fall back to plain text when
    // the server has no TLS; a required TLS session is checked here.
    mysql_close(m);
    throw MysqlError(CR_SSL_CONNECTION_ERROR,
                     "A TLS connection is required (sslMode) but could not be established: the server does "
                     "not offer TLS");
  }
  set_keepalive(m);
  return std::unique_ptr<Connection>(new Connection(m, p));
}

MysqlError Connection::failure() {
  unsigned code = mysql_errno(m_);
  if (code == 0 || is_client_error(code)) broken_ = true;
  return MysqlError(code, error_text(m_));
}

MysqlError Connection::stmt_failure(MYSQL_STMT* st) {
  unsigned code = mysql_stmt_errno(st);
  // An error packet that ends the rows of an unbuffered fetch (a SIGNAL
  // in a function of the select list, a subquery answering two rows) is
  // recorded on the connection, not on the statement.
  if (code == 0 && mysql_errno(m_) != 0) return failure();
  std::string msg = mysql_stmt_error(st);
  std::string text;
  if (code == 0) {
    text = msg.empty() ? "unknown error" : msg;
  } else if (is_client_error(code)) {
    text = msg;
  } else {
    text = "error returned from database: " + std::to_string(code) + " (" + mysql_stmt_sqlstate(st) + "): " + msg;
  }
  if (code == 0 || is_client_error(code)) broken_ = true;
  return MysqlError(code, std::move(text));
}

bool drain_results(MYSQL* m) {
  for (;;) {
    int rc = mysql_next_result(m);
    if (rc == -1) return true;  // no more results
    if (rc > 0) return false;
    if (MYSQL_RES* r = mysql_use_result(m)) mysql_free_result(r);
    if (mysql_errno(m)) return false;
  }
}

void Connection::check_statement(std::string_view sql) const {
  if (is_shut()) throw DbError(std::string(kit::kPoolClosed));
  // The server would read the text to its end, but the same text with a
  // NUL is cut short wherever it passes a C string; it is refused alike
  // for every driver.
  if (has_nul(sql)) throw DbError(nul_message("query"));
}

void Connection::run(std::string_view sql) {
  check_statement(sql);
  touch();
  if (mysql_real_query(m_, sql.data(), static_cast<unsigned long>(sql.size())) != 0) throw failure();
  do {
    if (MYSQL_RES* r = mysql_use_result(m_)) mysql_free_result(r);
    if (mysql_errno(m_)) throw failure();
    int rc = mysql_next_result(m_);
    if (rc > 0) throw failure();
    if (rc == -1) break;
  } while (true);
}

namespace {

Rows rows_of_result(MYSQL_RES* r) {
  Rows out;
  unsigned n = mysql_num_fields(r);
  MYSQL_FIELD* fields = mysql_fetch_fields(r);
  out.columns.reserve(n);
  for (unsigned i = 0; i < n; ++i) out.columns.push_back(column_meta(fields[i]));
  while (MYSQL_ROW row = mysql_fetch_row(r)) {
    unsigned long* len = mysql_fetch_lengths(r);
    auto& cells = out.cells.emplace_back();
    cells.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
      if (row[i]) {
        cells.emplace_back(std::string(row[i], len[i]));
      } else {
        cells.emplace_back(std::nullopt);
      }
    }
  }
  return out;
}

}  // namespace

Rows Connection::query(std::string_view sql) {
  check_statement(sql);
  touch();
  if (mysql_real_query(m_, sql.data(), static_cast<unsigned long>(sql.size())) != 0) throw failure();
  Rows out;
  bool have = false;
  do {
    MYSQL_RES* r = mysql_store_result(m_);
    if (r) {
      if (!have) {
        out = rows_of_result(r);
        have = true;
      }
      mysql_free_result(r);
    } else if (mysql_errno(m_)) {
      throw failure();
    }
    int rc = mysql_next_result(m_);
    if (rc > 0) throw failure();
    if (rc == -1) break;
  } while (true);
  return out;
}

bool Connection::in_database(std::string_view name) const {
  if (!tracks_database_ || !database_sure_) return false;
  const char* current = nullptr;
  // The library keeps the default database the server last reported.
  if (mariadb_get_infov(m_, MARIADB_CONNECTION_SCHEMA, &current) != 0 || !current) return false;
  return name == current;
}

void Connection::track_database() {
  unsigned long caps = 0;
  if (mariadb_get_infov(m_, MARIADB_CONNECTION_SERVER_CAPABILITIES, &caps) != 0) return;
  if ((caps & CLIENT_SESSION_TRACKING) == 0) return;
  // On by default, but a server may be set up without it; a server that
  // cannot report leaves every switch in place.
  try {
    run("SET SESSION session_track_schema = ON");
  } catch (const MysqlError&) {
    return;
  }
  tracks_database_ = true;
}

void Connection::note_user_statement(std::string_view sql) {
  constexpr std::string_view kTrackVariable = "session_track_schema";
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  auto hit = std::search(sql.begin(), sql.end(), kTrackVariable.begin(), kTrackVariable.end(),
                         [&](char a, char b) { return lower(a) == b; });
  if (hit != sql.end()) tracks_database_ = false;
}

bool Connection::recover() {
  if (broken_) return false;
  if (!drain_results(m_) || mysql_ping(m_) != 0) {
    broken_ = true;
    return false;
  }
  return true;
}

// --- kill ---------------------------------------------------------------

bool kill_query(const ConnectParams& params, unsigned long thread_id) noexcept {
  try {
    auto conn = Connection::open(params, Role::Kill);
    conn->run("KILL QUERY " + std::to_string(thread_id));
    return true;
  } catch (const MysqlError& e) {
    // "Unknown thread id": the statement ended and its connection with it.
    return e.code == ER_NO_SUCH_THREAD;
  } catch (...) {
    return false;
  }
}

std::function<void()> kill_stop(const Connection& conn) {
  // The socket stays open while the scope lives (the connection outlives
  // it), so shutting it down cannot hit another connection's socket.
  return [params = conn.params(), id = conn.thread_id(), fd = conn.socket()] {
    if (!kill_query(params, id) && fd >= 0) ::shutdown(fd, SHUT_RDWR);
  };
}

// --- Pool ---------------------------------------------------------------

std::shared_ptr<Pool> open_pool(const ConnectParams& params) {
  kit::PoolHooks<Connection> hooks;
  hooks.open = [params] { return Connection::open(params, Role::Pooled); };
  hooks.reusable = [](const Connection& c) { return !c.broken(); };
  hooks.stop = [params](Connection& c) -> std::function<void()> {
    c.shut();
    return [params, id = c.thread_id()] { kill_query(params, id); };
  };
  return Pool::open(kit::PoolLimits::for_server(), std::move(hooks));
}

// --- Session ------------------------------------------------------------

kit::SessionHooks<Connection> session_hooks(const ConnectParams& params) {
  kit::SessionHooks<Connection> hooks;
  hooks.open = [params] {
    auto c = Connection::open(params, Role::Session);
    c->track_database();
    return c;
  };
  hooks.usable = [](const Connection& c) { return !c.broken(); };
  hooks.check = [](Connection& c) { return c.recover(); };
  hooks.check_after = kSessionCheckAfter;
  hooks.in_transaction = [](const Connection& c) {
    unsigned status = 0;
    mariadb_get_infov(c.handle(), MARIADB_CONNECTION_SERVER_STATUS, &status);
    return (status & SERVER_STATUS_IN_TRANS) != 0;
  };
  hooks.stop = [params](Connection& c) -> std::function<void()> {
    c.shut();
    return [params, id = c.thread_id()] { kill_query(params, id); };
  };
  return hooks;
}

unsigned long Session::thread_id() const {
  return peek([](const Connection* c) { return c ? c->thread_id() : 0UL; });
}

// --- Borrowed -----------------------------------------------------------

Borrowed lend(Borrowed held, const CancelToken& cancel) {
  held.stop_on_cancel(std::make_unique<kit::CancelScope>(cancel, kill_stop(held.conn())));
  return held;
}

}  // namespace tw::mysql
