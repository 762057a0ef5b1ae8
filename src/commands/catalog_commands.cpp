// The object tree, the table and routine listings, the table descriptions
// and the row edits: each one driver operation on a live connection.
//
// `get_objects` is the one command that opens a connection by itself: for
// an id that is not live it reads the saved connections afresh and connects
// the one with that id. The connect's own failure is not the answer (the
// tree shows "Not connected", as for an id that was never saved); only a
// saved-connection file that cannot be read or parsed is reported, and only
// when the file had to be read.
#include "commands/db_command_frame.hpp"
#include "db/config_manager.hpp"
#include "models/indexes.hpp"
#include "settings/settings_manager.hpp"

namespace tw::db_commands {
namespace {

std::string get_objects(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto db = ctx.state<DbManager>("dbManager");
  auto configs = ctx.state<ConfigManager>("configManager");
  auto settings = ctx.state<SettingsManager>("settingsManager");

  if (!db->find(id)) {
    std::vector<ConnectionConfig> saved;
    try {
      saved = configs->load_connections(settings->get_data_dir());
    } catch (const ConfigError& e) {
      throw CommandError(e.what());
    }
    for (const auto& config : saved) {
      if (config.id != id) continue;
      try {
        db->connect(config);
      } catch (const std::exception&) {
        // Reported below as "Not connected".
      }
      break;
    }
  }
  return forward_errors([&] {
    CancelToken none;
    return json::write_compact(db->get_objects(id, none));
  });
}

std::string get_table_list(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto catalog = ctx.opt<std::string>("catalog");
  auto schema = ctx.opt<std::string>("schema");
  auto driver = live_driver(*ctx.state<DbManager>("dbManager"), id);
  return forward_errors([&] {
    CancelToken none;
    return json::write_compact(driver->get_table_list(std::move(catalog), std::move(schema), none));
  });
}

std::string get_routine_list(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto catalog = ctx.opt<std::string>("catalog");
  auto schema = ctx.opt<std::string>("schema");
  auto driver = live_driver(*ctx.state<DbManager>("dbManager"), id);
  return forward_errors([&] {
    CancelToken none;
    return json::write_compact(driver->get_routine_list(std::move(catalog), std::move(schema), none));
  });
}

std::string get_table_definition(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto table_name = ctx.arg<std::string>("tableName");
  auto catalog = ctx.opt<std::string>("catalog");
  auto schema = ctx.opt<std::string>("schema");
  auto driver = live_driver(*ctx.state<DbManager>("dbManager"), id);
  return forward_errors([&] {
    CancelToken none;
    return json::write_compact(driver->get_table_definition(table_name, std::move(catalog), std::move(schema), none));
  });
}

std::string get_table_indexes(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto table_name = ctx.arg<std::string>("tableName");
  auto catalog = ctx.opt<std::string>("catalog");
  auto schema = ctx.opt<std::string>("schema");
  auto driver = live_driver(*ctx.state<DbManager>("dbManager"), id);
  return forward_errors([&] {
    CancelToken none;
    return json::write_compact(driver->get_table_indexes(table_name, std::move(catalog), std::move(schema), none));
  });
}

std::string insert_row(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto table_name = ctx.arg<std::string>("tableName");
  auto data = ctx.object_arg("data");
  auto catalog = ctx.opt<std::string>("catalog");
  auto schema = ctx.opt<std::string>("schema");
  auto driver = live_driver(*ctx.state<DbManager>("dbManager"), id);
  return forward_errors([&] {
    CancelToken none;
    return json::write_compact(driver->insert_row(table_name, data, std::move(catalog), std::move(schema), none));
  });
}

std::string update_row(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto table_name = ctx.arg<std::string>("tableName");
  auto pks = ctx.object_arg("pks");
  auto column = ctx.arg<std::string>("column");
  auto value = ctx.arg<json::Value>("value");
  auto catalog = ctx.opt<std::string>("catalog");
  auto schema = ctx.opt<std::string>("schema");
  auto driver = live_driver(*ctx.state<DbManager>("dbManager"), id);
  return forward_errors([&] {
    CancelToken none;
    return json::write_compact(
        driver->update_row(table_name, pks, column, value, std::move(catalog), std::move(schema), none));
  });
}

}  // namespace

void register_catalog_commands(Dispatcher& d) {
  d.add("get_objects", get_objects);
  d.add("get_table_list", get_table_list);
  d.add("get_routine_list", get_routine_list);
  d.add("get_table_definition", get_table_definition);
  d.add("get_table_indexes", get_table_indexes);
  d.add("insert_row", insert_row);
  d.add("update_row", update_row);
}

}  // namespace tw::db_commands
