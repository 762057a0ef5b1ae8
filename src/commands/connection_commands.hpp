// The connection commands: open, test and close live connections
// (`connect`, `test_connection`, `disconnect`) and keep the saved ones
// (`get_connections`, `save_connection`, `delete_connection`).
#pragma once

#include "app/dispatcher.hpp"

namespace tw {

//! Registers the six connection commands. They use the managed state
//! `dbManager` (DbManager), `configManager` (ConfigManager) and
//! `settingsManager` (SettingsManager).
void register_connection_commands(Dispatcher& dispatcher);

}  // namespace tw
