// See driver_module.hpp.
#include "db/driver_module.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "db/driver.hpp"
#include "util/executable_path.hpp"

namespace tw {

namespace {

struct ModuleSlot {
  std::mutex mu;
  DriverModuleEntry entry = nullptr;  // set once the module is loaded
};

}  // namespace

DriverOpener module_driver_opener(std::string kind, std::string file, std::string entry) {
  auto slot = std::make_shared<ModuleSlot>();
  return [slot, kind = std::move(kind), file = std::move(file),
          entry = std::move(entry)](const ConnectionConfig& config) -> OpenedDriver {
    DriverModuleEntry open = nullptr;
    {
      std::lock_guard lock(slot->mu);
      if (!slot->entry) {
        // The modules are built beside the programs.
        const auto exe = current_executable_path();
        const std::filesystem::path path = (exe ? exe->parent_path() : std::filesystem::path()) / file;
        // The module stays loaded for the life of the process: its drivers
        // and their threads may outlive any one connection.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw DbError("The " + kind + " driver could not be loaded: " + dlerror());
        void* symbol = dlsym(handle, entry.c_str());
        if (!symbol)
          throw DbError("The " + kind + " driver could not be loaded: " + path.string() + " has no " + entry);
        slot->entry = reinterpret_cast<DriverModuleEntry>(symbol);
      }
      open = slot->entry;
    }
    OpenedDriver out;
    open(config, out);
    return out;
  };
}

}  // namespace tw
