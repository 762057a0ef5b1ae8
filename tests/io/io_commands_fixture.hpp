// An application with the import and export commands over real drivers,
// a shell that records the windows asked for and every event sent, and
// helpers to wait for the events of one import run.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "commands/io_commands.hpp"
#include "db/db_manager.hpp"
#include "db/driver_registry.hpp"
#include "db/sqlite/sqlite_fixture.hpp"
#include "io/export_stash.hpp"
#include "io_fixture.hpp"

namespace tw::test {

class RecordingShell : public ShellHost {
 public:
  void emit(const std::string& name, const std::string& payload) override {
    {
      std::lock_guard lock(mu);
      events.emplace_back(name, payload);
    }
    cv.notify_all();
  }
  std::optional<std::string> open_window(const WindowOptions& o) override {
    std::lock_guard lock(mu);
    for (const auto& w : windows) {
      if (w.label == o.label) return "a window with label `" + o.label + "` already exists";
    }
    windows.push_back(o);
    return std::nullopt;
  }
  std::optional<std::filesystem::path> app_config_dir(std::string& why) override { return std::nullopt; }

  //! Blocks until run `run_id` sent its finished event; answers the run's
  //! events (payloads parsed), in order.
  std::vector<json::Value> wait_run(const std::string& run_id) {
    std::unique_lock lock(mu);
    std::vector<json::Value> mine;
    cv.wait(lock, [&] {
      mine.clear();
      for (const auto& [name, payload] : events) {
        if (name != "import-progress") continue;
        auto v = json::Value::parse(payload);
        if (v["runId"] == run_id) mine.push_back(v);
      }
      return !mine.empty() && mine.back()["isFinished"] == true;
    });
    return mine;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<WindowOptions> windows;
};

class IoCommandsTest : public ::testing::Test {
 protected:
  IoCommandsTest() {
    install_builtin_drivers(registry);
    db = std::make_shared<DbManager>(registry);
    app.manage(db);
    app.manage(std::make_shared<io::ExportStash>());
    register_io_commands(d);
  }

  Answer call(const std::string& cmd, json::Value args, const std::string& window = "main") {
    return d.call(app, cmd, std::move(args), window);
  }

  //! Opens a SQLite file prepared with `sql` as connection `id`.
  void open_sqlite(const std::string& id, const std::string& sql = "") {
    auto file = dir / (id + ".db");
    run_sql_on_file(file, sql.empty() ? "SELECT 1" : sql);
    ConnectionConfig c;
    c.id = id;
    c.name = id;
    c.dbType = DbType::Sqlite;
    c.host = file.string();
    db->connect(c);
  }

  //! Runs `sql` on connection `id` and answers its rows.
  json::Value rows(const std::string& id, const std::string& sql) {
    auto r = db->driver(id)->execute_query(sql, std::nullopt, std::nullopt, std::nullopt, OpContext{});
    return json::Value::parse(r.rows.joined());
  }

  //! Starts an import and answers its run's events once it finished.
  std::vector<json::Value> import(const std::string& cmd, json::Value config) {
    Answer a = call(cmd, {{"config", std::move(config)}}, "import");
    EXPECT_TRUE(a.ok) << a.text;
    if (!a.ok) return {};
    return shell->wait_run(json::Value::parse(a.text).get<std::string>());
  }

  std::string write(const std::string& name, const std::string& text) {
    auto p = dir / name;
    write_text_file(p, text);
    return p.string();
  }

  TempDir dir;
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  App app{shell};
  DriverRegistry registry;
  std::shared_ptr<DbManager> db;
  Dispatcher d;
};

//! The `logs` of the last event of a run.
inline std::vector<std::string> last_logs(const std::vector<json::Value>& events) {
  return events.back()["logs"].get<std::vector<std::string>>();
}

inline bool has_line(const std::vector<std::string>& logs, const std::string& needle) {
  for (const auto& l : logs) {
    if (l.find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tw::test
