// The settings commands. `update_app_settings` stores exactly the record it
// is given (no merge): the settings views read the record, change their own
// keys and send it back whole.
#include "commands/settings_commands.hpp"

#include "models/app_settings.hpp"
#include "settings/settings_manager.hpp"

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
    return json::write_compact(manager->get_settings());
  });

  d.add("update_app_settings", [](CommandContext& ctx) -> std::string {
    // The state is fetched before the argument is read, so a missing
    // manager is reported ahead of a bad argument.
    auto manager = ctx.state<SettingsManager>("settingsManager");
    auto settings = ctx.arg<AppSettings>("settings");
    if (auto err = manager->save_settings(settings)) throw CommandError(*err);
    return "null";
  });
}

}  // namespace tw
