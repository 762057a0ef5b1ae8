// Database commands as tasks: any driver operation stopped by cancel_query
// or by disconnect of its connection, the editor tab's session key reaching
// the driver and released by disconnect, texts with a NUL refused before a
// driver sees them, and error texts that keep an embedded NUL.
#include "commands/db_fixture.hpp"

using tw::Answer;
using tw::json::Value;
using tw::test::table_json;
using tw::test::wait;

namespace {

using DbTasks = tw::test::DbCommandsFixture;

// A text holding a NUL in the middle.
std::string with_nul(const std::string& head, const std::string& tail) { return head + std::string(1, '\0') + tail; }

// Each row runs one command up to a gate in the driver, cancels it by execId "x" and then checks
// that nothing of the run is left. Command and gate names are equal except in the last row, where
// refresh_schema_cache is held inside the get_objects operation it makes on the driver.
TEST_F(DbTasks, AnyOperationIsCancelledByItsExecId) {
  manage_cache();
  connect_fake("f");
  struct Case {
    const char* cmd;
    const char* gate;  // the operation the driver holds open
    Value args;
  } cases[] = {
      {"get_table_list", "get_table_list", {{"id", "f"}, {"execId", "x"}}},
      {"get_objects", "get_objects", {{"id", "f"}, {"execId", "x"}}},
      {"get_table_definition", "get_table_definition", {{"id", "f"}, {"tableName", "t"}, {"execId", "x"}}},
      {"insert_row", "insert_row", {{"id", "f"}, {"tableName", "t"}, {"data", {{"a", 1}}}, {"execId", "x"}}},
      {"alter_table",
       "alter_table",
       {{"id", "f"}, {"oldDefinition", table_json("t")}, {"newDefinition", table_json("t")}, {"execId", "x"}}},
      {"save_view",
       "save_view",
       {{"id", "f"}, {"definition", {{"name", "v"}, {"definition", "SELECT 1"}}}, {"execId", "x"}}},
      {"refresh_schema_cache", "get_objects", {{"id", "f"}, {"execId", "x"}}},
  };
  for (auto& c : cases) {
    auto gate = fake->gate(c.gate);
    auto run = start(c.cmd, c.args);
    // Waiting until one caller stands at the gate makes the cancel hit an operation that is truly
    // running. Without it cancel_query could come before the driver was entered, and the row would
    // not test what it claims.
    gate->wait_for_waiters(1);
    // The answer "true" means a running entry was found under the execId. The rows share "x", so
    // an entry left behind by one row would also show up as a wrong "true" in the second cancel
    // below.
    EXPECT_EQ(call("cancel_query", {{"execId", "x"}}).text, "true") << c.cmd;
    Answer a = wait(run);
    EXPECT_FALSE(a.ok) << c.cmd;
    EXPECT_EQ(a.text, "Query cancelled by user") << c.cmd;
    EXPECT_EQ(call("cancel_query", {{"execId", "x"}}).text, "false") << c.cmd;  // the run left no entry
    EXPECT_EQ(db->connection_task_count("f"), 0u) << c.cmd;
    {
      // The gate was never opened, only abandoned by the cancelled run. It is removed under the
      // driver's mutex so that the plain get_table_list after the loop does not stop at it.
      std::lock_guard lock(fake->mu);
      fake->gates.erase(c.gate);
    }
  }
  // The connection serves the next operation as before.
  EXPECT_TRUE(call("get_table_list", {{"id", "f"}}).ok);
  // A refresh that was cancelled wrote nothing.
  EXPECT_EQ(call("get_schema_cache", {{"id", "f"}}).text, "null");
}

// Two operations run on "f" and one on "g", each held in its driver. Disconnecting "f" must end
// its two with the cancel text and clean up their entries, while the one on "g" stays pending.
TEST_F(DbTasks, DisconnectAbortsTheConnectionsRunningOperationsBeforeItCloses) {
  connect_fake("f");
  connect_fake("g", "second");
  auto list_gate = fake->gate("get_table_list");
  // For execute_query the gate goes by the query text, so the query "slow" stops at the gate
  // "slow"; the other operations stop at a gate with the operation's name.
  auto query_gate = fake->gate("slow");
  auto other_gate = second->gate("slow");
  auto listing = start("get_table_list", {{"id", "f"}});  // no execId: only disconnect can stop it
  auto query = start("execute_query", {{"id", "f"}, {"query", "slow"}, {"execId", "q"}});
  auto other = start("execute_query", {{"id", "g"}, {"query", "slow"}});
  // All three operations must be inside their drivers before the count is read and the disconnect
  // is sent. Otherwise a late starter could meet a connection that is already closed and fail for
  // another reason.
  list_gate->wait_for_waiters(1);
  query_gate->wait_for_waiters(1);
  other_gate->wait_for_waiters(1);
  ASSERT_EQ(db->connection_task_count("f"), 2u);

  EXPECT_EQ(call("disconnect", {{"id", "f"}}).text, "null");
  // The future of the listing is the only handle on it, since it had no execId. Its answer is the
  // same text as that of the query, so a caller cannot tell a disconnect from cancel_query by the
  // text.
  EXPECT_EQ(wait(listing).text, "Query cancelled by user");
  EXPECT_EQ(wait(query).text, "Query cancelled by user");
  EXPECT_EQ(db->find("f"), nullptr);
  EXPECT_EQ(db->connection_task_count("f"), 0u);
  // Disconnect must also drop the entry under the execId. If "q" stayed registered, this late
  // cancel would answer "true" for work that has already ended.
  EXPECT_EQ(call("cancel_query", {{"execId", "q"}}).text, "false");
  {
    std::lock_guard lock(fake->mu);
    EXPECT_EQ(fake->disconnects, 1);
    EXPECT_TRUE(fake->closed_after_abort);  // the hooks ran before the driver closed
  }

  // The other connection's work runs on untouched.
  EXPECT_EQ(other.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The zero-length wait above only asks whether the future is ready. Together with this count it
  // shows that the task on "g" is both unfinished and still tracked; opening the gate then lets it
  // end with a normal answer.
  EXPECT_EQ(db->connection_task_count("g"), 1u);
  other_gate->open();
  Answer a = wait(other);
  EXPECT_TRUE(a.ok) << a.text;
  std::lock_guard lock(second->mu);
  EXPECT_EQ(second->disconnects, 0);
}

// Each command runs twice, first with a session key and then without one. The second run matters
// as much as the first: a key kept from the previous call would put work of no tab into the
// session "tab-7".
TEST_F(DbTasks, SessionKeyReachesTheDriver) {
  connect_fake("f");
  Value def = table_json("t");
  std::pair<const char*, Value> cases[] = {
      {"execute_query", {{"id", "f"}, {"query", "SELECT 1"}}},
      {"insert_row", {{"id", "f"}, {"tableName", "t"}, {"data", {{"a", 1}}}}},
      {"update_row", {{"id", "f"}, {"tableName", "t"}, {"pks", {{"id", 1}}}, {"column", "a"}, {"value", 2}}},
      {"get_table_definition", {{"id", "f"}, {"tableName", "t"}}},
      {"create_table", {{"id", "f"}, {"definition", def}}},
      {"alter_table", {{"id", "f"}, {"oldDefinition", def}, {"newDefinition", def}}},
      {"generate_table_sql", {{"id", "f"}, {"newDefinition", def}}},
      {"get_table_list", {{"id", "f"}}},
      {"get_routine_list", {{"id", "f"}}},
      {"get_routine_definition", {{"id", "f"}, {"name", "p"}, {"routineType", "PROCEDURE"}}},
      {"save_routine", {{"id", "f"}, {"definition", {{"name", "p"}, {"routineType", "x"}, {"definition", "x"}}}}},
      {"get_view_definition", {{"id", "f"}, {"name", "v"}}},
      {"save_view", {{"id", "f"}, {"definition", {{"name", "v"}, {"definition", "x"}}}}},
  };
  for (auto& [cmd, args] : cases) {
    // The key goes into a copy, so args stays without one for the second call of the same row.
    Value keyed = args;
    keyed["sessionKey"] = "tab-7";
    Answer a = call(cmd, keyed);
    ASSERT_TRUE(a.ok) << cmd << ": " << a.text;
    EXPECT_EQ(fake->last_session_key(), std::optional<std::string>("tab-7")) << cmd;
    // Without the argument the work is of no tab.
    a = call(cmd, args);
    ASSERT_TRUE(a.ok) << cmd << ": " << a.text;
    EXPECT_EQ(fake->last_session_key(), std::nullopt) << cmd;
  }
}

// The sessionKey argument changes what disconnect does: with it one session is released and the
// connection lives on, without it the connection itself is closed. An id that is not connected
// still answers "null" in the keyed form.
TEST_F(DbTasks, DisconnectWithSessionKeyReleasesOnlyThatSession) {
  connect_fake("f");
  EXPECT_EQ(call("disconnect", {{"id", "f"}, {"sessionKey", "tab-1"}}).text, "null");
  EXPECT_EQ(call("disconnect", {{"id", "gone"}, {"sessionKey", "tab-2"}}).text, "null");  // no live id: nothing
  EXPECT_NE(db->find("f"), nullptr);
  EXPECT_TRUE(call("execute_query", {{"id", "f"}, {"query", "SELECT 1"}}).ok);
  {
    std::lock_guard lock(fake->mu);
    // Two keyed disconnects were sent but only "tab-1" is listed, because "tab-2" named an id with
    // no connection and so no driver to tell.
    EXPECT_EQ(fake->released, std::vector<std::string>{"tab-1"});
    EXPECT_EQ(fake->disconnects, 0);
  }

  EXPECT_EQ(call("disconnect", {{"id", "f"}}).text, "null");
  EXPECT_EQ(db->find("f"), nullptr);
  std::lock_guard lock(fake->mu);
  EXPECT_EQ(fake->released.size(), 1u);  // closing the connection releases no session by itself
  EXPECT_EQ(fake->disconnects, 1);
}

// Each row hides a NUL in one text and expects a refusal that names the top-level argument holding
// it. The second half shows the limit of the rule: cell and key values may hold a NUL and must
// arrive unshortened.
TEST_F(DbTasks, TextsWithANulAreRefusedBeforeAnyDriver) {
  manage_cache();
  connect_fake("f");
  Value def = table_json("t");
  // The NUL sits deep in these two definitions, once in a column name and once in a default value.
  // The error still names only the outer argument, "definition" or "newDefinition", so the check
  // has to walk the whole value.
  Value nul_column = def;
  nul_column["columns"][0]["name"] = with_nul("id", "x");
  Value nul_default = def;
  // Read as a C string this default ends after "0", while the std::string carries the rest as
  // well. Code that looked at one form and passed on the other would disagree about the text.
  nul_default["columns"][0]["defaultValue"] = with_nul("0", ") ; DROP TABLE t; --");
  struct Case {
    const char* cmd;
    Value args;
    // The argument name expected at the start of the error. In the "pks" and "data" rows the NUL
    // is in an object key, that is in a column name, which is refused although the values beside
    // it may hold one.
    const char* argument;
  } cases[] = {
      {"execute_query", {{"id", with_nul("f", "")}, {"query", "SELECT 1"}}, "id"},
      {"execute_query", {{"id", "f"}, {"query", with_nul("SELECT 1", "; DELETE FROM t")}}, "query"},
      {"execute_query", {{"id", "f"}, {"query", "SELECT 1"}, {"tableName", with_nul("t", "")}}, "tableName"},
      {"execute_query", {{"id", "f"}, {"query", "SELECT 1"}, {"database", with_nul("db", "x")}}, "database"},
      {"execute_query", {{"id", "f"}, {"query", "SELECT 1"}, {"schema", with_nul("", "s")}}, "schema"},
      {"execute_query", {{"id", "f"}, {"query", "SELECT 1"}, {"sessionKey", with_nul("tab", "1")}}, "sessionKey"},
      {"execute_query", {{"id", "f"}, {"query", "SELECT 1"}, {"execId", with_nul("e", "1")}}, "execId"},
      {"cancel_query", {{"execId", with_nul("e", "1")}}, "execId"},
      {"get_table_list", {{"id", "f"}, {"catalog", with_nul("c", "")}}, "catalog"},
      {"update_row",
       {{"id", "f"}, {"tableName", "t"}, {"pks", {{"id", 1}}}, {"column", with_nul("a", "b")}, {"value", 1}},
       "column"},
      {"update_row",
       {{"id", "f"}, {"tableName", "t"}, {"pks", {{with_nul("id", ""), 1}}}, {"column", "a"}, {"value", 1}},
       "pks"},
      {"insert_row", {{"id", "f"}, {"tableName", "t"}, {"data", {{with_nul("a", "b"), 1}}}}, "data"},
      {"create_table", {{"id", "f"}, {"definition", nul_column}}, "definition"},
      {"alter_table", {{"id", "f"}, {"oldDefinition", def}, {"newDefinition", nul_default}}, "newDefinition"},
      {"get_routine_definition",
       {{"id", "f"}, {"name", "p"}, {"routineType", with_nul("PROCEDURE", "")}},
       "routineType"},
      {"save_view",
       {{"id", "f"}, {"definition", {{"name", "v"}, {"definition", with_nul("SELECT 1", "x")}}}},
       "definition"},
      {"get_schema_cache", {{"id", with_nul("f", "")}}, "id"},
      {"disconnect", {{"id", "f"}, {"sessionKey", with_nul("tab", "")}}, "sessionKey"},
  };
  for (auto& c : cases) {
    Answer a = call(c.cmd, c.args);
    EXPECT_FALSE(a.ok) << c.cmd << " " << c.argument;
    EXPECT_EQ(a.text, std::string(c.argument) + " must not contain a NUL character") << c.cmd;
  }
  // The count covers all rows at once, so one refused command that still reached the driver would
  // fail here. Opening the connection is not among the counted calls.
  EXPECT_EQ(fake->call_count(), 0u);
  // The refused disconnect must neither close the connection, as if no session key had been given,
  // nor release a session under a shortened key such as "tab".
  EXPECT_NE(db->find("f"), nullptr);
  {
    std::lock_guard lock(fake->mu);
    EXPECT_TRUE(fake->released.empty());
  }

  // Cell values are values, bound by the driver whole.
  Answer a = call("insert_row", {{"id", "f"}, {"tableName", "t"}, {"data", {{"a", with_nul("x", "y")}}}});
  ASSERT_TRUE(a.ok) << a.text;
  a = call("update_row", {{"id", "f"},
                          {"tableName", "t"},
                          {"pks", {{"id", with_nul("1", "2")}}},
                          {"column", "a"},
                          {"value", with_nul("p", "q")}});
  ASSERT_TRUE(a.ok) << a.text;
  std::lock_guard lock(fake->mu);
  // Only the two accepted commands were recorded, in call order. Within a record, index 2 holds
  // the row data of insert_row or the keys of update_row, and index 4 holds the new value of
  // update_row.
  ASSERT_EQ(fake->calls.size(), 2u);
  EXPECT_EQ(fake->calls[0][2]["a"], with_nul("x", "y"));
  EXPECT_EQ(fake->calls[1][2]["id"], with_nul("1", "2"));
  EXPECT_EQ(fake->calls[1][4], with_nul("p", "q"));
}

TEST_F(DbTasks, ErrorTextsKeepAnEmbeddedNul) {
  manage_cache();
  connect_fake("f");
  // A C-string copy of this text would end at near "x and lose the syntax error part. The
  // comparison below is between std::string objects, which takes in the full length, so such a
  // copy fails the test.
  const std::string text = with_nul("near \"x", "\": syntax error");
  // The hook throws from within the driver operation, so the error travels the whole way through
  // the task before it becomes an answer.
  fake->on_call = [&](const std::string&) { throw tw::DbError(text); };
  std::pair<const char*, Value> cases[] = {
      {"execute_query", {{"id", "f"}, {"query", "x"}}},
      {"get_table_list", {{"id", "f"}}},
      {"save_view", {{"id", "f"}, {"definition", {{"name", "v"}, {"definition", "x"}}}}},
      {"refresh_schema_cache", {{"id", "f"}}},
  };
  for (auto& [cmd, args] : cases) {
    Answer a = call(cmd, args);
    EXPECT_FALSE(a.ok) << cmd;
    EXPECT_EQ(a.text, text) << cmd;
  }

  // A fault that is not a driver error still answers the task error text.
  fake->on_call = [&](const std::string&) { throw std::logic_error("broken"); };
  Answer a = call("get_table_list", {{"id", "f"}});
  EXPECT_FALSE(a.ok);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // What stands between the prefix and " panicked" is left out of both checks because it belongs
  // to the single task.
  EXPECT_EQ(a.text.rfind("Task error: task ", 0), 0u) << a.text;
  EXPECT_NE(a.text.find(" panicked with message \"broken\""), std::string::npos) << a.text;
}

}  // namespace
