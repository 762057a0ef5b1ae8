// Opening a PostgreSQL connection, borrowing connections, type names, and
// disconnect.
#include "db/postgres/postgres_driver.hpp"

#include "db/postgres/register.hpp"
#include "db/sql_text.hpp"

namespace tw::postgres {

std::string quote_ident(std::string_view name) { return sql::quote_identifier(name, kDialect); }

// An empty schema counts as absent, which keeps `qualified` from writing `""."t"`.
OptText given_schema(const OptText& schema) {
  if (schema && !schema->empty()) return schema;
  return std::nullopt;
}

std::string qualified(const OptText& schema, std::string_view name) {
  OptText s = given_schema(schema);
  return s ? quote_ident(*s) + "." + quote_ident(name) : quote_ident(name);
}

// The hooks are built once from `params` and kept in the factory, which hands them to each session
// the map creates.
PostgresDriver::PostgresDriver(OptText database, const ConnectParams& params, std::shared_ptr<Pool> pool)
    : database_(std::move(database)),
      pool_(std::move(pool)),
      tab_sessions_(std::make_unique<kit::SessionMap<Session>>(
          kit::kMaxSessions, [hooks = session_hooks(params)] { return std::make_shared<Session>(hooks); })) {}

// `disconnect` may already have been called by then, so closing the sessions and the pool has to
// bear a second call.
PostgresDriver::~PostgresDriver() { disconnect(); }

DriverCapabilities PostgresDriver::capabilities() const {
  DriverCapabilities c;
  c.columnOrder = false;  // ADD COLUMN appends; no statement places or moves a column
  return c;
}

std::shared_ptr<PostgresDriver> PostgresDriver::open(const ConnectionConfig& config) {
  ConnectParams p;
  p.host = config.host;
  // Port 0 means not set and takes the default.
  p.port = config.port ? config.port : kFacts.default_port;
  p.user = config.user;
  p.password = config.password;
  p.database = config.database;
  p.ssl_mode = parse_ssl_mode(config.sslMode);
  // The pool opens before the driver exists, so a failure here throws and leaves no half-built
  // driver.
  auto pool = open_pool(p);
  return std::make_shared<PostgresDriver>(config.database, p, std::move(pool));
}

Borrowed PostgresDriver::borrow(const OpContext& op) {
  // The session key alone decides: work of a tab stays on that tab's session and takes no pool
  // lease.
  if (op.session_key) return Borrowed(tab_sessions_->get(*op.session_key)->enter(op.cancel));
  return Borrowed(pool_->acquire(op.cancel));
}

std::string PostgresDriver::type_name(Connection& conn, Oid type) {
  {
    // The lock ends with this block and is not held during the query. Two threads may both miss
    // and ask the server; the second then stores over the first's entry.
    std::lock_guard lock(types_mu_);
    auto it = type_names_.find(type);
    if (it != type_names_.end()) return it->second;
  }
  std::string name = std::to_string(type);
  // Inside a failed transaction of the tab the read is refused; the oid then
  // stands in for the name, uncached, so a later call can still find it.
  if (conn.transaction_status() == PQTRANS_INERROR) return name;
  try {
    Rows r = conn.query("SELECT typname FROM pg_catalog.pg_type WHERE oid = $1::oid", {std::to_string(type)});
    // With no row, or a null name, `name` stays the number, and that is cached as well: type 16999
    // would remain "16999". A query that throws caches nothing.
    if (r.size() == 1 && r.cells[0][0]) name = *r.cells[0][0];
  } catch (const DbError&) {
    return name;
  }
  std::lock_guard lock(types_mu_);
  type_names_[type] = name;
  return name;
}

void PostgresDriver::release_session(std::string_view session_key) noexcept { tab_sessions_->release(session_key); }

void PostgresDriver::disconnect() noexcept {
  tab_sessions_->close();
  // The pool is shared, so this closes it for any other holder too, not just for this driver.
  pool_->close();
}

}  // namespace tw::postgres

extern "C" void tarnwick_postgres_open(const tw::ConnectionConfig& config, tw::OpenedDriver& out) {
  // `open` runs before the assignment, so when it throws `out` keeps its former value.
  out = tw::OpenedDriver{tw::postgres::PostgresDriver::open(config), "Unknown"};
}
