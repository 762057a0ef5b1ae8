// The registry of live connections, of running operations and of the
// result the main window hands to the export window.
//
// Four members, each behind its own lock and each shared by every copy of
// the manager (a background task takes a copy): the connection map (id ->
// driver), the running queries (execution id -> abort handle), the running
// tasks of each connection (id -> abort handles) and the stashed export
// data. No code path holds two of the locks at once, and no lock is held
// while a driver works or a task is aborted: a lookup clones the driver's
// shared_ptr under the lock, releases it, and only then calls the driver.
// `disconnect` keeps to the same rule: it removes the entry under the lock,
// then takes the connection's task handles under theirs, aborts them (their
// cancel hooks stop the statements on the server) and closes the driver
// with no lock held, so a slow close never stalls the commands of other
// connections.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/runtime.hpp"
#include "db/driver.hpp"
#include "db/driver_registry.hpp"
#include "models/connection.hpp"

namespace tw {

//! How a running query is stopped: the identity of its task (so a finished
//! query removes only its own entry) and the call that aborts it.
struct QueryAbort {
  const void* id = nullptr;
  std::function<void()> abort;
};

class DbManager {
 public:
  //! Opens connections through the process-wide driver registry.
  DbManager();
  //! Opens connections through `registry`, which must outlive every copy.
  explicit DbManager(DriverRegistry& registry);

  //! Blocking. Opens `config` by its kind (no lock held meanwhile), then
  //! registers the driver under `config.id`, replacing any earlier one
  //! (which is dropped, not disconnected). Answers the version text.
  //! Throws `DbError`; a failure registers nothing.
  std::string connect(const ConnectionConfig& config);

  //! Blocking. Opens `config` as `connect` does and closes it again, never
  //! touching the registry; answers the version text. Throws `DbError`.
  std::string test_connection(const ConnectionConfig& config) const;

  //! Non-blocking (one lookup under the connection lock). The driver of
  //! `id`; throws `DbError("Not connected")` when it is not live.
  std::shared_ptr<DbDriver> driver(std::string_view id) const;

  //! Like `driver`, but answers null when `id` is not live.
  std::shared_ptr<DbDriver> find(std::string_view id) const;

  //! Blocking while the tasks' cancel hooks run and the driver closes,
  //! without any lock held. Removes the entry of `id`, aborts every task
  //! registered for `id` (their waiters answer at once) and then closes the
  //! driver; no entry is not an error. An aborted operation still holds its
  //! driver reference and unwinds on it.
  void disconnect(std::string_view id);

  //! The ids that are live right now (for tests and diagnostics).
  std::vector<std::string> connection_ids() const;

  //! Blocking. `get_objects` of the live driver of `id`.
  std::vector<DbObject> get_objects(std::string_view id, const CancelToken& cancel) const;

  //! Registers the abort handle of execution `exec_id`, replacing an earlier
  //! one (which is dropped, not used).
  void add_running_query(std::string exec_id, QueryAbort abort);

  //! Registers a spawned task as execution `exec_id`.
  template <class R>
  void add_running_query(std::string exec_id, const Task<R>& task) {
    add_running_query(std::move(exec_id), QueryAbort{task.id(), [task] { task.abort(); }});
  }

  //! Removes the entry of `exec_id` when it is still the one of task `id`
  //! (a newer query under the same execution id stays).
  void remove_running_query(std::string_view exec_id, const void* id);

  //! Removes the entry of `exec_id` and aborts it (outside the lock).
  //! Answers false when no query runs under that id.
  bool cancel_query(std::string_view exec_id);

  //! Registers a running task of connection `id`, so that `disconnect(id)`
  //! aborts it. `abort.id` tells the task from the others of `id`.
  void add_connection_task(std::string id, QueryAbort abort);

  //! Removes the task `task_id` of connection `id`; a task already taken by
  //! `disconnect` is not an error.
  void remove_connection_task(std::string_view id, const void* task_id);

  //! The number of tasks registered for `id` right now (for tests).
  std::size_t connection_task_count(std::string_view id) const;

  //! Replaces the stashed export data.
  void set_export_data(std::optional<QueryResult> data);

  //! A copy of the stashed export data.
  std::optional<QueryResult> export_data() const;

 private:
  template <class T>
  struct Guarded {
    mutable std::mutex mu;
    T value;
  };
  using ConnectionMap = std::unordered_map<std::string, std::shared_ptr<DbDriver>>;
  using QueryMap = std::unordered_map<std::string, QueryAbort>;
  using TaskMap = std::unordered_map<std::string, std::vector<QueryAbort>>;

  DriverRegistry* registry_;
  std::shared_ptr<Guarded<ConnectionMap>> connections_;
  std::shared_ptr<Guarded<QueryMap>> running_queries_;
  std::shared_ptr<Guarded<TaskMap>> connection_tasks_;
  std::shared_ptr<Guarded<std::optional<QueryResult>>> stashed_export_data_;
};

}  // namespace tw
