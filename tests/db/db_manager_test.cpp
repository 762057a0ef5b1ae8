// The live-connection registry: lookups, replacement, disconnect without
// the lock, the driver factory's refusals, running queries and the stash.
#include "db/db_manager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "db/postgres/facts.hpp"
#include "db/sqlite/sqlite_fixture.hpp"

namespace tw {
namespace {

// A driver whose disconnect blocks until released, and which counts calls.
class FakeDriver : public DbDriver {
 public:
  // Doubles as the table name of a query result and as the name of the single listed object, so a
  // test can tell which driver answered.
  std::string name;
  std::atomic<int> disconnects{0};
  // A promise can be fulfilled once, so a driver built with a valid release may be disconnected a
  // single time; a second `set_value` would throw out of the noexcept `disconnect` and end the
  // process.
  std::promise<void> entered_close;
  // Left default-constructed it is not valid, and `disconnect` then returns at once after
  // counting.
  std::shared_future<void> release_close;

  explicit FakeDriver(std::string n, std::shared_future<void> release = {})
      : name(std::move(n)), release_close(std::move(release)) {}

  DriverCapabilities capabilities() const override { return {}; }
  QueryResult execute_query(std::string_view, OptText, OptText, OptText, const OpContext&) override {
    QueryResult r;
    r.tableName = name;
    return r;
  }
  QueryResult get_table_list(OptText, OptText, const OpContext&) override { return {}; }
  QueryResult get_routine_list(OptText, OptText, const OpContext&) override { return {}; }
  std::vector<DbObject> get_objects(const OpContext&) override { return {DbObject{name, "table", {}, {}, {}, {}, {}}}; }
  RowChangeResult update_row(std::string_view, const json::Value&, std::string_view, const json::Value&, OptText,
                             OptText, const OpContext&) override {
    return {};
  }
  RowChangeResult insert_row(std::string_view, const json::Value&, OptText, OptText, const OpContext&) override {
    return {};
  }
  TableDefinition get_table_definition(std::string_view, OptText, OptText, const OpContext&) override { return {}; }
  void create_table(const TableDefinition&, const OpContext&) override {}
  void alter_table(const TableDefinition&, const TableDefinition&, const OpContext&) override {}
  std::string generate_table_sql(const std::optional<TableDefinition>&, const TableDefinition&,
                                 const OpContext&) override {
    return "";
  }
  RoutineDefinition get_routine_definition(std::string_view, std::string_view, OptText, OptText,
                                           const OpContext&) override {
    return {};
  }
  void save_routine(const RoutineDefinition&, const OpContext&) override {}
  ViewDefinition get_view_definition(std::string_view, OptText, OptText, const OpContext&) override { return {}; }
  void save_view(const ViewDefinition&, const OpContext&) override {}
  // Counts first, then signals `entered_close`, then waits. A test that has seen the signal
  // therefore knows the close is under way and stays there until it fulfils the release promise.
  void disconnect() noexcept override {
    ++disconnects;
    if (release_close.valid()) {
      entered_close.set_value();
      release_close.wait();
    }
  }
};

class DbManagerTest : public ::testing::Test {
 protected:
  DbManagerTest() : db(registry) {
    // The host chooses the outcome: "bad" throws before anything is recorded in `opened`, and
    // other hosts become the driver's `name`. `next_release` is read at each connect, so setting
    // it affects the drivers opened afterwards and not those already open.
    registry.add(postgres::kFacts, [this](const ConnectionConfig& c) {
      if (c.host == "bad") throw DbError("connection refused");
      auto d = std::make_shared<FakeDriver>(c.host, next_release);
      opened.push_back(d);
      return OpenedDriver{d, "Unknown"};
    });
  }

  static ConnectionConfig config(std::string id, std::string host, DbType type = DbType::PostgreSQL) {
    ConnectionConfig c;
    c.id = std::move(id);
    c.host = std::move(host);
    c.dbType = type;
    return c;
  }

  // Gives the refusal's text, or "" when the connect succeeded, in which case the connection stays
  // registered in `db`.
  std::string error_of(const ConnectionConfig& c) {
    try {
      db.connect(c);
    } catch (const DbError& e) {
      return e.what();
    }
    return "";
  }

