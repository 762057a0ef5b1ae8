// The entry point of the MySQL and MariaDB driver, apart from the driver's
// header so that the list of drivers compiles without the client's headers.
// The driver is a module of its own (tarnwick-mysql.so, opened on the first
// MySQL connection: Connector/C costs a start-up nothing else needs); a
// program that links the driver in (the tests) has the entry point itself.
#pragma once

#include "db/driver_registry.hpp"

//! Opens a "mysql" connection into `out`, as the opener that
//! `mysql::register_mysql_driver` registers does, or throws `DbError`.
extern "C" void tarnwick_mysql_open(const tw::ConnectionConfig& config, tw::OpenedDriver& out);
