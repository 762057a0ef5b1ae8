// `execute_query` and `cancel_query`.
//
// A query runs as a task of its own (see db_command_frame.hpp), so that
// `cancel_query`, arriving as a separate invocation, can abort it through
// the abort handle registered under the run's execution id. Aborting wakes
// the waiting handler at once ("Query cancelled by user") and fires the
// driver's cancel hook on the task's token (for SQLite, sqlite3_interrupt),
// so the statement stops in the engine and the rows it had gathered are
// freed while the worker unwinds; nothing of a cancelled result is kept.
//
// Each run removes only its own registry entry when it ends. A second run
// under the same execution id replaces the first one's handle; when the
// first then ends it leaves the second's handle alone, so the second stays
// cancellable (removing "whatever stands under the id" would make a later
// cancel answer false while the query runs on).
#include <string>

#include "commands/db_command_frame.hpp"
#include "commands/query_answer.hpp"

namespace tw::db_commands {
namespace {

std::string execute_query(CommandContext& ctx) {
  DbArgs args(ctx);
  auto target = args.target();
  auto query = args.arg<std::string>("query");
  auto table_name = args.opt<std::string>("tableName");
  auto database = args.opt<std::string>("database");
  auto schema = args.opt<std::string>("schema");
  auto db = ctx.state<DbManager>("dbManager");

  // The task owns its copy of the statement and of the context names.
  QueryResult result =
      run_db_task(*db, target,
                  [query = std::move(query), table_name = std::move(table_name), database = std::move(database),
                   schema = std::move(schema)](DbDriver& driver, const OpContext& op) {
                    return driver.execute_query(query, table_name, database, schema, op);
                  });
  QueryAnswer answer = write_query_answer(std::move(result));
  ctx.answer_front(std::move(answer.head), std::move(answer.rows));
  return std::move(answer.tail);
}

std::string cancel_query(CommandContext& ctx) {
  auto exec_id = DbArgs(ctx).arg<std::string>("execId");
  auto db = ctx.state<DbManager>("dbManager");
  return db->cancel_query(exec_id) ? "true" : "false";
}

}  // namespace

void register_query_commands(Dispatcher& d) {
  d.add("execute_query", execute_query);
  d.add("cancel_query", cancel_query);
}

}  // namespace tw::db_commands
