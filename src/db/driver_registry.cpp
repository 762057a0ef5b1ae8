// The driver-opener registry; see driver_registry.hpp.
#include "db/driver_registry.hpp"

#include "util/c_text.hpp"

namespace tw {

DriverRegistry& DriverRegistry::global() {
  static DriverRegistry* registry = [] {
    auto* r = new DriverRegistry();  // never destroyed: openers may run during exit
    install_builtin_drivers(*r);
    return r;
  }();
  return *registry;
}

void DriverRegistry::add(DbType type, DriverOpener opener) {
  std::lock_guard lock(mu_);
  openers_[type] = std::move(opener);
}

bool DriverRegistry::has(DbType type) const {
  std::lock_guard lock(mu_);
  return openers_.count(type) != 0;
}

std::string unsupported_kind_text(DbType type) {
  const char* kind = "This database kind";
  switch (type) {
    case DbType::MySQL:
      kind = "MySQL";
      break;
    case DbType::PostgreSQL:
      kind = "PostgreSQL";
      break;
    case DbType::SqlServer:
      kind = "SQL Server";
      break;
    case DbType::Sqlite:
      kind = "SQLite";
      break;
    case DbType::MongoDB:
      kind = "MongoDB";
      break;
    case DbType::Oracle:
      return std::string(kOracleRefusal);
  }
  return std::string(kind) + " connections are not supported in this build yet.";
}

void check_connection_fields(const ConnectionConfig& config) {
  auto check = [](const std::string& text, const char* field) {
    if (has_nul(text)) throw DbError(nul_message(field));
  };
  check(config.host, "host");
  check(config.user, "user");
  if (config.password) check(*config.password, "password");
  if (config.database) check(*config.database, "database");
  if (config.sslMode) check(*config.sslMode, "sslMode");
}

OpenedDriver DriverRegistry::open(const ConnectionConfig& config) const {
  if (config.dbType == DbType::Oracle) throw DbError(std::string(kOracleRefusal));
  // Every client library takes these as C strings, where a NUL cuts the
  // text short: "t.db\0-other.db" would open "t.db". Refused here once,
  // for every driver.
  check_connection_fields(config);
  DriverOpener opener;
  {
    std::lock_guard lock(mu_);
    auto it = openers_.find(config.dbType);
    if (it == openers_.end()) throw DbError(unsupported_kind_text(config.dbType));
    opener = it->second;  // run it outside the lock: opening may take long
  }
  return opener(config);
}

}  // namespace tw
