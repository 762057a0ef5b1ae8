/*
 * Gives the back end a shell without a desktop, and finds the configuration folder from the
 * environment: an absolute XDG_CONFIG_HOME first, then HOME, else a failure with its cause.
 */
#include "app/app.hpp"

#include <cstdlib>

namespace tw {

void HeadlessShell::emit(const std::string& name, const std::string& payload) {
  // Calling an empty `std::function` would throw, so without a sink events are dropped.
  if (sink_) sink_(name, payload);
}

std::optional<std::string> HeadlessShell::open_window(const WindowOptions& options) {
  return "windows cannot be opened in the headless runner (window `" + options.label + "`)";
}

std::optional<std::filesystem::path> HeadlessShell::app_config_dir(std::string& why) { return xdg_app_config_dir(why); }

std::optional<std::filesystem::path> xdg_app_config_dir(std::string& why) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // The XDG rules ignore a relative value.
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    return std::filesystem::path(xdg) / kAppIdentifier;
  }
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".config" / kAppIdentifier;
  why = "neither XDG_CONFIG_HOME nor HOME is set";
  return std::nullopt;
}

}  // namespace tw
