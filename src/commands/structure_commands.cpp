// Table structure, routines and views: the table editor's create, alter and
// preview, and the routine and view editors' reads and saves. Each is one
// driver operation; the driver builds and runs all SQL, and its error text
// is the answer unchanged. Records are decoded before the connection is
// looked up, so a malformed definition never reaches a server.
#include <functional>

#include "commands/db_command_frame.hpp"
#include "models/routine.hpp"
#include "models/table.hpp"

namespace tw::db_commands {
namespace {

// A save of the record in `definition` by the driver call `save`; answers
// null.
template <class Definition, void (DbDriver::*save)(const Definition&, const OpContext&)>
std::string save_definition(CommandContext& ctx) {
  DbArgs args(ctx);
  auto target = args.target();
  auto definition = args.arg<Definition>("definition");
  auto db = ctx.state<DbManager>("dbManager");
  run_db_task(*db, target, [definition = std::move(definition)](DbDriver& driver, const OpContext& op) {
    std::invoke(save, driver, definition, op);
  });
  return "null";
}

std::string alter_table(CommandContext& ctx) {
  DbArgs args(ctx);
  auto target = args.target();
  auto old_definition = args.arg<TableDefinition>("oldDefinition");
  auto new_definition = args.arg<TableDefinition>("newDefinition");
  auto db = ctx.state<DbManager>("dbManager");
  run_db_task(*db, target,
              [old_definition = std::move(old_definition), new_definition = std::move(new_definition)](
                  DbDriver& driver, const OpContext& op) { driver.alter_table(old_definition, new_definition, op); });
  return "null";
}

std::string generate_table_sql(CommandContext& ctx) {
  DbArgs args(ctx);
  auto target = args.target();
  auto old_definition = args.opt<TableDefinition>("oldDefinition");
  auto new_definition = args.arg<TableDefinition>("newDefinition");
  auto db = ctx.state<DbManager>("dbManager");
  return json::quote(run_db_task(*db, target,
                                 [old_definition = std::move(old_definition),
                                  new_definition = std::move(new_definition)](DbDriver& driver, const OpContext& op) {
                                   return driver.generate_table_sql(old_definition, new_definition, op);
                                 }));
}

std::string get_routine_definition(CommandContext& ctx) {
  DbArgs args(ctx);
  auto target = args.target();
  auto name = args.arg<std::string>("name");
  auto routine_type = args.arg<std::string>("routineType");
  auto catalog = args.opt<std::string>("catalog");
  auto schema = args.opt<std::string>("schema");
  auto db = ctx.state<DbManager>("dbManager");
  return json::write_compact(
      run_db_task(*db, target, [name, routine_type, catalog, schema](DbDriver& driver, const OpContext& op) {
        return driver.get_routine_definition(name, routine_type, catalog, schema, op);
      }));
}

std::string get_view_definition(CommandContext& ctx) {
  DbArgs args(ctx);
  auto target = args.target();
  auto name = args.arg<std::string>("name");
  auto catalog = args.opt<std::string>("catalog");
  auto schema = args.opt<std::string>("schema");
  auto db = ctx.state<DbManager>("dbManager");
  return json::write_compact(run_db_task(*db, target, [name, catalog, schema](DbDriver& driver, const OpContext& op) {
    return driver.get_view_definition(name, catalog, schema, op);
  }));
}

}  // namespace

void register_structure_commands(Dispatcher& d) {
  d.add("create_table", save_definition<TableDefinition, &DbDriver::create_table>);
  d.add("alter_table", alter_table);
  d.add("generate_table_sql", generate_table_sql);
  d.add("get_routine_definition", get_routine_definition);
  d.add("save_routine", save_definition<RoutineDefinition, &DbDriver::save_routine>);
  d.add("get_view_definition", get_view_definition);
  d.add("save_view", save_definition<ViewDefinition, &DbDriver::save_view>);
}

}  // namespace tw::db_commands
