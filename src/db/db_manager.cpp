// The live-connection registry; see db_manager.hpp.
#include "db/db_manager.hpp"

#include "util/secret_store.hpp"

namespace tw {

DbManager::DbManager() : DbManager(DriverRegistry::global()) {}

DbManager::DbManager(DriverRegistry& registry)
    : registry_(&registry),
      connections_(std::make_shared<Guarded<ConnectionMap>>()),
      running_queries_(std::make_shared<Guarded<QueryMap>>()),
      connection_tasks_(std::make_shared<Guarded<TaskMap>>()),
      stashed_export_data_(std::make_shared<Guarded<std::optional<QueryResult>>>()) {}

std::string DbManager::connect(const ConnectionConfig& config) {
  // Whatever path brings a saved connection here, the locked marker is no
  // password and never goes to a server.
  if (is_locked_secret(config.password)) throw DbError(std::string(kLockedPasswordError));
  std::string key = config.id;
  OpenedDriver opened = registry_->open(config);
  std::shared_ptr<DbDriver> replaced;
  {
    std::lock_guard lock(connections_->mu);
    auto& slot = connections_->value[key];
    replaced = std::move(slot);
    slot = std::move(opened.driver);
  }
  // The replaced driver is released here, outside the lock; its pool closes
  // when the last operation still using it lets go.
  replaced.reset();
  return opened.server_version;
}

std::string DbManager::test_connection(const ConnectionConfig& config) const {
  // The driver is dropped without its disconnect; its pool closes with it.
  return registry_->open(config).server_version;
}

std::shared_ptr<DbDriver> DbManager::find(std::string_view id) const {
  std::lock_guard lock(connections_->mu);
  auto it = connections_->value.find(std::string(id));
  if (it == connections_->value.end()) return nullptr;
  return it->second;
}

std::shared_ptr<DbDriver> DbManager::driver(std::string_view id) const {
  auto d = find(id);
  if (!d) throw DbError(std::string(kNotConnected));
  return d;
}

void DbManager::disconnect(std::string_view id) {
  std::shared_ptr<DbDriver> removed;
  {
    std::lock_guard lock(connections_->mu);
    auto it = connections_->value.find(std::string(id));
    if (it == connections_->value.end()) return;
    removed = std::move(it->second);
    connections_->value.erase(it);
  }
  // Taken after the entry is gone: a task that registers later sees that
  // its connection went and aborts itself (see the command frame).
  std::vector<QueryAbort> tasks;
  {
    std::lock_guard lock(connection_tasks_->mu);
    auto it = connection_tasks_->value.find(std::string(id));
    if (it != connection_tasks_->value.end()) {
      tasks = std::move(it->second);
      connection_tasks_->value.erase(it);
    }
  }
  for (auto& task : tasks) {
    if (task.abort) task.abort();
  }
  removed->disconnect();
}

std::vector<std::string> DbManager::connection_ids() const {
  std::lock_guard lock(connections_->mu);
  std::vector<std::string> ids;
  for (const auto& [id, d] : connections_->value) ids.push_back(id);
  return ids;
}

std::vector<DbObject> DbManager::get_objects(std::string_view id, const CancelToken& cancel) const {
  return driver(id)->get_objects(cancel);
}

void DbManager::add_running_query(std::string exec_id, QueryAbort abort) {
  QueryAbort replaced;
  {
    std::lock_guard lock(running_queries_->mu);
    auto& slot = running_queries_->value[std::move(exec_id)];
    replaced = std::move(slot);
    slot = std::move(abort);
  }
}

void DbManager::remove_running_query(std::string_view exec_id, const void* id) {
  QueryAbort removed;
  std::lock_guard lock(running_queries_->mu);
  auto it = running_queries_->value.find(std::string(exec_id));
  if (it != running_queries_->value.end() && it->second.id == id) {
    removed = std::move(it->second);
    running_queries_->value.erase(it);
  }
}

bool DbManager::cancel_query(std::string_view exec_id) {
  QueryAbort removed;
  {
    std::lock_guard lock(running_queries_->mu);
    auto it = running_queries_->value.find(std::string(exec_id));
    if (it == running_queries_->value.end()) return false;
    removed = std::move(it->second);
    running_queries_->value.erase(it);
  }
  // The abort runs cancel hooks (sqlite3_interrupt and the like); never
  // under the lock.
  if (removed.abort) removed.abort();
  return true;
}

void DbManager::add_connection_task(std::string id, QueryAbort abort) {
  std::lock_guard lock(connection_tasks_->mu);
  connection_tasks_->value[std::move(id)].push_back(std::move(abort));
}

void DbManager::remove_connection_task(std::string_view id, const void* task_id) {
  QueryAbort removed;  // destroyed after the lock is released
  std::lock_guard lock(connection_tasks_->mu);
  auto it = connection_tasks_->value.find(std::string(id));
  if (it == connection_tasks_->value.end()) return;
  auto& tasks = it->second;
  for (auto t = tasks.begin(); t != tasks.end(); ++t) {
    if (t->id == task_id) {
      removed = std::move(*t);
      tasks.erase(t);
      break;
    }
  }
  if (tasks.empty()) connection_tasks_->value.erase(it);
}

std::size_t DbManager::connection_task_count(std::string_view id) const {
  std::lock_guard lock(connection_tasks_->mu);
  auto it = connection_tasks_->value.find(std::string(id));
  return it == connection_tasks_->value.end() ? 0 : it->second.size();
}

void DbManager::set_export_data(std::optional<QueryResult> data) {
  std::optional<QueryResult> old;
  {
    std::lock_guard lock(stashed_export_data_->mu);
    old = std::move(stashed_export_data_->value);
    stashed_export_data_->value = std::move(data);
  }
}

std::optional<QueryResult> DbManager::export_data() const {
  std::lock_guard lock(stashed_export_data_->mu);
  return stashed_export_data_->value;
}

}  // namespace tw
