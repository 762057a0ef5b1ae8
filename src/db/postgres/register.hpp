// The registration of the PostgreSQL driver: its facts and the opener of
// its module, apart from the driver's header so that the list of drivers
// compiles without libpq's headers. The driver is a module of its own
// (tarnwick-postgres.so, opened on the first PostgreSQL connection: libpq
// and its Kerberos, LDAP and TLS libraries cost a start-up nothing else
// needs); a program that links the driver in (the tests) has the entry
// point itself.
#pragma once

#include "db/driver_module.hpp"
#include "db/postgres/facts.hpp"

//! Opens a "postgreSQL" connection into `out`, or throws `DbError`. Weak
//! here: a program without the driver linked in finds it null and opens
//! the module instead.
extern "C" void tarnwick_postgres_open(const tw::ConnectionConfig& config, tw::OpenedDriver& out) __attribute__((weak));

namespace tw::postgres {

//! Registers the kind's facts and the opener of its module.
inline void register_driver(DriverRegistry& registry) {
  registry.add(kFacts,
               module_driver_opener(std::string(kFacts.label), driver_module(tarnwick_postgres_open, "postgres")));
}

}  // namespace tw::postgres
