// The database commands on a real PostgreSQL connection, through the
// application's own dispatcher: connect, the editor's statements in a
// schema, grid edits, the table editor, the routine and view editors, the
// table list's empty/truncate/drop statements, cancel and disconnect.
#include <future>
#include <thread>

#include "app/app.hpp"
#include "db/db_manager.hpp"
#include "db/postgres/postgres_fixture.hpp"
#include "persistence/config_manager.hpp"
#include "settings/settings_manager.hpp"
#include "startup/setup.hpp"
#include "support/test_support.hpp"

namespace tw::test {
namespace {

using json::Value;

// Commands go out by name with JSON arguments through command_dispatcher(), and the tests compare
// the JSON or error text that comes back, while scalar() and exec() look at the server directly.
// SetUp builds an App with its managers, connects under the id "pg" and creates shop.items;
// commands then name that connection by its id, except cancel_query, which names a run by its
// execId. Tests use ok() where the command has to succeed and call() where the answer itself,
// often a refusal, is examined. TearDown disconnects before the base class takes the database
// fixture down.
class PostgresCommandsTest : public PostgresTest {
 protected:
  void SetUp() override {
    PostgresTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so without this
    // check the code below would go on without a usable database.
    if (IsSkipped() || HasFatalFailure()) return;
    settings_ = std::make_shared<SettingsManager>(*shell_, root_ / "bin" / "tarnwick");
    app_.manage(settings_);
    app_.manage(std::make_shared<DbManager>());
    // The secret store comes from settings_, so the SettingsManager has to exist before this line.
    app_.manage(std::make_shared<ConfigManager>(settings_->secret_store()));
    // The round trip through text gives a separate Value, so adding the id leaves the fixture's
    // own configuration as it was.
    Value cfg = json::parse(json::write_compact(db_->config()));
    cfg["id"] = "pg";
    Answer a = call("connect", {{"config", cfg}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(json::parse(a.text)["serverVersion"], "Unknown");
    // The table lies in shop, which is not on the default search path, so an unqualified "items"
    // resolves only when a command's schema argument takes effect.
    exec("CREATE SCHEMA shop; CREATE TABLE shop.items (id serial PRIMARY KEY, name text, price numeric(10,2))");
  }

  void TearDown() override {
    // GoogleTest runs TearDown even after a skipped or failed SetUp; settings_ is still null if
    // SetUp returned early, and then there is nothing to disconnect.
    if (settings_) call("disconnect", {{"id", "pg"}});
    PostgresTest::TearDown();
  }

  Answer call(const std::string& cmd, Value args) { return command_dispatcher().call(app_, cmd, std::move(args)); }

  // A refused command is recorded as a failure but does not end the test: the caller gets a
  // default Value, because the error text is not parsed as JSON.
  Value ok(const std::string& cmd, Value args) {
    Answer a = call(cmd, std::move(args));
    EXPECT_TRUE(a.ok) << cmd << ": " << a.text;
    return a.ok ? json::parse(a.text) : Value();
  }

  // The order of these members matters. xdg_ reads root_'s path, both environment variables are
  // set before the shell and the App are built, and app_ takes shell_. Destruction runs the other
  // way round, so the App goes before the directory.
  TempDir root_;
  ScopedEnv backend_{"TARNWICK_SECRET_BACKEND", "file"};
  ScopedEnv xdg_{"XDG_CONFIG_HOME", root_.path().string()};
  std::shared_ptr<HeadlessShell> shell_ = std::make_shared<HeadlessShell>();
  App app_{shell_};
  std::shared_ptr<SettingsManager> settings_;
};

TEST_F(PostgresCommandsTest, EditorRunAndGridEditInASchema) {
  // The row leaves id out, so the serial supplies 1, the key that the later steps rely on.
  Value ins =
      ok("insert_row",
         {{"id", "pg"}, {"tableName", "items"}, {"schema", "shop"}, {"data", {{"name", "pear"}, {"price", 1.5}}}});
  EXPECT_EQ(ins["affectedRows"], 1);
  Value r = ok("execute_query",
               {{"id", "pg"}, {"query", "SELECT * FROM items"}, {"schema", "shop"}, {"database", db_->name()}});
  // The numeric comes back as a string at the column's scale: 1.5 stored in numeric(10,2) reads
  // "1.50", while the integer id stays a number.
  EXPECT_EQ(r["rows"], json::parse(R"([{"id":1,"name":"pear","price":"1.50"}])"));
  EXPECT_EQ(r["primaryKeys"], json::parse(R"(["id"])"));
  EXPECT_EQ(r["tableName"], "items");
  Value upd = ok("update_row", {{"id", "pg"},
                                {"tableName", "items"},
                                {"schema", "shop"},
                                {"pks", {{"id", 1}}},
                                {"column", "name"},
                                {"value", "apple"}});
  EXPECT_EQ(upd["affectedRows"], 1);
  EXPECT_EQ(scalar("SELECT name FROM shop.items"), "apple");

  Answer bad = call("execute_query", {{"id", "pg"}, {"query", "SELECT * FROM nowhere"}});
  ASSERT_FALSE(bad.ok);
  // "SELECT * FROM " takes 14 characters, so the unknown name starts at column 15.
  EXPECT_EQ(bad.text, "error returned from database: relation \"nowhere\" does not exist (line 1, column 15)");
}

TEST_F(PostgresCommandsTest, TableEditorCreatesPreviewsAndAlters) {
  Value def = json::parse(R"({"name":"notes","schema":"shop","columns":[
      {"name":"id","dataType":"integer","isNullable":false,"isPrimaryKey":true,"isAutoIncrement":true},
      {"name":"body","dataType":"varchar","length":"200","isNullable":true,"isPrimaryKey":false,"isAutoIncrement":false}]})");
  Value preview = ok("generate_table_sql", {{"id", "pg"}, {"newDefinition", def}});
  // An integer with auto-increment is written as SERIAL, the length goes in brackets after the
  // type, and a nullable column gets no NULL clause.
  EXPECT_EQ(preview,
            "CREATE TABLE \"shop\".\"notes\" (\"id\" SERIAL NOT NULL, \"body\" varchar(200), PRIMARY KEY (\"id\"))");
  ok("create_table", {{"id", "pg"}, {"definition", def}});
  Value loaded = ok("get_table_definition", {{"id", "pg"}, {"tableName", "notes"}, {"schema", "shop"}});
  EXPECT_EQ(loaded["columns"][1]["dataType"], "character varying");
  EXPECT_EQ(loaded["columns"][1]["length"], "200");
  Value changed = loaded;
  // originalName ties a column to the one in the table, so both definitions need it before the
  // rename.
  for (auto& c : changed["columns"]) c["originalName"] = c["name"];
  // Copied after originalName is filled in and before the rename, so the two definitions differ in
  // one name only: body against text_body.
  loaded = changed;
  changed["columns"][1]["name"] = "text_body";
  ok("alter_table", {{"id", "pg"}, {"oldDefinition", loaded}, {"newDefinition", changed}});
  EXPECT_EQ(scalar("SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM information_schema.columns "
                   "WHERE table_schema = 'shop' AND table_name = 'notes'"),
            "id,text_body");
}

TEST_F(PostgresCommandsTest, RoutineAndViewEditorsReadAndSave) {
  ok("save_view", {{"id", "pg"},
                   {"definition",
                    {{"name", "cheap"},
                     {"schema", "shop"},
                     {"definition", "CREATE VIEW cheap AS SELECT id FROM items WHERE price < 5"}}}});
  Value view = ok("get_view_definition", {{"id", "pg"}, {"name", "cheap"}, {"schema", "shop"}});
  // rfind with position 0 can match only at the start, so this tests a prefix. The OR REPLACE in
  // it is what lets the next save run while the view exists.
  EXPECT_EQ(view["definition"].get<std::string>().rfind("CREATE OR REPLACE VIEW \"shop\".\"cheap\" AS\n", 0), 0u);
  ok("save_view", {{"id", "pg"}, {"definition", view}});
  // Neither bump nor items is qualified in the text; both have to resolve in shop, as the check on
  // "shop.bump()" below confirms for the procedure.
  ok("save_routine",
     {{"id", "pg"},
      {"definition",
       {{"name", "bump"},
        {"routineType", "PROCEDURE"},
        {"schema", "shop"},
        {"definition", "CREATE PROCEDURE bump() LANGUAGE sql AS $$ UPDATE items SET price = price + 1 $$"}}}});
  Value routine =
      ok("get_routine_definition", {{"id", "pg"}, {"name", "bump"}, {"routineType", "PROCEDURE"}, {"schema", "shop"}});
  EXPECT_NE(routine["definition"].get<std::string>().find("PROCEDURE shop.bump()"), std::string::npos);
  Answer bad = call(
      "save_routine",
      {{"id", "pg"},
       {"definition", {{"name", "x"}, {"routineType", "FUNCTION"}, {"definition", "CREATE FUNCTION x( RETURNS"}}}});
  ASSERT_FALSE(bad.ok);
  EXPECT_EQ(bad.text.rfind("Failed to save routine: ", 0), 0u) << bad.text;
}

// The statements the table list's actions send.
TEST_F(PostgresCommandsTest, TableListEmptiesTruncatesAndDrops) {
  exec("INSERT INTO shop.items (name) VALUES ('a'), ('b')");
  // The list names a table with its schema, and with the catalog (the
  // connection's database) when it has one.
  const std::string with_catalog = "\"" + db_->name() + "\".\"shop\".\"items\"";
  // PostgreSQL accepts a three-part name only when the first part is the current database, which
  // db_->name() is here.
  for (const std::string& sql :
       {std::string("DELETE FROM \"shop\".\"items\""), std::string("TRUNCATE TABLE \"shop\".\"items\""),
        "DELETE FROM " + with_catalog, "TRUNCATE TABLE " + with_catalog}) {
    // Each pass needs a row to remove, or a statement that did nothing would pass too. The first
    // pass starts with three rows, the later ones with one.
    exec("INSERT INTO shop.items (name) VALUES ('c')");
    ok("execute_query", {{"id", "pg"}, {"query", sql}, {"schema", "shop"}});
    EXPECT_EQ(scalar("SELECT count(*) FROM shop.items"), "0") << sql;
  }
  ok("execute_query", {{"id", "pg"}, {"query", "DROP TABLE \"shop\".\"items\""}});
  Value list = ok("get_table_list", {{"id", "pg"}, {"schema", "shop"}});
  EXPECT_EQ(list["rows"], json::parse("[]"));
}

TEST_F(PostgresCommandsTest, CancelQueryStopsPgSleepOnTheServer) {
  // The query blocks its caller, so it runs on a thread of its own. If an assertion ends the test
  // early, the future's destructor still waits for that thread.
  auto run = std::async(std::launch::async, [&] {
    return call("execute_query", {{"id", "pg"}, {"query", "SELECT pg_sleep(60)"}, {"execId", "run-1"}});
  });
  // The exact match on the query text keeps this probe from counting itself.
  const std::string sleeping =
      "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND query = 'SELECT pg_sleep(60)' "
      "AND state = 'active'";
  bool cancelled = false;
  // Cancelling waits until the server shows the query active. With 10 ms between looks this gives
  // up after roughly ten seconds; a cancel that was not accepted is tried again on the next pass.
  for (int i = 0; i < 1000 && !cancelled; ++i) {
    if (scalar(sleeping) == "1") {
      Answer c = call("cancel_query", {{"execId", "run-1"}});
      cancelled = c.ok && c.text == "true";
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_TRUE(cancelled);
  Answer a = run.get();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Query cancelled by user");
  // The command can answer before the server process has stopped, so the probe is repeated for
  // about five seconds before the final check.
  for (int i = 0; i < 500 && scalar(sleeping) != "0"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(scalar(sleeping), "0");
  // The same connection id has to work after a cancel.
  EXPECT_TRUE(ok("execute_query", {{"id", "pg"}, {"query", "SELECT 1 AS one"}})["rows"] ==
              json::parse(R"([{"one":1}])"));
}

}  // namespace
}  // namespace tw::test
