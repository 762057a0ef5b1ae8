// Opening a MySQL or MariaDB connection, the server version, the query-set
// choice, and disconnect.
#include "db/mysql/mysql_driver.hpp"

#include <cctype>

#include "db/mysql/register.hpp"
#include "db/sql_text.hpp"
#include "util/c_text.hpp"

namespace tw::mysql {
namespace {

// Digits with at most one leading "+", value within 32 bits.
std::optional<std::uint32_t> read_u32(std::string_view piece) {
  // One sign is dropped, so "+8" reads as 8, while "++8" fails at the second sign and a lone "+"
  // is left empty and refused.
  if (!piece.empty() && piece[0] == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps v within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap however long the piece is: 4294967295 passes, 4294967296 is refused.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace

ServerVersion parse_server_version(std::string_view text) {
  ServerVersion v;
  v.raw = std::string(text);
  // Searched in the whole text, since the marker may stand after the first "-", where the numbers
  // are no longer read: "5.5.5-10.6.12-MariaDB" gives 5.5.5 and is still MariaDB.
  v.is_mariadb = sql::ascii_lower(text).find("mariadb") != std::string::npos;
  std::string_view head = text.substr(0, text.find('-'));
  std::vector<std::uint32_t> nums;
  std::size_t start = 0;
  // The bound includes the size itself, so an empty text or one ending in "." yields a last empty
  // piece, which is skipped; the break ends the loop.
  while (start <= head.size()) {
    std::size_t dot = head.find('.', start);
    std::string_view piece = head.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A skipped piece leaves no gap, so later numbers move up: "8.x.3" becomes major 8, minor 3,
    // patch 0.
    if (auto n = read_u32(piece)) nums.push_back(*n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (nums.size() > 0) v.major = nums[0];
  if (nums.size() > 1) v.minor = nums[1];
  if (nums.size() > 2) v.patch = nums[2];
  // Built from the numbers rather than cut from the text, so "8.4" becomes "8.4.0".
  v.version = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  return v;
}

QuerySet choose_query_set(const ServerVersion& v) {
  // Tested before the numbers, because MariaDB 10 and 11 would otherwise pass as MySQL 9 or later
  // and get V84.
  if (v.is_mariadb) return QuerySet::Legacy;
  if (v.major == 5) return v.minor == 7 ? QuerySet::V8 : QuerySet::Legacy;
  if (v.major == 8) return v.minor <= 3 ? QuerySet::V8 : QuerySet::V84;
  if (v.major >= 9) return QuerySet::V84;
  return QuerySet::Legacy;  // 0 to 4, 6 and 7
}

std::string qualified_name(const std::optional<std::string>& database, std::string_view name) {
  return kDialect.qualified(database, std::nullopt, name);
}

MySqlDriver::MySqlDriver(ServerVersion version, std::optional<std::string> database, const ConnectParams& params,
                         std::shared_ptr<Pool> pool)
    : version_(std::move(version)),
      database_(std::move(database)),
      pool_(std::move(pool)),
      session_(std::make_shared<Session>(session_hooks(params))),
      tab_sessions_(std::make_unique<kit::SessionMap<Session>>(
          kit::kMaxSessions, [hooks = session_hooks(params)] { return std::make_shared<Session>(hooks); })) {}

// Runs the closes again when disconnect was already called, so each close must bear being
// repeated.
MySqlDriver::~MySqlDriver() { disconnect(); }

DriverCapabilities MySqlDriver::capabilities() const { return {}; }

Session::Use MySqlDriver::session_for(const OpContext& op, std::string_view statement) {
  if (has_nul(statement)) throw DbError(nul_message("query"));
  if (op.session_key) return tab_sessions_->get(*op.session_key)->enter(op.cancel);
  return session_->enter(op.cancel);
}

Borrowed MySqlDriver::borrow(const OpContext& op) {
  // With the key tested here, session_for picks the tab's session and not the shared one; without
  // a statement, its NUL check has nothing to refuse.
  if (op.session_key) return lend(Borrowed(session_for(op)), op.cancel);
  return lend(Borrowed(pool_->acquire(op.cancel)), op.cancel);
}

void MySqlDriver::release_session(std::string_view session_key) noexcept { tab_sessions_->release(session_key); }

std::optional<std::string> MySqlDriver::object_database(const OptText& catalog, const OptText& schema) const {
  if (catalog) return catalog;
  if (schema) return schema;
  if (database_ && !database_->empty()) return database_;
  return std::nullopt;
}

std::shared_ptr<MySqlDriver> MySqlDriver::open(const ConnectionConfig& config) {
  ConnectParams p;
  p.host = config.host;
  p.port = config.port ? config.port : kFacts.default_port;
  p.user = config.user;
  p.password = config.password;
  p.database = config.database;
  p.ssl = parse_ssl_mode(config.sslMode);
  std::shared_ptr<Pool> pool = open_pool(p);

  std::string version_text = "0.0.0";
  std::optional<std::string> database =
      config.database && !config.database->empty() ? config.database : std::optional<std::string>{};
  try {
    // The lease lives inside the outer try, so it is gone before the handler closes the pool.
    // Failing to get it fails the connect, unlike a failed probe below.
    auto lease = pool->acquire(CancelToken{});  // the connect itself: no tab yet
    try {
      Rows r = lease->query("SELECT VERSION() as v");
      int col = r.find("v");
      // A missing column, no row or a NULL leaves "0.0.0", which choose_query_set maps to Legacy.
      if (col >= 0 && r.size() > 0 && r.cells[0][static_cast<std::size_t>(col)])
        version_text = *r.cells[0][static_cast<std::size_t>(col)];
    } catch (const DbError&) {
      // An unreadable version still connects, as 0.0.0.
    }
    if (!database) {
      try {
        Rows r = lease->query("SELECT DATABASE() as d");
        int col = r.find("d");
        // A NULL here means no database is selected; database stays empty, and object_database
        // then answers none unless a catalog or schema is given.
        if (col >= 0 && r.size() > 0) database = r.cells[0][static_cast<std::size_t>(col)];
      } catch (const DbError&) {
      }
    }
  } catch (const DbError&) {
    pool->close();
    throw;
  }
  return std::make_shared<MySqlDriver>(parse_server_version(version_text), std::move(database), p, std::move(pool));
}

void MySqlDriver::disconnect() noexcept {
  // Each close stops the statements still running on its connections
  // first, so a disconnect leaves nothing running on the server.
  tab_sessions_->close();
  session_->close();
  pool_->close();
}

}  // namespace tw::mysql

extern "C" void tarnwick_mysql_open(const tw::ConnectionConfig& config, tw::OpenedDriver& out) {
  auto driver = tw::mysql::MySqlDriver::open(config);
  // Copied before the move below, which empties driver. As out is assigned last, an open that
  // throws leaves it untouched.
  std::string version = driver->server_version().version;
  out = tw::OpenedDriver{std::move(driver), std::move(version)};
}
