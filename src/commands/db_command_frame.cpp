// The shared frame of the database commands; see db_command_frame.hpp.
#include "commands/db_command_frame.hpp"

#include <atomic>

#include "util/c_text.hpp"

namespace tw::db_commands {
namespace {

constexpr std::string_view kTaskError = "Task error: ";

// The text of a task that ended with a fault instead of a result.
std::string task_failure_text(std::uint64_t number, const std::optional<std::string>& message) {
  // Without a message the text ends at "panicked"; task 7 that threw with no readable message
  // gives "Task error: task 7 panicked".
  std::string text(kTaskError);
  text += "task " + std::to_string(number) + " panicked";
  if (message) text += " with message " + json::debug_quoted(*message);
  return text;
}

std::atomic<std::uint64_t> g_next_task_number{1};

}  // namespace

bool holds_nul(const json::Value& value, bool values) {
  if (value.is_string()) return values && has_nul(value.get_ref<const std::string&>());
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (has_nul(key)) return true;
      // The recursion takes the default `values = true`, so once values count, nested keys and
      // strings are searched to the bottom. With `values` false, {"a": {"b": ...}} has only "a"
      // tested.
      if (values && holds_nul(member)) return true;
    }
    return false;
  }
  if (value.is_array() && values) {
    for (const auto& member : value) {
      if (holds_nul(member)) return true;
    }
  }
  return false;
}

void DbArgs::refuse_nul(std::string_view key, bool values) const {
  // The check walks the raw JSON and not the decoded value, so one routine serves every argument
  // type.
  if (holds_nul(ctx_.raw(key), values)) throw CommandError(nul_message(key));
}

void throw_task_error(std::uint64_t task_number) {
  try {
    // Rethrows the exception in flight so that the handlers below can sort it by type. The first
    // match wins, so the specific types must stay ahead of `std::exception`.
    throw;
  } catch (const Error&) {
    throw;
  } catch (const TaskCancelled&) {
    throw CommandError(std::string(kCancelled));
  } catch (const std::exception& e) {
    throw CommandError(task_failure_text(task_number, std::string(message_of(e))));
  } catch (...) {
    throw CommandError(task_failure_text(task_number, std::nullopt));
  }
}

namespace detail {

std::uint64_t next_task_number() { return g_next_task_number.fetch_add(1, std::memory_order_relaxed); }

TaskEntries::TaskEntries(DbManager& db, const DbTarget& target, QueryAbort abort)
    : db_(db), target_(target), task_id_(abort.id) {
  // The first registration copies `abort` and the second moves it, so this order matters.
  // `task_id_` was taken in the initializer list, before the move, and the destructor needs it.
  if (target_.exec_id) db_.add_running_query(*target_.exec_id, abort);
  db_.add_connection_task(target_.id, std::move(abort));
}

TaskEntries::~TaskEntries() {
  if (target_.exec_id) db_.remove_running_query(*target_.exec_id, task_id_);
  db_.remove_connection_task(target_.id, task_id_);
}

}  // namespace detail
}  // namespace tw::db_commands
