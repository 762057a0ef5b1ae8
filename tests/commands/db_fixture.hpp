// An application with real managers over temporary folders, the database
// and schema cache commands on a local dispatcher, SQLite files, and a
// scripted driver (under the MySQL kind) for what a real file cannot show:
// the arguments a driver receives, an operation held open, a failing task.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "commands/connection_commands.hpp"
#include "commands/db_commands.hpp"
#include "commands/schema_cache_commands.hpp"
#include "db/db_manager.hpp"
#include "db/driver_registry.hpp"
#include "db/mysql/facts.hpp"
#include "db/sqlite/sqlite_fixture.hpp"
#include "persistence/config_manager.hpp"
#include "persistence/schema_cache_manager.hpp"
#include "settings/settings_manager.hpp"
#include "support/test_support.hpp"

namespace tw::test {

//! A gate an operation waits at until the test opens it (or the task is
//! aborted, which the driver sees through its token like a real one).
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  //! Blocks until opened or cancelled; throws DbError("interrupted") on cancel.
  void pass(const CancelToken& token) {
    auto reg = token.on_cancel([this] { cv_.notify_all(); });
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_ || token.cancelled(); });
    if (!open_) throw DbError("interrupted");
  }
  //! Blocks until `n` operations wait (or have waited) at the gate.
  void wait_for_waiters(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

//! A scripted driver: records every call as [operation, args...] (and the
//! session key it came with), answers from `script`, waits at a gate named by
//! the query text or by the operation's name.
class FakeDriver : public DbDriver {
 public:
  std::mutex mu;
  std::vector<json::Value> calls;
  std::vector<OptText> session_keys;  // one per call, in order
  std::vector<CancelToken> tokens;    // one per call, in order
  std::vector<std::string> released;  // release_session keys
  int disconnects = 0;
  bool closed_after_abort = false;                     // at disconnect, every call's token was cancelled
  std::map<std::string, std::shared_ptr<Gate>> gates;  // query text -> gate
  std::function<void(const std::string&)> on_call;     // may throw
  std::vector<DbObject> objects{DbObject{"t1", "table", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                         std::vector<ColumnInfo>{{"id", "INTEGER"}}}};

  DriverCapabilities capabilities() const override { return {}; }

  std::shared_ptr<Gate> gate(const std::string& query) {
    std::lock_guard lock(mu);
    auto& g = gates[query];
    if (!g) g = std::make_shared<Gate>();
    return g;
  }
  std::shared_ptr<Gate> find_gate(const std::string& name) {
    std::lock_guard lock(mu);
    auto it = gates.find(name);
    return it == gates.end() ? nullptr : it->second;
  }
  std::size_t call_count() {
    std::lock_guard lock(mu);
    return calls.size();
  }

  static json::Value opt(const OptText& t) { return t ? json::Value(*t) : json::Value(); }

  void record(json::Value call, const OpContext& ctx) {
    std::string op = call[0].get<std::string>();
    {
      std::lock_guard lock(mu);
      calls.push_back(std::move(call));
      session_keys.push_back(ctx.session_key);
      tokens.push_back(ctx.cancel);
    }
    if (on_call) on_call(op);
    if (op != "execute_query") {
      if (auto g = find_gate(op)) g->pass(ctx.cancel);
    }
  }
  OptText last_session_key() {
    std::lock_guard lock(mu);
    return session_keys.empty() ? std::nullopt : session_keys.back();
  }

  QueryResult execute_query(std::string_view query, OptText table_name, OptText database, OptText schema,
                            const OpContext& op) override {
    record({"execute_query", std::string(query), opt(table_name), opt(database), opt(schema)}, op);
    if (auto g = find_gate(std::string(query))) g->pass(op.cancel);
    QueryResult r;
    r.columns = {"q"};
    r.columnTypes = {"TEXT"};
    json::RawArrayWriter w;
    w.value_element(json::Value{{"q", std::string(query)}});
    r.rows = std::move(w).finish();
    return r;
  }
  QueryResult get_table_list(OptText catalog, OptText schema, const OpContext& op) override {
    record({"get_table_list", opt(catalog), opt(schema)}, op);
    return QueryResult{};
  }
  QueryResult get_routine_list(OptText catalog, OptText schema, const OpContext& op) override {
    record({"get_routine_list", opt(catalog), opt(schema)}, op);
    return QueryResult{};
  }
  std::vector<DbObject> get_objects(const OpContext& op) override {
    record({"get_objects"}, op);
    return objects;
  }
  RowChangeResult update_row(std::string_view table_name, const json::Value& pks, std::string_view column,
                             const json::Value& value, OptText catalog, OptText schema, const OpContext& op) override {
    record({"update_row", std::string(table_name), pks, std::string(column), value, opt(catalog), opt(schema)}, op);
    return RowChangeResult{1, "UPDATE"};
  }
  RowChangeResult insert_row(std::string_view table_name, const json::Value& data, OptText catalog, OptText schema,
                             const OpContext& op) override {
    record({"insert_row", std::string(table_name), data, opt(catalog), opt(schema)}, op);
    return RowChangeResult{1, "INSERT"};
  }
  TableDefinition get_table_definition(std::string_view table_name, OptText catalog, OptText schema,
                                       const OpContext& op) override {
    record({"get_table_definition", std::string(table_name), opt(catalog), opt(schema)}, op);
    TableDefinition t;
    t.name = std::string(table_name);
    return t;
  }
  void create_table(const TableDefinition& d, const OpContext& op) override {
    record({"create_table", json::parse(json::write_compact(d))}, op);
  }
  void alter_table(const TableDefinition& o, const TableDefinition& n, const OpContext& op) override {
    record({"alter_table", json::parse(json::write_compact(o)), json::parse(json::write_compact(n))}, op);
  }
  std::string generate_table_sql(const std::optional<TableDefinition>& o, const TableDefinition& n,
                                 const OpContext& op) override {
    record({"generate_table_sql", o ? json::parse(json::write_compact(*o)) : json::Value(), n.name}, op);
    return o ? "ALTER " + n.name : "";
  }
  RoutineDefinition get_routine_definition(std::string_view name, std::string_view type, OptText catalog,
                                           OptText schema, const OpContext& op) override {
    record({"get_routine_definition", std::string(name), std::string(type), opt(catalog), opt(schema)}, op);
    return RoutineDefinition{std::string(name), std::string(type), "BEGIN END", catalog.value_or(""),
                             schema.value_or("")};
  }
  void save_routine(const RoutineDefinition& d, const OpContext& op) override {
    record({"save_routine", json::parse(json::write_compact(d))}, op);
  }
  ViewDefinition get_view_definition(std::string_view name, OptText catalog, OptText schema,
                                     const OpContext& op) override {
    record({"get_view_definition", std::string(name), opt(catalog), opt(schema)}, op);
    return ViewDefinition{std::string(name), "SELECT 1", catalog.value_or(""), schema.value_or("")};
  }
  void save_view(const ViewDefinition& d, const OpContext& op) override {
    record({"save_view", json::parse(json::write_compact(d))}, op);
  }
  void release_session(std::string_view key) noexcept override {
    std::lock_guard lock(mu);
    released.emplace_back(key);
  }
  void disconnect() noexcept override {
    std::lock_guard lock(mu);
    ++disconnects;
    closed_after_abort = std::all_of(tokens.begin(), tokens.end(), [](const CancelToken& t) { return t.cancelled(); });
  }
};

class DbCommandsFixture : public ::testing::Test {
 protected:
  DbCommandsFixture() {
    install_builtin_drivers(registry);
    registry.add(mysql::kFacts, [this](const ConnectionConfig& c) {
      if (c.host == "refuse") throw DbError("Access denied for user");
      return OpenedDriver{c.host == "second" ? second : fake, "8.0.36"};
    });
    settings = std::make_shared<SettingsManager>(*shell, root / "bin" / "tarnwick");
    db = std::make_shared<DbManager>(registry);
    configs = std::make_shared<ConfigManager>(settings->secret_store());
    app.manage(settings);
    app.manage(db);
    app.manage(configs);
    register_db_commands(d);
    register_schema_cache_commands(d);
    register_connection_commands(d);
  }

  //! Creates the schema cache of the data folder and registers it.
  std::shared_ptr<SchemaCacheManager> manage_cache() {
    auto cache = std::make_shared<SchemaCacheManager>(settings->get_data_dir(), [this] { return clock.load(); });
    init_error = cache->init();
    app.manage(cache);
    return cache;
  }

  Answer call(const std::string& cmd, json::Value args) { return d.call(app, cmd, std::move(args)); }

  //! Starts an invocation and answers its future, the answer in one text
  //! as `call` gives it.
  std::future<Answer> start(const std::string& cmd, json::Value args) {
    auto p = std::make_shared<std::promise<Answer>>();
    auto f = p->get_future();
    Invocation inv;
    inv.command = cmd;
    inv.args = std::move(args);
    inv.reply = [p](Answer a) {
      const bool ok = a.ok;
      p->set_value(Answer(ok, std::move(a).whole()));
    };
    d.dispatch(app, std::move(inv));
    return f;
  }

  static json::Value config_json(const std::string& id, DbType type, const std::string& host) {
    ConnectionConfig c;
    c.id = id;
    c.name = id;
    c.dbType = type;
    c.host = host;
    return json::parse(json::write_compact(c));
  }

  //! Opens a SQLite file prepared with `sql` under connection `id`.
  void connect_sqlite(const std::string& id, const std::filesystem::path& file, const std::string& sql) {
    run_sql_on_file(file, sql);
    Answer a = call("connect", {{"config", config_json(id, DbType::Sqlite, file.string())}});
    ASSERT_TRUE(a.ok) << a.text;
  }

  //! Opens the scripted driver (`fake`, or `second` for host "second")
  //! under connection `id`.
  void connect_fake(const std::string& id, const std::string& host = "fake") {
    Answer a = call("connect", {{"config", config_json(id, DbType::MySQL, host)}});
    ASSERT_TRUE(a.ok) << a.text;
  }

  //! Calls cancel_query until it finds the run (the run registers itself
  //! just after it starts); answers whether it did within `tries`.
  bool cancel_when_registered(const std::string& exec_id, int tries = 2000) {
    for (int i = 0; i < tries; ++i) {
      Answer a = call("cancel_query", {{"execId", exec_id}});
      if (a.ok && a.text == "true") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  TempDir root;
  ScopedEnv backend{"TARNWICK_SECRET_BACKEND", "file"};
  ScopedEnv xdg{"XDG_CONFIG_HOME", root.path().string()};
  std::shared_ptr<HeadlessShell> shell = std::make_shared<HeadlessShell>();
  App app{shell};
  DriverRegistry registry;
  std::shared_ptr<FakeDriver> fake = std::make_shared<FakeDriver>();
  std::shared_ptr<FakeDriver> second = std::make_shared<FakeDriver>();  // opened for host "second"
  std::shared_ptr<SettingsManager> settings;
  std::shared_ptr<DbManager> db;
  std::shared_ptr<ConfigManager> configs;
  std::atomic<std::int64_t> clock{1'700'000'000};
  std::optional<std::string> init_error;
  Dispatcher d;
};

//! Waits (at most a minute) for an asynchronous command's answer.
inline Answer wait(std::future<Answer>& f) {
  EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  return f.get();
}

//! A table definition of one INTEGER primary-key column "id".
inline json::Value table_json(const std::string& name) {
  using json::Value;
  return {{"name", name},
          {"columns", Value::array({Value{{"name", "id"},
                                          {"dataType", "INTEGER"},
                                          {"isNullable", false},
                                          {"isPrimaryKey", true},
                                          {"isAutoIncrement", false}}})}};
}

}  // namespace tw::test
