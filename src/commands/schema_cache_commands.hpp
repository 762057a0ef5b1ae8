// The schema cache commands: read a connection's cached object list while
// it is fresh, refresh it from the live connection, forget one or all.
#pragma once

#include "app/dispatcher.hpp"

namespace tw {

//! Registers `get_schema_cache`, `refresh_schema_cache`,
//! `clear_schema_cache` and `clear_all_schema_cache` on `d`.
void register_schema_cache_commands(Dispatcher& d);

}  // namespace tw
