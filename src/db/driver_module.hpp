// Drivers built as modules of their own: a driver whose client library is
// costly to load (it maps and initialises a dozen shared libraries before
// `main`) lives in a module beside the executable, opened on the first
// connection of its kind, so a process that never opens one never pays for it.
#pragma once

#include <string>

#include "db/driver_registry.hpp"

namespace tw {

//! The entry point each driver module exports under a C name: opens
//! `config` into `out` or throws `DbError`, as a `DriverOpener` does.
using DriverModuleEntry = void (*)(const ConnectionConfig& config, OpenedDriver& out);

//! An opener that, on its first call, loads `file` (a module in the
//! executable's folder) and looks up `entry` in it, then opens through it.
//! A module that cannot be loaded fails that connect with `kind` and the
//! loader's reason, and is tried again on the next connect.
DriverOpener module_driver_opener(std::string kind, std::string file, std::string entry);

}  // namespace tw