  // Declared before `db` because members are constructed in declaration order and `db` is built
  // from it.
  DriverRegistry registry;
  DbManager db;
  // In order of opening, successful opens alone. The shared ownership keeps the counters readable
  // after the manager has dropped a driver.
  std::vector<std::shared_ptr<FakeDriver>> opened;
  std::shared_future<void> next_release;
  CancelToken none;
};

TEST_F(DbManagerTest, UnknownIdsAreNotConnected) {
  try {
    db.driver("nope");
    FAIL();
  } catch (const DbError& e) {
    EXPECT_STREQ(e.what(), "Not connected");
  }
  EXPECT_EQ(db.find("nope"), nullptr);
  EXPECT_THROW(db.get_objects("nope", none), DbError);
  db.disconnect("nope");  // not an error
}

TEST_F(DbManagerTest, ConnectRegistersAndReplacesWithoutDisconnecting) {
  EXPECT_EQ(db.connect(config("a", "first")), "Unknown");
  auto held = db.driver("a");  // an operation still running on the old driver
  db.connect(config("a", "second"));
  EXPECT_EQ(db.get_objects("a", none)[0].name, "second");
  EXPECT_EQ(held->execute_query("x", {}, {}, {}, none).tableName, "first");
  // `opened[0]` is "first": replacing it under the same id must not close it, since `held` may
  // still be using it.
  EXPECT_EQ(opened[0]->disconnects, 0);
}

TEST_F(DbManagerTest, TestConnectionOpensWithoutRegistering) {
  db.connect(config("a", "first"));
  // Reuses the live id "a" on purpose: if the probe were registered, the next lookup would answer
  // "probe" instead of "first".
  EXPECT_EQ(db.test_connection(config("a", "probe")), "Unknown");
  EXPECT_EQ(db.get_objects("a", none)[0].name, "first");
  EXPECT_EQ(db.connection_ids(), std::vector<std::string>{"a"});
  EXPECT_THROW(db.test_connection(config("b", "bad")), DbError);
}

TEST_F(DbManagerTest, AFailedConnectKeepsTheLiveDriver) {
  db.connect(config("a", "first"));
  EXPECT_EQ(error_of(config("a", "bad")), "connection refused");
  EXPECT_EQ(db.get_objects("a", none)[0].name, "first");
}

TEST_F(DbManagerTest, DisconnectRemovesThenCloses) {
  db.connect(config("a", "first"));
  db.disconnect("a");
  EXPECT_EQ(opened[0]->disconnects, 1);
  EXPECT_THROW(db.driver("a"), DbError);
  db.disconnect("a");
  // Still 1: the first disconnect removed the entry, so the second finds no driver to close.
  EXPECT_EQ(opened[0]->disconnects, 1);
}

TEST_F(DbManagerTest, ASlowCloseDoesNotBlockOtherLookups) {
  // Connected while `next_release` is still unset, so this driver has a close that does not block.
  db.connect(config("b", "other"));
  std::promise<void> release;
  next_release = release.get_future().share();
  db.connect(config("a", "slow"));
  // Fetched before the closing thread starts, from the driver that was opened last, which is
  // "slow".
  auto entered = opened.back()->entered_close.get_future();
  std::thread closer([&] { db.disconnect("a"); });
  entered.wait();  // the close is in progress now
  // Runs a connect and a lookup on another thread while `closer` is parked inside the driver's
  // `disconnect`. Both need the registry, so they can finish only if no lock on it is held during
  // the close.
  auto lookup = std::async(std::launch::async, [&] {
    db.connect(config("c", "third"));
    return db.get_objects("b", none)[0].name;
  });
  EXPECT_EQ(lookup.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(lookup.get(), "other");
  EXPECT_THROW(db.driver("a"), DbError);  // already removed while it closes
  // Must come before the join: `closer` is waiting on this promise and would otherwise never end.
  release.set_value();
  closer.join();
}

TEST_F(DbManagerTest, OracleIsRefusedAndOtherKindsAreNotYetSupported) {
  EXPECT_EQ(error_of(config("o", "h", DbType::Oracle)), "Oracle support is not enabled in this build.");
  EXPECT_EQ(error_of(config("m", "h", DbType::MySQL)), "MySQL connections are not supported in this build yet.");
  EXPECT_EQ(error_of(config("s", "h", DbType::SqlServer)),
            "SQL Server connections are not supported in this build yet.");
  EXPECT_EQ(error_of(config("g", "h", DbType::MongoDB)), "MongoDB connections are not supported in this build yet.");
  // A refused connect leaves no entry behind.
  EXPECT_TRUE(db.connection_ids().empty());
}

TEST(DriverRegistryTest, TheBuiltInRegistryHasSqliteOnly) {
  auto& r = DriverRegistry::global();
  EXPECT_TRUE(r.has(DbType::Sqlite));
  EXPECT_FALSE(r.has(DbType::Oracle));
  DbManager db;
  ConnectionConfig c;
  c.id = "x";
  c.dbType = DbType::Oracle;
  EXPECT_THROW(db.connect(c), DbError);
}

TEST_F(DbManagerTest, RunningQueriesAreCancelledByExecutionId) {
  std::atomic<int> aborted{0};
  // The first member is an address that serves as the entry's identity, the second is what a
  // cancel calls.
  db.add_running_query("e1", QueryAbort{&aborted, [&] { ++aborted; }});
  EXPECT_TRUE(db.cancel_query("e1"));
  EXPECT_EQ(aborted, 1);
  // The cancel above took the entry out, so the same id is unknown now.
  EXPECT_FALSE(db.cancel_query("e1"));

  // A finished query removes only its own entry, not a newer one.
  int old_id = 0, new_id = 0;
  db.add_running_query("e2", QueryAbort{&old_id, [&] { ++aborted; }});
  // Same execution id, different identity: this entry takes the place of the old one, and the
  // removal by `&old_id` below must not touch it.
  db.add_running_query("e2", QueryAbort{&new_id, [&] { aborted += 10; }});
  db.remove_running_query("e2", &old_id);
  EXPECT_TRUE(db.cancel_query("e2"));
  // 1 from "e1" plus 10 from the newer entry. Had the old callback run instead the sum would be 2,
  // and with both it would be 12.
  EXPECT_EQ(aborted, 11);
}

TEST_F(DbManagerTest, CancelAbortsASpawnedTask) {
  auto task = spawn([](const CancelToken& t) {
    while (!t.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
  });
  db.add_running_query("e", task);
  EXPECT_TRUE(db.cancel_query("e"));
  // The body leaves its loop and returns 1 once the token is cancelled, yet the result is reported
  // as a cancellation and not as that value.
  EXPECT_THROW(task.get(), TaskCancelled);
}

TEST_F(DbManagerTest, DisconnectAbortsTheConnectionsTasksBeforeItCloses) {
  db.connect(config("a", "first"));
  db.connect(config("b", "other"));
  std::vector<std::string> aborted;  // each entry: task name and the closes seen when it was aborted
  int t1 = 0, t2 = 0, t3 = 0;
  auto abort_of = [&](const char* name) {
    // `name` is captured by value because the returned callback outlives this call's parameter;
    // `aborted` outlives the callbacks' use and is taken by reference.
    return [&, name] { aborted.push_back(std::string(name) + ":" + std::to_string(opened[0]->disconnects.load())); };
  };
  db.add_connection_task("a", QueryAbort{&t1, abort_of("a1")});
  db.add_connection_task("a", QueryAbort{&t2, abort_of("a2")});
  db.add_connection_task("b", QueryAbort{&t3, abort_of("b1")});
  db.remove_connection_task("a", &t2);  // a finished task takes only its own entry
  db.remove_connection_task("a", &t3);  // not a task of "a": nothing
  EXPECT_EQ(db.connection_task_count("a"), 1u);

  db.disconnect("a");
  // One entry, "a1:0": a2 was removed earlier, b1 belongs to another connection, and the 0 shows
  // that the driver had not been closed when the abort ran. Closing first would give "a1:1".
  EXPECT_EQ(aborted, std::vector<std::string>{"a1:0"});
  EXPECT_EQ(opened[0]->disconnects, 1);
  EXPECT_EQ(db.connection_task_count("a"), 0u);
  db.remove_connection_task("a", &t1);  // the task ends after the sweep: not an error
  EXPECT_EQ(db.connection_task_count("b"), 1u);
  EXPECT_EQ(opened[1]->disconnects, 0);
}

TEST_F(DbManagerTest, CopiesShareAllThreeMembers) {
  // Taken before anything is connected, so what the copy sees later comes from shared state and
  // not from a snapshot.
  DbManager copy = db;
  db.connect(config("a", "first"));
  EXPECT_NE(copy.find("a"), nullptr);
  QueryResult r;
  // Makes the result differ from an empty one, so the comparison below cannot pass on a default
  // value.
  r.columns = {"x"};
  copy.set_export_data(r);
  EXPECT_EQ(db.export_data(), r);
  int id = 0;
  db.add_running_query("e", QueryAbort{&id, [] {}});
  EXPECT_TRUE(copy.cancel_query("e"));
  db.add_connection_task("a", QueryAbort{&id, [] {}});
  EXPECT_EQ(copy.connection_task_count("a"), 1u);
}

}  // namespace
}  // namespace tw
