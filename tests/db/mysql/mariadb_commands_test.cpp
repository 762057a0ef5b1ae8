// The database commands on a real MariaDB connection, through the
// application's own dispatcher: connect, queries and their cancellation,
// a row edit, the object tree, indexes, disconnect.
#include <future>
#include <thread>

#include "app/app.hpp"
#include "db/db_manager.hpp"
#include "db/mysql/mariadb_fixture.hpp"
#include "persistence/config_manager.hpp"
#include "settings/settings_manager.hpp"
#include "startup/setup.hpp"
#include "support/test_support.hpp"

namespace tw::test {
namespace {

using json::Value;

// Runs the application's commands by name against the test database. SetUp registers the managers
// on the app and opens a connection under the id "maria", which the tests then pass to call(),
// while the inherited exec and scalar prepare tables and look at the server without going through
// the dispatcher. TearDown closes that id before the base fixture cleans up.
class MariaDbCommandsTest : public MariaDbTest {
 protected:
  void SetUp() override {
    MariaDbTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here. settings_ then stays null, which TearDown relies on.
    if (IsSkipped() || HasFatalFailure()) return;
    settings_ = std::make_shared<SettingsManager>(*shell_, root_ / "bin" / "tarnwick");
    app_.manage(settings_);
    app_.manage(std::make_shared<DbManager>());
    app_.manage(std::make_shared<ConfigManager>(settings_->secret_store()));
    Value cfg = json::parse(json::write_compact(config(db_)));
    cfg["id"] = "maria";
    Answer a = call("connect", {{"config", cfg}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(json::parse(a.text)["serverVersion"], driver_->server_version().version);
  }

  void TearDown() override {
    if (settings_) call("disconnect", {{"id", "maria"}});
    MariaDbTest::TearDown();
  }

  Answer call(const std::string& cmd, Value args) { return command_dispatcher().call(app_, cmd, std::move(args)); }

  TempDir root_;
  ScopedEnv backend_{"TARNWICK_SECRET_BACKEND", "file"};
  // Members initialise in declaration order: root_ must exist before its path is used here, and
  // both variables are set before app_ is built.
  ScopedEnv xdg_{"XDG_CONFIG_HOME", root_.path().string()};
  std::shared_ptr<HeadlessShell> shell_ = std::make_shared<HeadlessShell>();
  App app_{shell_};
  std::shared_ptr<SettingsManager> settings_;
};

TEST_F(MariaDbCommandsTest, QueriesEditsAndListingsAnswerTheirJson) {
  exec("CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(10), UNIQUE KEY u_name (name))");
  Answer ins = call("insert_row", {{"id", "maria"}, {"tableName", "items"}, {"data", {{"id", 1}, {"name", "pear"}}}});
  ASSERT_TRUE(ins.ok) << ins.text;
  EXPECT_EQ(json::parse(ins.text)["affectedRows"], 1);

  Answer q = call("execute_query", {{"id", "maria"}, {"query", "SELECT * FROM items"}, {"database", db_}});
  ASSERT_TRUE(q.ok) << q.text;
  Value r = json::parse(q.text);
  EXPECT_EQ(r["rows"], json::parse(R"([{"id":1,"name":"pear"}])"));
  EXPECT_EQ(r["primaryKeys"], json::parse(R"(["id"])"));
  EXPECT_EQ(r["tableName"], "items");

  Answer bad = call("execute_query", {{"id", "maria"}, {"query", "SELECT * FROM nowhere"}});
  ASSERT_FALSE(bad.ok);
  EXPECT_NE(bad.text.find("1146"), std::string::npos) << bad.text;

  Answer objs = call("get_objects", {{"id", "maria"}});
  ASSERT_TRUE(objs.ok) << objs.text;
  EXPECT_EQ(json::parse(objs.text)[0]["name"], "items");

  Answer ix = call("get_table_indexes", {{"id", "maria"}, {"tableName", "items"}});
  ASSERT_TRUE(ix.ok) << ix.text;
  // The primary key is expected at index 0, so the unique key comes second.
  EXPECT_EQ(json::parse(ix.text)["indexes"][1]["name"], "u_name");
}

TEST_F(MariaDbCommandsTest, CancelQueryStopsTheStatementOnTheServer) {
  // The call blocks while the statement sleeps, so it runs on its own thread; execId is the handle
  // cancel_query uses to find it.
  auto run = std::async(std::launch::async, [&] {
    return call("execute_query", {{"id", "maria"}, {"query", "SELECT SLEEP(10)"}, {"execId", "run-1"}});
  });
  bool cancelled = false;
  // Cancelling waits until the server shows the statement running, and is retried until it answers
  // "true". 500 rounds of 10 ms give about 5 seconds of waiting, less than the 10-second sleep.
  for (int i = 0; i < 500 && !cancelled; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bool running = scalar(sleeping_sql()) == "1";
    if (running) {
      Answer c = call("cancel_query", {{"execId", "run-1"}});
      cancelled = c.ok && c.text == "true";
    }
  }
  // If this fails, the future's destructor still waits for the query thread, so the fixture is not
  // torn down beneath it.
  ASSERT_TRUE(cancelled);
  Answer a = run.get();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Query cancelled by user");
  Answer next = call("execute_query", {{"id", "maria"}, {"query", "SELECT 1 AS one"}});
  ASSERT_TRUE(next.ok) << next.text;
  EXPECT_EQ(scalar(sleeping_sql()), "0");
}

}  // namespace
}  // namespace tw::test
