// The registration of the MySQL and MariaDB driver: its facts and the
// opener of its module, apart from the driver's header so that the list of
// drivers compiles without the client's headers. The driver is a module of
// its own (tarnwick-mysql.so, opened on the first MySQL connection:
// Connector/C costs a start-up nothing else needs); a program that links
// the driver in (the tests) has the entry point itself.
#pragma once

#include "db/driver_module.hpp"
#include "db/mysql/facts.hpp"

//! Opens a "mySQL" connection into `out`, or throws `DbError`. Weak here:
//! a program without the driver linked in finds it null and opens the
//! module instead.
extern "C" void tarnwick_mysql_open(const tw::ConnectionConfig& config, tw::OpenedDriver& out) __attribute__((weak));

namespace tw::mysql {

//! Registers the kind's facts and the opener of its module.
inline void register_driver(DriverRegistry& registry) {
  registry.add(kFacts, module_driver_opener(std::string(kFacts.label), driver_module(tarnwick_mysql_open, "mysql")));
}

}  // namespace tw::mysql
