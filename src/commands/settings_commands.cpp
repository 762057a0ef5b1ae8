// The settings commands. `update_app_settings` takes either `settings`, the
// whole record, which replaces what is stored, or `changes`, an object of
// some of the settings, which the manager merges into the stored record under
// the file's lock. The windows send `changes`: a window that sent back a whole
// record it had read earlier would undo what another window stored meanwhile.
//
// The API key never reaches a window: `get_app_settings` answers
// `kStoredSecret` in its place, and `update_app_settings` reads that marker
// back as "keep the stored key". A window that shows the settings can
// therefore neither display nor leak the key; typing a new key replaces it.
#include "commands/settings_commands.hpp"

#include <string>
#include <vector>

#include "models/app_settings.hpp"
#include "settings/settings_manager.hpp"
#include "util/secret_store.hpp"

namespace tw {

void register_settings_commands(Dispatcher& d) {
  d.add("open_settings", [](CommandContext& ctx) -> std::string {
    WindowOptions options;
    options.label = "settings";
    options.url = "/settings?window=true";
    options.title = "Settings";
    options.width = 800;
    options.height = 600;
    if (auto err = ctx.app().shell().open_window(options)) throw CommandError(*err);
    return "null";
  });

  d.add("get_app_settings", [](CommandContext& ctx) -> std::string {
    auto manager = ctx.state<SettingsManager>("settingsManager");
    AppSettings settings = manager->get_settings();
    if (settings.cloudApiKey && !settings.cloudApiKey->empty() && !is_locked_secret(settings.cloudApiKey)) {
      settings.cloudApiKey = std::string(kStoredSecret);
    }
    return json::write_compact(settings);
  });

  d.add("update_app_settings", [](CommandContext& ctx) -> std::string {
    // The state is fetched before the argument is read, so a missing
    // manager is reported ahead of a bad argument.
    auto manager = ctx.state<SettingsManager>("settingsManager");
    const json::Value& changes = ctx.raw("changes");
    if (changes.is_null()) {
      auto settings = ctx.arg<AppSettings>("settings");
      // The marker of a key the window was not shown: keep the stored one.
      if (is_stored_secret(settings.cloudApiKey)) settings.cloudApiKey = std::string(kLockedSecret);
      if (auto err = manager->save_settings(settings)) throw CommandError(*err);
      return "null";
    }
    if (!ctx.raw("settings").is_null())
      throw CommandError("update_app_settings takes `settings` or `changes`, not both");
    auto values = ctx.arg<AppSettings>("changes");
    if (!changes.is_object())
      throw CommandError("invalid args `changes` for command `update_app_settings`: expected an object of settings");
    if (is_stored_secret(values.cloudApiKey)) values.cloudApiKey = std::string(kLockedSecret);
    std::vector<std::string> keys;
    for (auto it = changes.begin(); it != changes.end(); ++it) keys.push_back(it.key());
    if (auto err = manager->update_settings(values, keys)) throw CommandError(*err);
    return "null";
  });
}

}  // namespace tw
