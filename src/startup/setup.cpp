// The one-time setup of the application and the table of command handlers.
//
// `setup_app` runs once, before any command is dispatched, and registers
// the six managers every handler relies on. The order matters: the settings
// manager comes first because every other manager finds its data folder
// through it.
#include "startup/setup.hpp"

#include <cstdlib>
#include <string>

#include "ai/ai_manager.hpp"
#include "ai/builtin/builtin_provider.hpp"
#include "app/logging.hpp"
#include "app/text.hpp"
#include "commands/ai_commands.hpp"
#include "commands/connection_commands.hpp"
#include "commands/db_commands.hpp"
#include "commands/history_commands.hpp"
#include "commands/io_commands.hpp"
#include "commands/schema_cache_commands.hpp"
#include "commands/settings_commands.hpp"
#include "db/db_manager.hpp"
#include "db/driver_registry.hpp"
#include "history/history_manager.hpp"
#include "io/export_stash.hpp"
#include "persistence/config_manager.hpp"
#include "persistence/schema_cache_manager.hpp"
#include "scripts/script_manager.hpp"
#include "settings/settings_manager.hpp"

namespace tw {

namespace {

// The separator of PATH entries on this platform.
constexpr const char* kPathSeparator = ":";

void extend_path(const AppSettings& settings) {
  if (!settings.oracleLibDir) return;
  std::string dir = trim_unicode_space(*settings.oracleLibDir);
  if (dir.empty()) return;
  const char* old = std::getenv("PATH");
  std::string old_value = old && is_valid_utf8(old) ? old : "";
  std::string value = dir + kPathSeparator + old_value;
  if (::setenv("PATH", value.c_str(), 1) != 0) {
    throw FatalError("failed to set environment variable `PATH`");
  }
}

Dispatcher build_dispatcher() {
  Dispatcher d;
  register_settings_commands(d);
  register_connection_commands(d);
  register_db_commands(d);
  register_schema_cache_commands(d);
  register_history_commands(d);
  register_io_commands(d);
  register_ai_commands(d);
  return d;
}

}  // namespace

const Dispatcher& command_dispatcher() {
  static const Dispatcher d = build_dispatcher();
  return d;
}

void setup_app(App& app) {
  // 1-2. Settings first: the other managers find their data folder through it.
  app.manage(std::make_shared<SettingsManager>(app.shell()));
  auto settings_manager = app.try_state<SettingsManager>();
  AppSettings settings = settings_manager->get_settings();

  // 3. The Oracle client folder goes in front of PATH.
  extend_path(settings);

  // 4-7. Managers created without input.
  app.manage(std::make_shared<DbManager>());
  app.manage(std::make_shared<ConfigManager>(settings_manager->secret_store()));
  app.manage(std::make_shared<ScriptManager>());
  app.manage(std::make_shared<HistoryManager>());
  auto ai = std::make_shared<AiManager>();
  ai->set_builtin_provider(std::make_shared<builtin::BuiltinProvider>());
  app.manage(ai);
  app.manage(std::make_shared<io::ExportStash>());

  // 8. The schema cache: its store is opened by the first command that
  // needs it, and commands arriving meanwhile wait for it, so none ever
  // meets a half-opened cache. A store that cannot be opened is not an
  // error of start-up: only the cache commands answer that it is not
  // initialized.
  app.manage(std::make_shared<SchemaCacheManager>(settings_manager->get_data_dir()));

  // 9. The database drivers of this build; installing them twice is harmless.
  (void)DriverRegistry::global();

  // 10. Logging: errors only, to standard output and a capped log file.
  init_logging(default_log_dir());
}

}  // namespace tw
