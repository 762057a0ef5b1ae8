// Table structure, routines and views: the table editor's create, alter and
// preview, and the routine and view editors' reads and saves. Each is one
// driver operation; the driver builds and runs all SQL, and its error text
// is the answer unchanged. Records are decoded before the connection is
// looked up, so a malformed definition never reaches a server.
#include "commands/db_command_frame.hpp"
#include "models/routine.hpp"
#include "models/table.hpp"

namespace tw::db_commands {
namespace {

std::string create_table(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto definition = ctx.arg<TableDefinition>("definition");
  auto driver = live_driver(*ctx.state<DbManager>("dbManager"), id);
  return forward_errors([&] {
    CancelToken none;
    driver->create_table(definition, none);
    return std::string("null");
  });
}

std::string alter_table(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto old_definition = ctx.arg<TableDefinition>("oldDefinition");
  auto new_definition = ctx.arg<TableDefinition>("newDefinition");
  auto driver = live_driver(*ctx.state<DbManager>("dbManager"), id);
  return forward_errors([&] {
    CancelToken none;
    driver->alter_table(old_definition, new_definition, none);
    return std::string("null");
  });
}

std::string generate_table_sql(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto old_definition = ctx.opt<TableDefinition>("oldDefinition");
  auto new_definition = ctx.arg<TableDefinition>("newDefinition");
  auto driver = live_driver(*ctx.state<DbManager>("dbManager"), id);
  return forward_errors([&] { return json::quote(driver->generate_table_sql(old_definition, new_definition, CancelToken{})); });
}

std::string get_routine_definition(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto name = ctx.arg<std::string>("name");
  auto routine_type = ctx.arg<std::string>("routineType");
  auto catalog = ctx.opt<std::string>("catalog");
  auto schema = ctx.opt<std::string>("schema");
  auto driver = live_driver(*ctx.state<DbManager>("dbManager"), id);
  return forward_errors([&] {
    CancelToken none;
    return json::write_compact(
        driver->get_routine_definition(name, routine_type, std::move(catalog), std::move(schema), none));
  });
}

std::string save_routine(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto definition = ctx.arg<RoutineDefinition>("definition");
  auto driver = live_driver(*ctx.state<DbManager>("dbManager"), id);
  return forward_errors([&] {
    CancelToken none;
    driver->save_routine(definition, none);
    return std::string("null");
  });
}

std::string get_view_definition(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto name = ctx.arg<std::string>("name");
  auto catalog = ctx.opt<std::string>("catalog");
  auto schema = ctx.opt<std::string>("schema");
  auto driver = live_driver(*ctx.state<DbManager>("dbManager"), id);
  return forward_errors([&] {
    CancelToken none;
    return json::write_compact(driver->get_view_definition(name, std::move(catalog), std::move(schema), none));
  });
}

std::string save_view(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto definition = ctx.arg<ViewDefinition>("definition");
  auto driver = live_driver(*ctx.state<DbManager>("dbManager"), id);
  return forward_errors([&] {
    CancelToken none;
    driver->save_view(definition, none);
    return std::string("null");
  });
}

}  // namespace

void register_structure_commands(Dispatcher& d) {
  d.add("create_table", create_table);
  d.add("alter_table", alter_table);
  d.add("generate_table_sql", generate_table_sql);
  d.add("get_routine_definition", get_routine_definition);
  d.add("save_routine", save_routine);
  d.add("get_view_definition", get_view_definition);
  d.add("save_view", save_view);
}

}  // namespace tw::db_commands
