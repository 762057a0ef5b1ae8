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

void DriverRegistry::add(const EngineFacts& facts, DriverOpener opener) {
  std::lock_guard lock(mu_);
  facts_[facts.kind] = &facts;
  openers_[facts.kind] = std::move(opener);
}

void DriverRegistry::add(const EngineFacts& facts) {
  std::lock_guard lock(mu_);
  facts_[facts.kind] = &facts;
}

const EngineFacts* DriverRegistry::facts(DbType type) const {
  std::lock_guard lock(mu_);
  auto it = facts_.find(type);
  return it == facts_.end() ? nullptr : it->second;
}

std::vector<const EngineFacts*> DriverRegistry::all_facts() const {
  std::lock_guard lock(mu_);
  std::vector<const EngineFacts*> out;
  for (const auto& [kind, facts] : facts_) out.push_back(facts);
  return out;
}

bool DriverRegistry::has(DbType type) const {
  std::lock_guard lock(mu_);
  return openers_.count(type) != 0;
}

std::string unsupported_kind_text(DbType type) {
  if (type == DbType::Oracle) return std::string(kOracleRefusal);
  const EngineFacts* facts = DriverRegistry::global().facts(type);
  const std::string_view kind = facts ? facts->label : std::string_view("This database kind");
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
