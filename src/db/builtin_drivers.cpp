// The drivers compiled into this build. Each driver folder offers one
// registration function, or, for a driver built as a module of its own
// (driver_module.hpp), one entry point; a new driver adds its line here.
#include "db/driver_module.hpp"
#include "db/driver_registry.hpp"
#include "db/mongo/register.hpp"
#include "db/mysql/register.hpp"
#include "db/postgres/register.hpp"
#include "db/sqlite/sqlite_driver.hpp"
#include "db/sqlserver/register.hpp"

// Defined when the driver is linked into this program (the tests); else the
// driver is its module, opened on the first connection of its kind.
extern "C" tw::DriverModuleFn tarnwick_mongo_open __attribute__((weak));
extern "C" tw::DriverModuleFn tarnwick_mysql_open __attribute__((weak));
extern "C" tw::DriverModuleFn tarnwick_postgres_open __attribute__((weak));
extern "C" tw::DriverModuleFn tarnwick_sqlserver_open __attribute__((weak));

namespace tw {

void install_builtin_drivers(DriverRegistry& registry) {
  registry.add(DbType::MySQL, module_driver_opener("MySQL", driver_module(tarnwick_mysql_open, "mysql")));
  registry.add(DbType::PostgreSQL,
               module_driver_opener("PostgreSQL", driver_module(tarnwick_postgres_open, "postgres")));
  sqlite::register_sqlite_driver(registry);
  registry.add(DbType::SqlServer,
               module_driver_opener("SQL Server", driver_module(tarnwick_sqlserver_open, "sqlserver")));
  registry.add(DbType::MongoDB, module_driver_opener("MongoDB", driver_module(tarnwick_mongo_open, "mongo")));
}

}  // namespace tw
