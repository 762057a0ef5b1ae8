// The settings commands: open_settings, get_app_settings, update_app_settings.
#pragma once

#include "app/dispatcher.hpp"

namespace tw {

//! Registers the three settings commands with `d`.
void register_settings_commands(Dispatcher& d);

}  // namespace tw
