// The drivers compiled into this build. Each driver folder offers one
// registration function; a new driver adds its line here.
#include "db/driver_registry.hpp"
#include "db/mongo/register.hpp"
#include "db/mysql/mysql_driver.hpp"
#include "db/postgres/postgres_driver.hpp"
#include "db/sqlite/sqlite_driver.hpp"
#include "db/sqlserver/sqlserver_driver.hpp"

namespace tw {

void install_builtin_drivers(DriverRegistry& registry) {
  mysql::register_mysql_driver(registry);
  postgres::register_postgres_driver(registry);
  sqlite::register_sqlite_driver(registry);
  sqlserver::register_sqlserver_driver(registry);
  mongo::register_mongo_driver(registry);
}

}  // namespace tw
