// See module.hpp.
#include "util/module.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>

#include "util/executable_path.hpp"

namespace tw {

void* module_symbol(const std::string& file, const std::string& entry) {
  // dlerror's text is per thread, but dlopen of a module whose constructors
  // load more libraries is better not raced with itself.
  static std::mutex mu;
  std::lock_guard lock(mu);
  // The modules are built and installed beside the programs.
  const auto exe = current_executable_path();
  const std::filesystem::path path = (exe ? exe->parent_path() : std::filesystem::path()) / file;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    throw ModuleError(why ? std::string(why) : path.string() + ": cannot be opened");
  }
  void* symbol = dlsym(handle, entry.c_str());
  if (!symbol) throw ModuleError(path.string() + " has no " + entry);
  return symbol;
}

}  // namespace tw
