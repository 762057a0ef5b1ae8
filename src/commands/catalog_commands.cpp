// The object tree, the table and routine listings, the table descriptions
// and the row edits: each one driver operation on a live connection.
//
// `get_objects` is the one command that opens a connection by itself: for
// an id that is not live it reads the saved connections afresh and connects
// the one with that id. The connect's own failure is not the answer (the
// tree shows "Not connected", as for an id that was never saved); only a
// saved-connection file that cannot be read or parsed is reported, and only
// when the file had to be read.
#include <functional>

#include "commands/db_command_frame.hpp"
#include "models/indexes.hpp"
#include "persistence/config_manager.hpp"
#include "settings/settings_manager.hpp"

namespace tw::db_commands {
namespace {

std::string get_objects(CommandContext& ctx) {
  auto target = DbArgs(ctx).target();
  auto db = ctx.state<DbManager>("dbManager");
  auto configs = ctx.state<ConfigManager>("configManager");
  auto settings = ctx.state<SettingsManager>("settingsManager");

  if (!db->find(target.id)) {
    if (auto config = configs->load_connection(settings->get_data_dir(), target.id)) {
      try {
        db->connect(*config);
      } catch (const std::exception&) {
        // Reported below as "Not connected".
      }
    }
  }
  // The records go from the driver's rows straight into the answer's
  // chunks, which leave as they are: the answer is never a string.
  ctx.answer_front({}, run_db_task(*db, target, [](DbDriver& driver, const OpContext& op) {
                     db::ObjectWriter out;
                     driver.write_objects(out, op);
                     return out.finish();
                   }));
  return {};
}

// A listing of one catalog and schema (either may be absent) by the driver
// call `list`.
template <auto list>
std::string schema_listing(CommandContext& ctx) {
  DbArgs args(ctx);
  auto target = args.target();
  auto catalog = args.opt<std::string>("catalog");
  auto schema = args.opt<std::string>("schema");
  auto db = ctx.state<DbManager>("dbManager");
  return json::write_compact(run_db_task(*db, target, [catalog, schema](DbDriver& driver, const OpContext& op) {
    return std::invoke(list, driver, catalog, schema, op);
  }));
}

// A description of the table `tableName` of a catalog and schema (either may
// be absent) by the driver call `describe`.
template <auto describe>
std::string table_description(CommandContext& ctx) {
  DbArgs args(ctx);
  auto target = args.target();
  auto table_name = args.arg<std::string>("tableName");
  auto catalog = args.opt<std::string>("catalog");
  auto schema = args.opt<std::string>("schema");
  auto db = ctx.state<DbManager>("dbManager");
  return json::write_compact(
      run_db_task(*db, target, [table_name, catalog, schema](DbDriver& driver, const OpContext& op) {
        return std::invoke(describe, driver, table_name, catalog, schema, op);
      }));
}

std::string insert_row(CommandContext& ctx) {
  DbArgs args(ctx);
  auto target = args.target();
  auto table_name = args.arg<std::string>("tableName");
  auto data = args.cells("data");
  auto catalog = args.opt<std::string>("catalog");
  auto schema = args.opt<std::string>("schema");
  auto db = ctx.state<DbManager>("dbManager");
  return json::write_compact(run_db_task(
      *db, target, [table_name, data = std::move(data), catalog, schema](DbDriver& driver, const OpContext& op) {
        return driver.insert_row(table_name, data, catalog, schema, op);
      }));
}

std::string update_row(CommandContext& ctx) {
  DbArgs args(ctx);
  auto target = args.target();
  auto table_name = args.arg<std::string>("tableName");
  auto pks = args.cells("pks");
  auto column = args.arg<std::string>("column");
  auto value = args.cell("value");
  auto catalog = args.opt<std::string>("catalog");
  auto schema = args.opt<std::string>("schema");
  auto db = ctx.state<DbManager>("dbManager");
  return json::write_compact(run_db_task(*db, target,
                                         [table_name, pks = std::move(pks), column, value = std::move(value), catalog,
                                          schema](DbDriver& driver, const OpContext& op) {
                                           return driver.update_row(table_name, pks, column, value, catalog, schema,
                                                                    op);
                                         }));
}

}  // namespace

void register_catalog_commands(Dispatcher& d) {
  d.add("get_objects", get_objects);
  d.add("get_table_list", schema_listing<&DbDriver::get_table_list>);
  d.add("get_routine_list", schema_listing<&DbDriver::get_routine_list>);
  d.add("get_table_definition", table_description<&DbDriver::get_table_definition>);
  d.add("get_table_indexes", table_description<&DbDriver::get_table_indexes>);
  d.add("insert_row", insert_row);
  d.add("update_row", update_row);
}

}  // namespace tw::db_commands
