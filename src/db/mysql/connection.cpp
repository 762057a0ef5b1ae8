// Connections, the pool, the pinned session and our statements' rows; see
// connection.hpp.
#include "db/mysql/connection.hpp"

#include <errmsg.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <thread>

namespace tw::mysql {
namespace {

constexpr std::size_t kMaxConnections = 10;
constexpr auto kAcquireTimeout = std::chrono::seconds(30);
constexpr auto kIdleLimit = std::chrono::seconds(600);
constexpr auto kLifetimeLimit = std::chrono::seconds(1800);
// A session idle for longer than this is pinged before it is used: the
// server may have dropped it (wait_timeout) in the meantime.
constexpr auto kSessionCheckAfter = std::chrono::seconds(30);
constexpr auto kCloseWait = std::chrono::seconds(10);
constexpr unsigned kConnectTimeoutSeconds = 30;

// The session time zone of every connection: TIMESTAMP cells are then read
// in UTC, as their "+00:00" offset says.
constexpr const char* kInitCommand = "SET time_zone = '+00:00'";

bool is_client_error(unsigned code) { return code >= CR_MIN_ERROR && code <= CR_MAX_ERROR; }

}  // namespace

SslMode parse_ssl_mode(const std::optional<std::string>& text) {
  if (!text) return SslMode::LibraryDefault;
  std::string t;
  for (char c : *text) {
    if (c == ' ') continue;
    t.push_back(c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  if (t.empty()) return SslMode::LibraryDefault;
  if (t == "disabled" || t == "disable") return SslMode::Disabled;
  if (t == "preferred" || t == "prefer") return SslMode::Preferred;
  if (t == "required" || t == "require") return SslMode::Required;
  if (t == "verify-ca") return SslMode::VerifyCa;
  if (t == "verify-full" || t == "verify-identity") return SslMode::VerifyFull;
  throw DbError("Unknown sslMode \"" + *text +
                "\": expected disabled, preferred, required, verify-ca or verify-full");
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

Connection::Connection(MYSQL* m)
    : m_(m), thread_id_(mysql_thread_id(m)), created_(std::chrono::steady_clock::now()), last_used_(created_) {}

Connection::~Connection() {
  if (m_) mysql_close(m_);
}

std::unique_ptr<Connection> Connection::open(const ConnectParams& p) {
  MYSQL* m = mysql_init(nullptr);
  if (!m) throw MysqlError(CR_OUT_OF_MEMORY, "out of memory");
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_optionsv(m, MYSQL_INIT_COMMAND, kInitCommand);
  unsigned timeout = kConnectTimeoutSeconds;
  mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  my_bool on = 1, off = 0;
  switch (p.ssl) {
    case SslMode::LibraryDefault:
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
  if (!mysql_real_connect(m, p.host.c_str(), p.user.c_str(), password, db, p.port, nullptr, CLIENT_MULTI_RESULTS | CLIENT_FOUND_ROWS)) {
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
  return std::unique_ptr<Connection>(new Connection(m));
}

MysqlError Connection::failure() {
  unsigned code = mysql_errno(m_);
  if (code == 0 || is_client_error(code)) broken_ = true;
  return MysqlError(code, error_text(m_));
}

MysqlError Connection::stmt_failure(MYSQL_STMT* st) {
  unsigned code = mysql_stmt_errno(st);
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

void Connection::run(std::string_view sql) {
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

namespace {

// Closes a prepared statement on every path.
struct StmtGuard {
  MYSQL_STMT* st;
  ~StmtGuard() {
    if (st) mysql_stmt_close(st);
  }
};

// The library's binds of `params`, in order. Value-initialised, never
// memset: an empty vector has no storage to clear (a memset of its null
// data pointer is undefined even for zero bytes). The binds point into
// `params`, which must outlive them.
std::vector<MYSQL_BIND> bind_params(const std::vector<Param>& params) {
  std::vector<MYSQL_BIND> binds(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Param& p = params[i];
    MYSQL_BIND& b = binds[i];
    switch (p.kind) {
      case Param::Null:
        b.buffer_type = MYSQL_TYPE_NULL;
        break;
      case Param::Text:
      case Param::Bytes:
        b.buffer_type = p.kind == Param::Text ? MYSQL_TYPE_STRING : MYSQL_TYPE_BLOB;
        b.buffer = const_cast<char*>(p.text.data());
        b.buffer_length = static_cast<unsigned long>(p.text.size());
        break;
      case Param::Int:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = const_cast<std::int64_t*>(&p.integer);
        break;
    }
  }
  return binds;
}

}  // namespace

Rows Connection::query(std::string_view sql, const std::vector<Param>& params) {
  touch();
  MYSQL_STMT* st = mysql_stmt_init(m_);
  if (!st) throw failure();
  StmtGuard guard{st};
  if (mysql_stmt_prepare(st, sql.data(), static_cast<unsigned long>(sql.size())) != 0) throw stmt_failure(st);
  std::vector<MYSQL_BIND> binds = bind_params(params);
  if (!binds.empty() && mysql_stmt_bind_param(st, binds.data())) throw stmt_failure(st);
  if (mysql_stmt_execute(st) != 0) throw stmt_failure(st);

  Rows out;
  MYSQL_RES* meta = mysql_stmt_result_metadata(st);
  if (!meta) {
    if (mysql_stmt_errno(st)) throw stmt_failure(st);
    return out;  // a statement without result set
  }
  unsigned n = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  for (unsigned i = 0; i < n; ++i) out.columns.push_back(column_meta(fields[i]));
  mysql_free_result(meta);

  // Every column is fetched as a string: the library writes numbers, dates
  // and times in the same text form as the text protocol, so one decoder
  // serves both. Lengths are learned per row, then each cell is fetched.
  std::vector<MYSQL_BIND> res(n);  // value-initialised: every field zero
  std::vector<unsigned long> lengths(n, 0);
  std::vector<my_bool> is_null(n, 0), error(n, 0);
  for (unsigned i = 0; i < n; ++i) {
    res[i].buffer_type = MYSQL_TYPE_STRING;
    res[i].buffer = nullptr;
    res[i].buffer_length = 0;
    res[i].length = &lengths[i];
    res[i].is_null = &is_null[i];
    res[i].error = &error[i];
  }
  if (n && mysql_stmt_bind_result(st, res.data())) throw stmt_failure(st);
  if (mysql_stmt_store_result(st) != 0) throw stmt_failure(st);
  for (;;) {
    int rc = mysql_stmt_fetch(st);
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) throw stmt_failure(st);
    auto& cells = out.cells.emplace_back();
    cells.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
      if (is_null[i]) {
        cells.emplace_back(std::nullopt);
        continue;
      }
      std::string v(lengths[i], '\0');
      if (lengths[i] > 0) {
        MYSQL_BIND b{};
        unsigned long got = 0;
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = v.data();
        b.buffer_length = lengths[i];
        b.length = &got;
        if (mysql_stmt_fetch_column(st, &b, i, 0) != 0) throw stmt_failure(st);
        v.resize(std::min<unsigned long>(got, lengths[i]));
      }
      cells.emplace_back(std::move(v));
    }
  }
  return out;
}

std::uint64_t Connection::execute(std::string_view sql, const std::vector<Param>& params) {
  touch();
  MYSQL_STMT* st = mysql_stmt_init(m_);
  if (!st) throw failure();
  StmtGuard guard{st};
  if (mysql_stmt_prepare(st, sql.data(), static_cast<unsigned long>(sql.size())) != 0) throw stmt_failure(st);
  std::vector<MYSQL_BIND> binds = bind_params(params);
  if (!binds.empty() && mysql_stmt_bind_param(st, binds.data())) throw stmt_failure(st);
  if (mysql_stmt_execute(st) != 0) throw stmt_failure(st);
  auto affected = mysql_stmt_affected_rows(st);
  if (MYSQL_RES* meta = mysql_stmt_result_metadata(st)) {
    mysql_free_result(meta);
    mysql_stmt_store_result(st);
  }
  return affected == static_cast<my_ulonglong>(-1) ? 0 : static_cast<std::uint64_t>(affected);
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

void kill_query(Pool& pool, unsigned long thread_id) noexcept {
  try {
    std::unique_ptr<Connection> conn = pool.take_idle();
    if (!conn) conn = Connection::open(pool.params());
    conn->run("KILL QUERY " + std::to_string(thread_id));
    pool.give_back(std::move(conn));
  } catch (...) {
    // Nothing more can be done: the statement runs to its end.
  }
}

KillScope::KillScope(std::shared_ptr<Pool> pool, const Connection& conn, const CancelToken& token) {
  unsigned long id = conn.thread_id();
  reg_ = token.on_cancel([pool = std::move(pool), id] { kill_query(*pool, id); });
  if (token.cancelled()) {
    reg_.reset();
    throw DbError("interrupted");
  }
}

// --- Pool ---------------------------------------------------------------

std::shared_ptr<Pool> Pool::open(ConnectParams params) {
  std::shared_ptr<Pool> pool(new Pool(std::move(params)));
  pool->idle_.push_back(Connection::open(pool->params_));
  pool->open_count_ = 1;
  return pool;
}

bool Pool::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

Pool::Lease Pool::acquire(const CancelToken& cancel) {
  auto deadline = std::chrono::steady_clock::now() + kAcquireTimeout;
  std::unique_lock lock(mu_);
  for (;;) {
    if (closed_) throw DbError(std::string(kPoolClosed));
    auto now = std::chrono::steady_clock::now();
    while (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      if (now - conn->last_used() > kIdleLimit || now - conn->created() > kLifetimeLimit) {
        --open_count_;
        lock.unlock();
        conn.reset();  // closing talks to the server: not under the lock
        lock.lock();
        continue;
      }
      return Lease(shared_from_this(), std::move(conn));
    }
    if (open_count_ < kMaxConnections) {
      ++open_count_;
      lock.unlock();
      try {
        return Lease(shared_from_this(), Connection::open(params_));
      } catch (...) {
        lock.lock();
        --open_count_;
        cv_.notify_one();
        throw;
      }
    }
    if (cancel.cancelled()) throw DbError("interrupted");
    if (cv_.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      throw DbError(std::string(kPoolTimedOut));
    }
  }
}

std::unique_ptr<Connection> Pool::take_idle() {
  std::lock_guard lock(mu_);
  if (closed_ || idle_.empty()) return nullptr;
  auto conn = std::move(idle_.back());
  idle_.pop_back();
  --open_count_;  // it comes back through give_back, which counts it again
  return conn;
}

void Pool::give_back(std::unique_ptr<Connection> conn) {
  // For connections from `take_idle`, which left the count when taken.
  if (!conn) return;
  std::unique_ptr<Connection> to_close;
  {
    std::lock_guard lock(mu_);
    if (closed_ || conn->broken() || open_count_ >= kMaxConnections) {
      to_close = std::move(conn);
    } else {
      conn->touch();
      idle_.push_back(std::move(conn));
      ++open_count_;
    }
  }
  cv_.notify_all();
}

Pool::Lease::~Lease() {
  if (!conn_ || !pool_) return;
  std::unique_ptr<Connection> to_close;
  {
    std::lock_guard lock(pool_->mu_);
    if (pool_->closed_ || discard_ || conn_->broken()) {
      to_close = std::move(conn_);
      --pool_->open_count_;
    } else {
      conn_->touch();
      pool_->idle_.push_back(std::move(conn_));
    }
  }
  pool_->cv_.notify_all();
  // `to_close` says goodbye to the server here, outside the lock.
}

void Pool::close() noexcept {
  std::vector<std::unique_ptr<Connection>> to_close;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    to_close.swap(idle_);
    open_count_ -= to_close.size();
  }
  cv_.notify_all();
  to_close.clear();
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, kCloseWait, [&] { return open_count_ == 0; });
}

// --- Session ------------------------------------------------------------

Session::Use::~Use() {
  if (!s_) return;
  std::unique_ptr<Connection> to_close;
  {
    std::lock_guard lock(s_->mu_);
    if (s_->conn_ && (s_->conn_->broken() || s_->closed_)) {
      to_close = std::move(s_->conn_);
      // The statement that met the lost connection reported its own error;
      // the next one must not run on a fresh session as if the transaction
      // were still open (a COMMIT there would "succeed" and commit nothing).
      if (s_->in_transaction_ && !s_->closed_) s_->lost_transaction_ = true;
      s_->in_transaction_ = false;
    }
    s_->busy_ = false;
  }
  s_->cv_.notify_all();
}

void Session::Use::note_status() {
  unsigned status = 0;
  mariadb_get_infov(s_->conn_->handle(), MARIADB_CONNECTION_SERVER_STATUS, &status);
  std::lock_guard lock(s_->mu_);
  s_->in_transaction_ = (status & SERVER_STATUS_IN_TRANS) != 0;
}

Session::Use Session::enter(const CancelToken& cancel) {
  auto deadline = std::chrono::steady_clock::now() + kAcquireTimeout;
  std::unique_lock lock(mu_);
  for (;;) {
    if (closed_) throw DbError(std::string(kPoolClosed));
    if (!busy_) break;
    if (cancel.cancelled()) throw DbError("interrupted");
    if (cv_.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      throw DbError("Another statement of this connection is still running; wait for it to finish or cancel it.");
    }
  }
  busy_ = true;
  Use use(this);
  if (lost_transaction_) {
    lost_transaction_ = false;
    lock.unlock();
    throw DbError(std::string(kLostTransaction));
  }
  bool had_transaction = in_transaction_;
  std::unique_ptr<Connection> conn = std::move(conn_);
  lock.unlock();

  if (conn && std::chrono::steady_clock::now() - conn->last_used() > kSessionCheckAfter && !conn->recover()) {
    conn.reset();
    {
      std::lock_guard g(mu_);
      in_transaction_ = false;
    }
    if (had_transaction) {
      // Going on silently on a fresh connection would run the next
      // statements outside the transaction the user opened.
      throw DbError(std::string(kLostTransaction));
    }
  }
  if (!conn) conn = Connection::open(pool_->params());
  conn->touch();
  lock.lock();
  conn_ = std::move(conn);
  return use;
}

void Session::close() noexcept {
  std::unique_ptr<Connection> to_close;
  std::unique_lock lock(mu_);
  closed_ = true;
  cv_.wait_for(lock, kCloseWait, [&] { return !busy_; });
  if (!busy_) to_close = std::move(conn_);
  // A statement still running closes the connection when its Use ends.
}

unsigned long Session::thread_id() const {
  std::lock_guard lock(mu_);
  return conn_ ? conn_->thread_id() : 0;
}

}  // namespace tw::mysql
