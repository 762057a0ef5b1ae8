// Opening an SQLite connection, what it can do (no routines), and disconnect.
#include "db/sqlite/sqlite_driver.hpp"

#include "db/sql_text.hpp"
#include "db/sqlite/register.hpp"

namespace tw::sqlite {

SqliteDriver::SqliteDriver(std::shared_ptr<Pool> pool, std::string path)
    : pool_(std::move(pool)),
      path_(std::move(path)),
      tabs_(kit::kMaxSessions, [hooks = session_hooks(path_)] { return std::make_shared<Session>(hooks); }) {}

SqliteDriver::~SqliteDriver() { disconnect(); }

std::shared_ptr<SqliteDriver> SqliteDriver::open(const std::string& path) {
  return std::make_shared<SqliteDriver>(open_pool(path), path);
}

Borrowed SqliteDriver::borrow(const OpContext& op) {
  Borrowed lease = op.session_key && !is_private_database(path_)
                       ? Borrowed(tabs_.get(*op.session_key)->enter(op.cancel))
                       : Borrowed(pool_->acquire(op.cancel));
  // Here rather than inside the operation's first statement, where SQLite
  // would load a schema changed by another connection with its name tables
  // at their smallest.
  lease.conn().load_schema();
  return lease;
}

void SqliteDriver::release_session(std::string_view session_key) noexcept { tabs_.release(session_key); }

void register_driver(DriverRegistry& registry) {
  registry.add(kFacts, [](const ConnectionConfig& config) {
    return OpenedDriver{SqliteDriver::open(config.host), "Local"};
  });
}

std::string SqliteDriver::refusal(Ability ability) const {
  if (ability == Ability::Routines) return std::string(kNoRoutines);
  return DbDriver::refusal(ability);
}

DriverCapabilities SqliteDriver::capabilities() const {
  DriverCapabilities c;
  c.routines = false;
  return c;
}

void SqliteDriver::disconnect() noexcept {
  tabs_.close();
  pool_->close();
}

namespace {

// The rows of `pragma` (table_info or table_xinfo, whose sixth column is `hidden`) for `table`.
std::vector<PragmaColumn> pragma_columns(sqlite3* db, std::string_view pragma, std::string_view table) {
  Statement st =
      Statement::prepare(db, "PRAGMA " + std::string(pragma) + "(" + sql::quote_identifier(table, kDialect) + ")");
  const bool hidden = pragma == "table_xinfo";
  std::vector<PragmaColumn> out;
  while (st.step()) {
    PragmaColumn c;
    c.name = st.text(1).value_or("");
    c.type = st.text(2).value_or("");
    c.not_null = st.integer(3) != 0;
    c.default_value = st.text(4);
    c.pk = static_cast<int>(st.integer(5));
    if (hidden) c.hidden = static_cast<int>(st.integer(6));
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

std::vector<PragmaColumn> table_info(sqlite3* db, std::string_view table) {
  return pragma_columns(db, "table_info", table);
}

std::vector<PragmaColumn> table_xinfo(sqlite3* db, std::string_view table) {
  return pragma_columns(db, "table_xinfo", table);
}

std::vector<std::string> primary_key_columns(sqlite3* db, const std::string& table) {
  std::vector<std::string> keys;
  try {
    for (auto& c : table_info(db, table)) {
      if (c.pk > 0) keys.push_back(c.name);
    }
  } catch (const DbError&) {
    // An unknown or unreadable table simply has no key to offer.
  }
  return keys;
}

}  // namespace tw::sqlite
