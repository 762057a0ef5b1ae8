// The commands of the query history, the saved session, the tab snapshots
// and the saved scripts, and `open_history`.
#pragma once

#include "app/dispatcher.hpp"

namespace tw {

//! Registers the fourteen history, session, snapshot and script commands.
void register_history_commands(Dispatcher& d);

}  // namespace tw
