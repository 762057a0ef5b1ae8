// The registration of the SQLite driver: its facts and its opener. SQLite
// is linked into the core (its library is loaded by the program anyway,
// for the schema cache and the history), so it has no module.
#pragma once

#include "db/driver_registry.hpp"
#include "db/sqlite/facts.hpp"

namespace tw::sqlite {

//! Registers the kind's facts and its opener, which opens the file that
//! the record's `host` names, with "Local" as the server version.
void register_driver(DriverRegistry& registry);

}  // namespace tw::sqlite
