// The connection commands; see connection_commands.hpp. Thin: read the
// arguments, call the manager, answer its record or its error text.
#include "commands/connection_commands.hpp"

#include "commands/db_command_frame.hpp"

#include "db/db_manager.hpp"
#include "persistence/config_manager.hpp"
#include "settings/settings_manager.hpp"

namespace tw {
namespace {

// The window holds `kLockedSecret` for a saved password it could not see.
// The saved one is revealed now (its key may be back); when it still cannot
// be, the command fails: the marker itself never goes to a server.
ConnectionConfig with_saved_password(CommandContext& ctx, ConnectionConfig config) {
  if (!is_locked_secret(config.password)) return config;
  auto configs = ctx.state<ConfigManager>("configManager");
  auto settings = ctx.state<SettingsManager>("settingsManager");
  config.password = configs->reveal_saved_password(settings->get_data_dir(), config.id);
  if (!config.password) throw ConfigError(std::string(kLockedPasswordError));
  return config;
}

std::string connect(CommandContext& ctx) {
  auto given = ctx.arg<ConnectionConfig>("config");
  auto db = ctx.state<DbManager>("dbManager");
  ConnectionConfig config = with_saved_password(ctx, std::move(given));
  ConnectResult result{db->connect(config), std::nullopt};
  // What the driver just opened can do (or the one a connect of the same id
  // put in its place meanwhile).
  if (auto driver = db->find(config.id)) result.capabilities = driver->capabilities();
  return json::write_compact(result);
}

std::string test_connection(CommandContext& ctx) {
  auto given = ctx.arg<ConnectionConfig>("config");
  ConnectionConfig config = with_saved_password(ctx, std::move(given));
  // A manager of its own: the test never touches a live connection, and
  // the driver it opened closes when this manager goes.
  DbManager scratch;
  // The tested driver is closed again: there is no live connection whose
  // abilities the answer could report.
  return json::write_compact(ConnectResult{scratch.test_connection(config), std::nullopt});
}

// With a `sessionKey`, only that editor tab's server session is released and
// the connection stays open for the other tabs; without one, the connection
// goes, and its running operations are aborted before the driver closes.
std::string disconnect(CommandContext& ctx) {
  auto target = db_commands::DbArgs(ctx).target();
  auto db = ctx.state<DbManager>("dbManager");
  if (target.session_key) {
    if (auto driver = db->find(target.id)) driver->release_session(*target.session_key);
    return "null";
  }
  db->disconnect(target.id);
  return "null";
}

std::string get_connections(CommandContext& ctx) {
  auto configs = ctx.state<ConfigManager>("configManager");
  auto settings = ctx.state<SettingsManager>("settingsManager");
  return json::write_compact(configs->load_connections(settings->get_data_dir()));
}

std::string save_connection(CommandContext& ctx) {
  auto config = ctx.arg<ConnectionConfig>("config");
  auto configs = ctx.state<ConfigManager>("configManager");
  auto settings = ctx.state<SettingsManager>("settingsManager");
  configs->save_connection(settings->get_data_dir(), config);
  return "null";
}

std::string delete_connection(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto configs = ctx.state<ConfigManager>("configManager");
  auto settings = ctx.state<SettingsManager>("settingsManager");
  configs->delete_connection(settings->get_data_dir(), id);
  return "null";
}

}  // namespace

void register_connection_commands(Dispatcher& d) {
  d.add("connect", connect);
  d.add("test_connection", test_connection);
  d.add("disconnect", disconnect);
  d.add("get_connections", get_connections);
  d.add("save_connection", save_connection);
  d.add("delete_connection", delete_connection);
}

}  // namespace tw
