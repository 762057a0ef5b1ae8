// Drivers built as modules of their own (util/module.hpp): a driver whose
// client library is costly to load lives in a module beside the executable,
// opened on the first connection of its kind, so a process that never opens
// one never pays for it. Each such driver is one line of
// builtin_drivers.cpp.
#pragma once

#include <string>

#include "db/driver_registry.hpp"
#include "util/module.hpp"

namespace tw {

//! The entry point each driver module exports under a C name: opens
//! `config` into `out` or throws `DbError`, as a `DriverOpener` does.
using DriverModuleFn = void(const ConnectionConfig& config, OpenedDriver& out);

//! An opener that opens through `entry`: the driver linked into the
//! program, or else the module, loaded on the first call. A module that
//! cannot be loaded fails that connect with a `DbError` naming `kind` and
//! the loader's reason (which names the file), and is tried again on the
//! next connect.
DriverOpener module_driver_opener(std::string kind, const ModuleEntry<DriverModuleFn>& entry);

//! The entry of the driver module named `name` ("mysql"): the file
//! tarnwick-<name>.so beside the executable and its entry point
//! tarnwick_<name>_open, `linked` being the driver linked into the program
//! (or null).
ModuleEntry<DriverModuleFn> driver_module(DriverModuleFn* linked, const std::string& name);

//! As above, for the module `file` with the entry point `entry` and no
//! driver linked in.
DriverOpener module_driver_opener(std::string kind, std::string file, std::string entry);

}  // namespace tw
