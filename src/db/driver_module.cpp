// See driver_module.hpp.
#include "db/driver_module.hpp"

#include <memory>
#include <utility>

#include "db/driver.hpp"

namespace tw {

DriverOpener module_driver_opener(std::string kind, const ModuleEntry<DriverModuleFn>& entry) {
  // Shared: an opener is copied, and the entry keeps the address it found.
  auto slot = std::make_shared<ModuleEntry<DriverModuleFn>>(entry);
  return [slot, kind = std::move(kind)](const ConnectionConfig& config) -> OpenedDriver {
    DriverModuleFn* open = nullptr;
    try {
      open = slot->get();
    } catch (const ModuleError& e) {
      throw DbError("The " + kind + " driver could not be loaded: " + e.message());
    }
    OpenedDriver out;
    open(config, out);
    return out;
  };
}

DriverOpener module_driver_opener(std::string kind, std::string file, std::string entry) {
  return module_driver_opener(std::move(kind), ModuleEntry<DriverModuleFn>(nullptr, std::move(file), std::move(entry)));
}

}  // namespace tw
