// `execute_query` and `cancel_query`.
//
// A query runs as a task of its own, so that `cancel_query`, arriving as a
// separate invocation, can abort it through the abort handle registered
// under the run's execution id. Aborting wakes the waiting handler at once
// ("Query cancelled by user") and fires the driver's cancel hook on the
// task's token (for SQLite, sqlite3_interrupt), so the statement stops in
// the engine and the rows it had gathered are freed while the worker
// unwinds; nothing of a cancelled result is kept.
//
// Each run removes only its own registry entry when it ends. A second run
// under the same execution id replaces the first one's handle; when the
// first then ends it leaves the second's handle alone, so the second stays
// cancellable (removing "whatever stands under the id" would make a later
// cancel answer false while the query runs on).
#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "app/runtime.hpp"
#include "commands/db_command_frame.hpp"
#include "commands/query_answer.hpp"

namespace tw::db_commands {
namespace {

constexpr std::string_view kCancelled = "Query cancelled by user";
constexpr std::string_view kTaskError = "Task error: ";

// Numbers the query tasks of this run, for the text of a task that failed.
std::atomic<std::uint64_t> g_next_task_number{1};

// The text of a task that ended with a fault instead of a result.
std::string task_failure_text(std::uint64_t number, const std::optional<std::string>& message) {
  std::string text(kTaskError);
  text += "task " + std::to_string(number) + " panicked";
  if (message) text += " with message " + json::debug_quoted(*message);
  return text;
}

std::string execute_query(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto query = ctx.arg<std::string>("query");
  auto table_name = ctx.opt<std::string>("tableName");
  auto database = ctx.opt<std::string>("database");
  auto schema = ctx.opt<std::string>("schema");
  auto exec_id = ctx.opt<std::string>("execId");
  auto db = ctx.state<DbManager>("dbManager");

  auto driver = live_driver(*db, id);
  const std::uint64_t number = g_next_task_number.fetch_add(1, std::memory_order_relaxed);
  // The task owns its driver reference and its copy of the statement; both
  // go when the work ends, also after an abort.
  auto task = spawn([driver = std::move(driver), query = std::move(query), table_name = std::move(table_name),
                     database = std::move(database), schema = std::move(schema)](const CancelToken& token) mutable {
    return driver->execute_query(query, std::move(table_name), std::move(database), std::move(schema), token);
  });
  if (exec_id) db->add_running_query(*exec_id, task);

  std::optional<QueryResult> result;
  std::optional<std::string> error;
  try {
    result.emplace(task.get());
  } catch (const TaskCancelled&) {
    error = std::string(kCancelled);
  } catch (const DbError& e) {
    error = e.what();
  } catch (const std::exception& e) {
    error = task_failure_text(number, std::string(e.what()));
  } catch (...) {
    error = task_failure_text(number, std::nullopt);
  }

  if (exec_id) db->remove_running_query(*exec_id, task.id());

  if (error) throw CommandError(*error);
  return write_query_answer(std::move(*result));
}

std::string cancel_query(CommandContext& ctx) {
  auto exec_id = ctx.arg<std::string>("execId");
  auto db = ctx.state<DbManager>("dbManager");
  return db->cancel_query(exec_id) ? "true" : "false";
}

}  // namespace

void register_query_commands(Dispatcher& d) {
  d.add("execute_query", execute_query);
  d.add("cancel_query", cancel_query);
}

}  // namespace tw::db_commands
