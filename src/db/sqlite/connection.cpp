// SQLite connections, the pool and the statement wrapper; see connection.hpp.
#include "db/sqlite/connection.hpp"

#include <chrono>

#include "db/sqlite/allocator.hpp"
#include "util/c_text.hpp"

namespace tw::sqlite {
namespace {

constexpr int kBusyTimeoutMs = 5000;
// VM instructions between two looks at the stop flag: frequent enough to
// stop within microseconds, rare enough to cost nothing measurable.
constexpr int kProgressOps = 1000;

}  // namespace

DbError last_error(sqlite3* db) { return DbError(db ? sqlite3_errmsg(db) : "out of memory"); }

std::string plain_open_path(const std::string& path) {
  // With URI names compiled in, SQLite reads any name that begins with
  // "file:" as a URI, whatever the open flags say.
  if (path.rfind("file:", 0) == 0) return "./" + path;
  return path;
}

bool is_private_database(const std::string& path) { return path.empty() || path == ":memory:"; }

Connection::Connection(const std::string& path) {
  if (has_nul(path)) throw DbError(nul_message("host"));
  int rc = sqlite3_open_v2(plain_open_path(path).c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    DbError err = db_ ? last_error(db_) : DbError(sqlite3_errstr(rc));
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw err;
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  sqlite3_progress_handler(db_, kProgressOps, &Connection::progress, this);
  try {
    exec(db_, "PRAGMA foreign_keys = ON");
    // Reads the file header, so a file that is no database fails the open
    // rather than the first statement.
    exec(db_, "PRAGMA schema_version");
  } catch (...) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw;
  }
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

void Connection::load_schema() noexcept {
  // A locked file is not waited for here: the operation's own statement
  // waits, and reports what fails. The wait is put back as it was, which a
  // tab may have set with PRAGMA busy_timeout.
  int wait_ms = kBusyTimeoutMs;
  {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA busy_timeout", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      wait_ms = sqlite3_column_int(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_busy_timeout(db_, 0);
  {
    // Any statement that reads the schema table loads the schema, or loads
    // it again when another connection changed it.
    SchemaLoadScope scope;
    sqlite3_exec(db_, "SELECT 1 FROM sqlite_master LIMIT 0", nullptr, nullptr, nullptr);
  }
  sqlite3_busy_timeout(db_, wait_ms);
}

int Connection::progress(void* self) { return static_cast<Connection*>(self)->stop_requested() ? 1 : 0; }

void Connection::request_stop() {
  stop_.store(true, std::memory_order_relaxed);
  sqlite3_interrupt(db_);
}

void Connection::shut() {
  shut_.store(true, std::memory_order_relaxed);
  sqlite3_interrupt(db_);
}

std::shared_ptr<Pool> open_pool(const std::string& path) {
  kit::PoolLimits limits;
  limits.max_size = is_private_database(path) ? 1 : kit::kMaxConnections;
  kit::PoolHooks<Connection> hooks;
  hooks.open = [path] { return std::make_unique<Connection>(path); };
  // sqlite3_interrupt is safe from any thread while the connection is open,
  // and a lent connection stays open until its lease ends.
  hooks.stop = [](Connection& c) -> std::function<void()> {
    c.shut();
    return {};
  };
  return Pool::open(limits, std::move(hooks));
}

kit::SessionHooks<Connection> session_hooks(const std::string& path) {
  kit::SessionHooks<Connection> hooks;
  hooks.open = [path] { return std::make_unique<Connection>(path); };
  // Safe from any thread while the connection is open; the running
  // operation stops at its next step.
  hooks.stop = [](Connection& c) -> std::function<void()> {
    c.shut();
    return {};
  };
  return hooks;
}

kit::CancelScope cancel_scope(Connection& conn, const CancelToken& token) {
  conn.clear_stop();
  return kit::CancelScope(
      token, [c = &conn] { c->request_stop(); }, [c = &conn] { c->clear_stop(); });
}

Statement Statement::prepare(sqlite3* db, std::string_view sql, std::size_t* tail) {
  sqlite3_stmt* s = nullptr;
  const char* rest = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, &rest);
  // SQLite reads the text only up to a NUL, so the rest would silently
  // never run. It stops at the first one, so looking at the part it read
  // (and the byte it stopped at) finds it; a script prepared statement by
  // statement is thus looked at once, not once per statement.
  std::size_t read = rest ? static_cast<std::size_t>(rest - sql.data()) : sql.size();
  if (has_nul(sql.substr(0, read + 1))) {
    sqlite3_finalize(s);
    throw DbError(nul_message("query"));
  }
  if (rc != SQLITE_OK) {
    sqlite3_finalize(s);
    throw last_error(db);
  }
  if (tail) *tail = rest ? static_cast<std::size_t>(rest - sql.data()) : sql.size();
  return Statement(s);
}

namespace {
void check_bind(sqlite3_stmt* s, int rc) {
  if (rc != SQLITE_OK) throw last_error(sqlite3_db_handle(s));
}
}  // namespace

void Statement::bind_text(int i, std::string_view text) {
  check_bind(stmt_, sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
void Statement::bind_int(int i, std::int64_t v) { check_bind(stmt_, sqlite3_bind_int64(stmt_, i, v)); }
void Statement::bind_double(int i, double v) { check_bind(stmt_, sqlite3_bind_double(stmt_, i, v)); }
void Statement::bind_blob(int i, const std::vector<unsigned char>& bytes) {
  // SQLite binds a null pointer as NULL, and an empty vector may hold one: an
  // empty blob is bound as a zero-length blob instead.
  if (bytes.empty()) {
    check_bind(stmt_, sqlite3_bind_zeroblob(stmt_, i, 0));
    return;
  }
  check_bind(stmt_, sqlite3_bind_blob64(stmt_, i, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}
void Statement::bind_null(int i) { check_bind(stmt_, sqlite3_bind_null(stmt_, i)); }

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  DbError err = last_error(sqlite3_db_handle(stmt_));
  sqlite3_reset(stmt_);
  throw err;
}

void Statement::run() {
  while (step()) {
  }
}

std::optional<std::string> Statement::text(int i) const {
  if (sqlite3_column_type(stmt_, i) == SQLITE_NULL) return std::nullopt;
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  int n = sqlite3_column_bytes(stmt_, i);
  return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

void exec(sqlite3* db, std::string_view sql) {
  if (has_nul(sql)) throw DbError(nul_message("query"));
  while (!sql.empty()) {
    std::size_t tail = 0;
    Statement st = Statement::prepare(db, sql, &tail);
    if (st) st.run();
    if (tail == 0) break;
    sql.remove_prefix(tail);
  }
}

void exec_one(sqlite3* db, std::string_view sql, std::string_view refusal) {
  if (has_nul(sql)) throw DbError(nul_message("query"));
  std::size_t tail = 0;
  Statement st = Statement::prepare(db, sql, &tail);
  // What follows the statement is compiled, never run: blanks, semicolons
  // and comments compile to nothing, anything else is a statement more.
  for (std::string_view rest = sql.substr(tail); !rest.empty();) {
    std::size_t next = 0;
    bool more = false;
    try {
      more = static_cast<bool>(Statement::prepare(db, rest, &next));
    } catch (const DbError&) {
      more = true;
    }
    if (more) throw DbError(std::string(refusal));
    if (next == 0) break;
    rest.remove_prefix(next);
  }
  if (st) st.run();
}

}  // namespace tw::sqlite
