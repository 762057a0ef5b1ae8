// The entry point of the PostgreSQL driver, apart from the driver's header
// so that the list of drivers compiles without libpq's headers. The driver
// is a module of its own (tarnwick-postgres.so, opened on the first
// PostgreSQL connection: libpq and its Kerberos, LDAP and TLS libraries
// cost a start-up nothing else needs); a program that links the driver in
// (the tests) has the entry point itself.
#pragma once

#include "db/driver_registry.hpp"

//! Opens a "postgreSQL" connection into `out`, as the opener that
//! `postgres::register_postgres_driver` registers does, or throws `DbError`.
extern "C" void tarnwick_postgres_open(const tw::ConnectionConfig& config, tw::OpenedDriver& out);
