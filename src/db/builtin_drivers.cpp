// The drivers compiled into this build. Each driver folder offers one
// registration function; a new driver adds its line here.
#include "db/driver_module.hpp"
#include "db/driver_registry.hpp"
#include "db/mongo/register.hpp"
#include "db/mysql/mysql_driver.hpp"
#include "db/postgres/postgres_driver.hpp"
#include "db/sqlite/sqlite_driver.hpp"
#include "db/sqlserver/sqlserver_driver.hpp"

// Defined when the MongoDB driver is linked into this program (the tests);
// else the driver is the module opened on the first MongoDB connection.
extern "C" void tarnwick_mongo_open(const tw::ConnectionConfig& config, tw::OpenedDriver& out) __attribute__((weak));

namespace tw {

void install_builtin_drivers(DriverRegistry& registry) {
  mysql::register_mysql_driver(registry);
  postgres::register_postgres_driver(registry);
  sqlite::register_sqlite_driver(registry);
  sqlserver::register_sqlserver_driver(registry);
  if (tarnwick_mongo_open != nullptr) {
    registry.add(DbType::MongoDB, [](const ConnectionConfig& config) {
      OpenedDriver out;
      tarnwick_mongo_open(config, out);
      return out;
    });
  } else {
    registry.add(DbType::MongoDB, module_driver_opener("MongoDB", mongo::kModuleFile, mongo::kModuleEntry));
  }
}

}  // namespace tw
