// The schema cache store; see schema_cache_manager.hpp.
//
// The store is the drivers' connection pool (db/common/pool.hpp) on SQLite
// connections to one file: opened on demand up to 10, each lent to one
// operation at a time, a caller waiting up to 30 seconds for a free one.
// The first connection is opened by `init`, so a file that cannot be
// created or opened fails at start-up and never in a command. Every
// statement binds its values; none is pasted into SQL text.
#include "persistence/schema_cache_manager.hpp"

#include <sqlite3.h>

#include <chrono>
#include <system_error>

#include "db/common/pool.hpp"

namespace tw {
namespace {

constexpr std::string_view kSelectRow = "SELECT schema_json, fetched_at FROM schema_cache WHERE connection_id = ?";
constexpr std::string_view kWriteRow =
    "INSERT OR REPLACE INTO schema_cache (connection_id, schema_json, fetched_at)\n"
    "             VALUES (?, ?, ?)";
constexpr std::string_view kDeleteRow = "DELETE FROM schema_cache WHERE connection_id = ?";
constexpr std::string_view kDeleteAll = "DELETE FROM schema_cache";

// Concurrent writers of one file wait for each other instead of failing at
// once with "database is locked".
constexpr int kBusyTimeoutMs = 5000;

std::int64_t system_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string message_of(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

sqlite3* open_connection(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    throw SchemaCacheError(msg);
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return db;
}

// One prepared statement, finalized on every path.
class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st_, nullptr) != SQLITE_OK) {
      throw SchemaCacheError(message_of(db));
    }
  }
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  void bind(int i, std::string_view text) {
    check(sqlite3_bind_text(st_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
  }
  void bind(int i, std::int64_t n) { check(sqlite3_bind_int64(st_, i, n)); }

  //! True for a row, false when done.
  bool step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw SchemaCacheError(message_of(db_));
  }

  sqlite3_stmt* get() const { return st_; }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) throw SchemaCacheError(message_of(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

SchemaCacheError decode_error(int column, std::string_view name, std::string_view expected, int found) {
  return SchemaCacheError("error occurred while decoding column " + std::to_string(column) + " (" + std::string(name) +
                          "): expected " + std::string(expected) + ", found " + std::string(storage_class_name(found)));
}

}  // namespace

// One connection of the store; closed when it goes.
struct SchemaCacheConnection {
  explicit SchemaCacheConnection(sqlite3* handle) : db(handle) {}
  ~SchemaCacheConnection() { sqlite3_close(db); }
  SchemaCacheConnection(const SchemaCacheConnection&) = delete;
  SchemaCacheConnection& operator=(const SchemaCacheConnection&) = delete;
  sqlite3* db;
};

// The kit's pool (db/common/pool.hpp) with its default limits: at most 10
// connections, a caller waits up to 30 seconds for one.
class SchemaCacheManager::Store {
 public:
  using Pool = kit::Pool<SchemaCacheConnection>;

  //! Blocking. Opens the first connection at once; throws `SchemaCacheError`.
  explicit Store(const std::filesystem::path& path) {
    kit::PoolHooks<SchemaCacheConnection> hooks;
    hooks.open = [path] { return std::make_unique<SchemaCacheConnection>(open_connection(path)); };
    pool_ = Pool::open(kit::PoolLimits{}, std::move(hooks));
  }

  //! Blocking up to the acquire time-out. A connection lent for one
  //! operation; throws `SchemaCacheError` with the pool's text.
  Pool::Lease acquire() {
    try {
      return pool_->acquire(CancelToken{});
    } catch (const DbError& e) {
      throw SchemaCacheError(e.message());
    }
  }

 private:
  std::shared_ptr<Pool> pool_;
};

bool schema_cache_row_stale(std::int64_t fetched_at, std::int64_t now, std::optional<std::uint32_t> ttl_minutes) {
  if (!ttl_minutes) return false;
  // Wide arithmetic: a damaged stamp must not overflow the difference.
  __int128 age = static_cast<__int128>(now) - static_cast<__int128>(fetched_at);
  return age > static_cast<__int128>(*ttl_minutes) * 60;
}

SchemaCacheManager::SchemaCacheManager(const std::filesystem::path& data_dir, Clock clock)
    : cache_dir_(data_dir / "cache"), clock_(clock ? std::move(clock) : Clock(system_now)) {
  std::error_code ec;
  std::filesystem::create_directories(cache_dir_, ec);
  // A failure is not fatal: opening the store in `init` fails instead, and
  // the application runs on without the cache.
}

SchemaCacheManager::~SchemaCacheManager() = default;

std::optional<std::string> SchemaCacheManager::init() const {
  std::call_once(opened_, [this] {
    try {
      auto store = std::make_unique<Store>(cache_dir_ / "schema_cache.db");
      {
        auto lease = store->acquire();
        Stmt create(lease->db, kCreateSchemaCacheTable);
        create.step();
      }
      store_ = std::move(store);
    } catch (const SchemaCacheError& e) {
      why_ = e.message();
    }
  });
  return why_;
}

bool SchemaCacheManager::has_store() const {
  (void)init();
  return store_ != nullptr;
}

SchemaCacheManager::Store& SchemaCacheManager::store() const {
  (void)init();
  if (!store_) throw SchemaCacheError(std::string(kCacheNotInitialized));
  return *store_;
}

std::optional<std::string> SchemaCacheManager::get(std::string_view connection_id,
                                                   std::optional<std::uint32_t> ttl_minutes) const {
  Store& s = store();
  auto lease = s.acquire();
  Stmt st(lease->db, kSelectRow);
  st.bind(1, connection_id);
  if (!st.step()) return std::nullopt;

  int json_type = sqlite3_column_type(st.get(), 0);
  if (json_type != SQLITE_TEXT) throw decode_error(0, "schema_json", "TEXT", json_type);
  int at_type = sqlite3_column_type(st.get(), 1);
  if (at_type != SQLITE_INTEGER) throw decode_error(1, "fetched_at", "INTEGER", at_type);

  std::int64_t fetched_at = sqlite3_column_int64(st.get(), 1);
  if (schema_cache_row_stale(fetched_at, clock_(), ttl_minutes)) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
  return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(st.get(), 0)));
}

void SchemaCacheManager::put(std::string_view connection_id, std::string_view schema_json) const {
  Store& s = store();
  auto lease = s.acquire();
  Stmt st(lease->db, kWriteRow);
  st.bind(1, connection_id);
  st.bind(2, schema_json);
  st.bind(3, clock_());
  st.step();
}

void SchemaCacheManager::clear(std::string_view connection_id) const {
  Store& s = store();
  auto lease = s.acquire();
  Stmt st(lease->db, kDeleteRow);
  st.bind(1, connection_id);
  st.step();
}

void SchemaCacheManager::clear_all() const {
  Store& s = store();
  auto lease = s.acquire();
  Stmt st(lease->db, kDeleteAll);
  st.step();
}

}  // namespace tw
