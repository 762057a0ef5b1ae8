// The frame every database command shares: read the arguments under the
// NUL rule, find the live driver of an id, run one driver operation on it as
// a registered, cancellable task, and turn any failure into the command's
// error text in one place.
//
// Handlers decode all their JSON arguments first and only then take the
// managers and look the connection up, so a bad argument never reaches a
// lookup or a driver. The lookup clones the driver's reference under the
// connection map's lock and releases the lock before the driver is called;
// the task owns that clone, which keeps the driver alive for the whole
// operation, even when a `disconnect` removes the entry meanwhile.
//
// Failures keep their own text: a driver's, the schema cache's or the saved
// connections' error (any `Error`) passes through the frame unchanged, and
// the dispatcher answers it. The frame adds only what belongs to a task: an
// aborted one answers "Query cancelled by user", one that ended with any
// other fault the "Task error: …" text.
//
// A running operation can be stopped two ways: `cancel_query` with the
// command's `execId`, and `disconnect` of its connection. Both abort the
// task: the waiting handler answers "Query cancelled by user" at once, and
// the driver's cancel hook on the task's token stops the statement on the
// server while the worker unwinds. An aborted task runs on until the driver
// returns, after its handler has answered, so everything the operation uses
// is owned by the task (captured by value), never borrowed from the handler.
#pragma once

#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/dispatcher.hpp"
#include "app/runtime.hpp"
#include "db/db_manager.hpp"
#include "db/driver.hpp"

namespace tw::db_commands {

//! The answer of an operation aborted by `cancel_query` or `disconnect`.
inline constexpr std::string_view kCancelled = "Query cancelled by user";

//! Which connection a command works on, the editor tab it works for and the
//! execution id `cancel_query` knows it by.
struct DbTarget {
  std::string id;
  OptText session_key;
  OptText exec_id;
};

//! True when a text anywhere in `value` holds a NUL: strings, object keys,
//! and the members of arrays and objects at any depth. With `values` false
//! only the keys of the object `value` are looked at (cell maps, whose
//! values are bound by the drivers and may hold any byte).
bool holds_nul(const json::Value& value, bool values = true);

//! The argument reader of the database commands. Every text a driver would
//! hand to a C interface (ids, statements, names, definitions) is refused
//! with `nul_message(<argument name>)` before any lookup, after the
//! argument decoded; only cell values are left as they are.
class DbArgs {
 public:
  explicit DbArgs(CommandContext& ctx) : ctx_(ctx) {}

  //! A required argument, as `CommandContext::arg`; throws `CommandError`
  //! when any text in it holds a NUL.
  template <class T>
  T arg(std::string_view key) const {
    T value = ctx_.arg<T>(key);
    refuse_nul(key, /*values=*/true);
    return value;
  }

  //! An optional argument, as `CommandContext::opt`, under the same rule.
  template <class T>
  std::optional<T> opt(std::string_view key) const {
    std::optional<T> value = ctx_.opt<T>(key);
    refuse_nul(key, /*values=*/true);
    return value;
  }

  //! A required object of cells keyed by column name (`data`, `pks`): the
  //! names are refused with a NUL, the values are left to the binding.
  json::Value cells(std::string_view key) const {
    json::Value value = ctx_.object_arg(key);
    refuse_nul(key, /*values=*/false);
    return value;
  }

  //! A required cell value (any JSON, null included); never refused.
  json::Value cell(std::string_view key) const { return ctx_.arg<json::Value>(key); }

  //! `id` (required), then `sessionKey` and `execId` (optional).
  DbTarget target() const {
    DbTarget t;
    t.id = arg<std::string>("id");
    t.session_key = opt<std::string>("sessionKey");
    t.exec_id = opt<std::string>("execId");
    return t;
  }

 private:
  void refuse_nul(std::string_view key, bool values) const;

  CommandContext& ctx_;
};

//! Non-blocking (one lookup under the connection lock). The driver of `id`,
//! or `CommandError("Not connected")`.
inline std::shared_ptr<DbDriver> live_driver(const DbManager& db, std::string_view id) {
  auto driver = db.find(id);
  if (!driver) throw CommandError(std::string(kNotConnected));
  return driver;
}

//! Call only inside a catch block of the task numbered `task_number`.
//! Throws the command's error for the failure in flight: any `Error` (a
//! `CommandError`, a driver's error, …) as it is, for the dispatcher to
//! answer; an aborted task as "Query cancelled by user"; any other fault as
//! "Task error: task N panicked with message …".
[[noreturn]] void throw_task_error(std::uint64_t task_number);

namespace detail {

//! Numbers the tasks of this process, for the text of a task that failed.
std::uint64_t next_task_number();

// The registry entries of one running task: under its execution id (when it
// has one) and under its connection. The destructor removes only this task's
// entries, so a later run under the same execution id stays cancellable.
class TaskEntries {
 public:
  TaskEntries(DbManager& db, const DbTarget& target, QueryAbort abort);
  ~TaskEntries();
  TaskEntries(const TaskEntries&) = delete;
  TaskEntries& operator=(const TaskEntries&) = delete;

 private:
  DbManager& db_;
  const DbTarget& target_;
  const void* task_id_;
};

}  // namespace detail

//! Blocking. Runs `op(driver, OpContext)` on the live driver of
//! `target.id` as a task of its own, with the task's token and
//! `target.session_key`, registered under `target.exec_id` (for
//! `cancel_query`) and under the connection (for `disconnect`) while it
//! runs; answers what `op` answers. `op` is moved into the task and must own
//! all it uses: after an abort it runs on past this call. Throws as
//! `throw_task_error` says ("Not connected" before any task starts).
template <class F>
auto run_db_task(DbManager& db, const DbTarget& target, F op) -> std::invoke_result_t<F&, DbDriver&, const OpContext&> {
  auto driver = live_driver(db, target.id);
  const std::uint64_t number = detail::next_task_number();
  // The work waits until its abort handle is registered, so a cancel that
  // follows the work's first step always finds the handle.
  std::promise<void> registered;
  std::shared_future<void> ready = registered.get_future().share();
  auto task = spawn([driver, key = target.session_key, op = std::move(op), ready](const CancelToken& token) mutable {
    ready.wait();
    return op(*driver, OpContext(token, key));
  });
  // Lets the work go on once, on every path (a failed registration too).
  struct Release {
    std::promise<void>& p;
    bool done = false;
    void now() {
      if (!done) p.set_value();
      done = true;
    }
    ~Release() { now(); }
  } release{registered};
  try {
    detail::TaskEntries entries(db, target, QueryAbort{task.id(), [task] { task.abort(); }});
    // A disconnect (or a reconnect under the same id) between the lookup
    // and the registration above did not see this task; the entry it found
    // is gone, so the task stops here instead of running on a closed driver.
    if (db.find(target.id) != driver) task.abort();
    release.now();
    return task.get();
  } catch (...) {
    throw_task_error(number);
  }
}

//! Registration of each concern's handlers (one file each).
void register_query_commands(Dispatcher& d);
void register_catalog_commands(Dispatcher& d);
void register_structure_commands(Dispatcher& d);

}  // namespace tw::db_commands
