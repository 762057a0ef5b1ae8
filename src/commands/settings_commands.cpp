// The settings commands. `update_app_settings` stores exactly the record it
// is given (no merge): the settings views read the record, change their own
// keys and send it back whole.
//
// The API key never reaches a window: `get_app_settings` answers
// `kStoredSecret` in its place, and `update_app_settings` reads that marker
// back as "keep the stored key". A window that shows the settings can
// therefore neither display nor leak the key; typing a new key replaces it.
#include "commands/settings_commands.hpp"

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
    auto settings = ctx.arg<AppSettings>("settings");
    // The marker of a key the window was not shown: keep the stored one.
    if (is_stored_secret(settings.cloudApiKey)) settings.cloudApiKey = std::string(kLockedSecret);
    if (auto err = manager->save_settings(settings)) throw CommandError(*err);
    return "null";
  });
}

}  // namespace tw
