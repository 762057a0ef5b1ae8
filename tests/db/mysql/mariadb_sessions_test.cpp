// Editor tabs on one MySQL connection: each tab's work runs on a server
// session of its own (transactions, temporary tables, long statements of
// one tab never touch another), the work behind a tab (row edits, catalog
// reads) runs on that tab's session, closing a tab or disconnecting ends
// its session and the statements still running there, and texts holding a
// NUL are refused before they reach the server.
#include <future>

#include "db/driver_registry.hpp"
#include "db/mysql/mariadb_fixture.hpp"
#include "util/c_text.hpp"
#include "support/test_support.hpp"

namespace tw::test {
namespace {

using Clock = std::chrono::steady_clock;

class MariaDbSessionsTest : public MariaDbTest {
 protected:
  OpContext tab(const std::string& key, CancelToken token = {}) { return OpContext(std::move(token), key); }

  QueryResult run_in(const std::string& key, const std::string& sql) {
    return driver_->execute_query(sql, std::nullopt, std::nullopt, std::nullopt, tab(key));
  }

  json::Value rows_in(const std::string& key, const std::string& sql) {
    return json::parse(run_in(key, sql).rows.joined());
  }
};

TEST_F(MariaDbSessionsTest, RollbackOfOneTabNeverUndoesAnotherTabsWork) {
  exec("CREATE TABLE acct (id INT PRIMARY KEY, v INT) ENGINE=InnoDB");
  exec("INSERT INTO acct VALUES (1, 0), (2, 0)");
  run_in("A", "BEGIN");
  run_in("A", "UPDATE acct SET v = 10 WHERE id = 1");
  run_in("B", "UPDATE acct SET v = 20 WHERE id = 2");  // autocommit in tab B
  run_in("A", "ROLLBACK");
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(v ORDER BY id) FROM acct"), "0,20");
  EXPECT_EQ(driver_->tab_sessions().size(), 2u);
}

TEST_F(MariaDbSessionsTest, LongStatementOfOneTabDoesNotHoldUpAnother) {
  CancelToken token;
  auto slow = std::async(std::launch::async, [&] {
    return error_of([&] { driver_->execute_query("SELECT SLEEP(30)", {}, {}, {}, tab("A", token)); });
  });
  ASSERT_TRUE(wait_for_sleeping(1));
  auto started = Clock::now();
  EXPECT_EQ(rows_in("B", "SELECT 2 AS b").dump(), R"([{"b":2}])");
  EXPECT_EQ(rows("SELECT 3 AS c").dump(), R"([{"c":3}])");  // work of no tab as well
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
  token.cancel();
  EXPECT_EQ(slow.get(), "Query cancelled by user");
}

TEST_F(MariaDbSessionsTest, GridEditOfTemporaryTableReachesTheTabsTemporaryTable) {
  exec("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(20))");
  exec("INSERT INTO t VALUES (1, 'permanent')");
  run_in("A", "CREATE TEMPORARY TABLE t (id INT PRIMARY KEY, v VARCHAR(20))");
  run_in("A", "INSERT INTO t VALUES (1, 'temporary')");
  auto shown = run_in("A", "SELECT * FROM t");
  ASSERT_EQ(shown.primaryKeys, std::vector<std::string>{"id"});

  driver_->update_row("t", {{"id", 1}}, "v", "edited", {}, {}, tab("A"));
  driver_->insert_row("t", {{"id", 2}, {"v", "added"}}, {}, {}, tab("A"));
  // The tab's catalog reads see its temporary table too.
  auto def = driver_->get_table_definition("t", std::nullopt, std::nullopt, tab("A"));
  EXPECT_EQ(def.columns.size(), 2u);

  EXPECT_EQ(rows_in("A", "SELECT v FROM t ORDER BY id").dump(), R"([{"v":"edited"},{"v":"added"}])");
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(v ORDER BY id) FROM t"), "permanent");
}

// The tab's database is switched to only when the session is elsewhere:
// a USE resets ROW_COUNT(), which must answer for the user's UPDATE.
TEST_F(MariaDbSessionsTest, RowCountAfterAnUpdateInTheSameTabIsTheUpdatesCount) {
  exec("CREATE TABLE t (id INT PRIMARY KEY, v INT)");
  exec("INSERT INTO t VALUES (1, 0), (2, 0), (3, 5)");
  EXPECT_EQ(run_in("A", "UPDATE t SET v = 1 WHERE v = 0").affectedRows, 2u);
  EXPECT_EQ(rows_in("A", "SELECT ROW_COUNT() AS n").dump(), R"([{"n":2}])");
  // The same with the tab's database named by the call.
  driver_->execute_query("UPDATE t SET v = 7", std::nullopt, db_, std::nullopt, tab("A"));
  auto count = driver_->execute_query("SELECT ROW_COUNT() AS n", std::nullopt, db_, std::nullopt, tab("A"));
  EXPECT_EQ(count.rows.joined(), R"([{"n":3}])");
}

// Whatever moved the tab's session to another database (the user's own
// USE, in any form, or a statement run for another database), a statement
// for the tab's database still runs there.
TEST_F(MariaDbSessionsTest, AStatementForTheTabsDatabaseRunsThereAfterTheSessionMoved) {
  const std::string other = db_ + "_o";
  exec("DROP DATABASE IF EXISTS `" + other + "`");
  exec("CREATE DATABASE `" + other + "`");
  struct Step {
    std::string sql;
    OptText database;  // the database the call names
  };
  const std::vector<std::vector<Step>> cases = {
      {{"USE `" + other + "`", {}}},
      {{"  use `" + other + "`", {}}},
      {{"/* first */ USE `" + other + "`", {}}},
      {{"EXECUTE IMMEDIATE 'USE `" + other + "`'", {}}},
      {{"SELECT 1", other}},
      {{"SET SESSION session_track_schema = OFF", {}}, {"USE `" + other + "`", {}}},
      {{"USE `" + other + "`", {}}, {"SELECT * FROM no_such_table", {}}},
  };
  int n = 0;
  for (const auto& steps : cases) {
    const std::string key = "case" + std::to_string(n++);
    std::string seen;
    for (const Step& s : steps) {
      seen += s.sql + "; ";
      try {
        driver_->execute_query(s.sql, std::nullopt, s.database, std::nullopt, tab(key));
      } catch (const DbError&) {
        // A failing step is part of the case.
      }
    }
    EXPECT_EQ(rows_in(key, "SELECT DATABASE() AS d").dump(), R"([{"d":")" + db_ + R"("}])") << seen;
    driver_->release_session(key);
  }
  exec("DROP DATABASE `" + other + "`");
}

TEST_F(MariaDbSessionsTest, ReleasingATabEndsItsSessionOnly) {
  run_in("A", "CREATE TEMPORARY TABLE only_a (x INT)");
  run_in("B", "CREATE TEMPORARY TABLE only_b (x INT)");
  driver_->release_session("A");
  driver_->release_session("never-used");  // nothing to close
  EXPECT_EQ(driver_->tab_sessions().size(), 1u);
  // Tab A's next work starts a fresh session; tab B keeps its own.
  EXPECT_NE(error_of([&] { run_in("A", "SELECT * FROM only_a"); }).find("1146"), std::string::npos);
  EXPECT_EQ(error_of([&] { run_in("B", "SELECT * FROM only_b"); }), "(no error)");
}

TEST_F(MariaDbSessionsTest, TabsBeyondThePoolLimitAreRefusedClearly) {
  std::size_t max = driver_->tab_sessions().max_size();
  for (std::size_t i = 0; i < max; ++i) run_in("tab" + std::to_string(i), "SELECT 1");
  EXPECT_EQ(error_of([&] { run_in("one-too-many", "SELECT 1"); }), kit::too_many_sessions_text(max));
  driver_->release_session("tab0");
  EXPECT_EQ(error_of([&] { run_in("one-too-many", "SELECT 1"); }), "(no error)");
}

TEST_F(MariaDbSessionsTest, DisconnectKillsStatementsStillRunning) {
  std::vector<std::future<std::string>> running;
  for (const char* key : {"A", "B"}) {
    running.push_back(
        std::async(std::launch::async, [this, key] { return error_of([&] { run_in(key, "SELECT SLEEP(30)"); }); }));
  }
  running.push_back(std::async(std::launch::async, [this] { return error_of([&] { run("SELECT SLEEP(30)"); }); }));
  ASSERT_TRUE(wait_for_sleeping(3));
  auto started = Clock::now();
  driver_->disconnect();
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(8));
  for (auto& r : running) EXPECT_NE(r.get(), "(no error)");
  EXPECT_TRUE(wait_for_sleeping(0));
  EXPECT_EQ(error_of([&] { run_in("A", "SELECT 1"); }), std::string(kit::kPoolClosed));
}

TEST_F(MariaDbSessionsTest, TextsWithNulAreRefusedBeforeTheServer) {
  exec("CREATE TABLE t (id INT PRIMARY KEY)");
  exec("INSERT INTO t VALUES (1)");
  using namespace std::string_literals;
  EXPECT_EQ(error_of([&] { run("SELECT 1\0; DELETE FROM t"s); }), nul_message("query"));
  EXPECT_EQ(error_of([&] { run_in("A", "SELECT 1\0; DELETE FROM t"s); }), nul_message("query"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t"), "1");
  EXPECT_EQ(error_of([&] { driver_->get_table_list(db_ + "\0x"s, {}, none_); }), "(no error)");  // a bound value

  struct Case {
    const char* field;
    std::function<void(ConnectionConfig&)> set;
  };
  std::vector<Case> cases = {
      {"host", [](ConnectionConfig& c) { c.host += "\0-other"s; }},
      {"user", [](ConnectionConfig& c) { c.user += "\0x"s; }},
      {"password", [](ConnectionConfig& c) { *c.password += "\0x"s; }},
      {"database", [this](ConnectionConfig& c) { c.database = db_ + "\0x"s; }},
      {"sslMode", [](ConnectionConfig& c) { c.sslMode = "disabled\0x"s; }},
  };
  DriverRegistry reg;
  install_builtin_drivers(reg);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    ConnectionConfig cfg = config(db_);
    c.set(cfg);
    EXPECT_EQ(error_of([&] { reg.open(cfg); }), nul_message(c.field));
    mysql::ConnectParams p = params(db_);
    p.host = cfg.host;
    p.user = cfg.user;
    p.password = cfg.password;
    p.database = cfg.database;
    if (std::string(c.field) != "sslMode") {
      EXPECT_EQ(error_of([&] { mysql::Connection::open(p); }), nul_message(c.field));
    }
  }
}

}  // namespace
}  // namespace tw::test
