// The entry point of the SQL Server driver, apart from the driver's header
// so that the list of drivers compiles without FreeTDS's headers. The
// driver is a module of its own (tarnwick-sqlserver.so, opened on the first
// SQL Server connection: db-lib and its TLS library cost a start-up nothing
// else needs); a program that links the driver in (the tests) has the entry
// point itself.
#pragma once

#include "db/driver_registry.hpp"

//! Opens a "sqlServer" connection into `out`, with "Unknown" as the server
//! version, or throws `DbError`.
extern "C" void tarnwick_sqlserver_open(const tw::ConnectionConfig& config, tw::OpenedDriver& out);
