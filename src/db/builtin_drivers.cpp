// The drivers compiled into this build, and the kinds it knows but refuses.
// Each driver folder offers one registration function in its register.hpp,
// which hands the registry the folder's facts and its opener (the driver
// itself or its module, driver_module.hpp); a new driver adds its line here.
#include "db/driver_registry.hpp"
#include "db/mongo/register.hpp"
#include "db/mysql/register.hpp"
#include "db/postgres/register.hpp"
#include "db/sqlite/register.hpp"
#include "db/sqlserver/register.hpp"

namespace tw {
namespace {

// Oracle has no driver in this build: the registry knows how to name it and
// refuses its connections (kOracleRefusal).
constexpr EngineFacts kOracleFacts{
    .kind = DbType::Oracle, .label = "Oracle", .prompt_name = "Oracle", .default_port = 1521, .name_quotes = "\""};

}  // namespace

void install_builtin_drivers(DriverRegistry& registry) {
  mysql::register_driver(registry);
  postgres::register_driver(registry);
  sqlite::register_driver(registry);
  sqlserver::register_driver(registry);
  mongo::register_driver(registry);
  registry.add(kOracleFacts);
}

}  // namespace tw
