// See driver_module.hpp.
#include "db/driver_module.hpp"

#include <memory>
#include <utility>

#include "db/driver.hpp"

namespace tw {

// Wraps a module's entry function in an opener that resolves it only when a connection is opened,
// so a load failure surfaces then, as a `DbError` naming the kind.
DriverOpener module_driver_opener(std::string kind, const ModuleEntry<DriverModuleFn>& entry) {
  // Shared: an opener is copied, and the entry keeps the address it found.
  auto slot = std::make_shared<ModuleEntry<DriverModuleFn>>(entry);
  return [slot, kind = std::move(kind)](const ConnectionConfig& config) -> OpenedDriver {
    DriverModuleFn* open = slot->get_or_throw<DbError>("The " + kind + " driver could not be loaded: ");
    OpenedDriver out;
    open(config, out);
    return out;
  };
}

ModuleEntry<DriverModuleFn> driver_module(DriverModuleFn* linked, const std::string& name) {
  // The file takes a hyphen, the symbol underscores: `mysql` gives `tarnwick-mysql.so` and
  // `tarnwick_mysql_open`.
  return ModuleEntry<DriverModuleFn>(linked, "tarnwick-" + name + ".so", "tarnwick_" + name + "_open");
}

DriverOpener module_driver_opener(std::string kind, std::string file, std::string entry) {
  // Null means no linked function, leaving the file and symbol to resolve by.
  return module_driver_opener(std::move(kind), ModuleEntry<DriverModuleFn>(nullptr, std::move(file), std::move(entry)));
}

}  // namespace tw
