// The database commands on a MongoDB connection, through the application's
// own dispatcher, as the front end sends them: connect and test_connection,
// a collection opened, filtered and paged the way the table-data view does
// it, a field of a document edited with the `_id` the grid shows, a
// document inserted, the listings, the refusals, disconnect.
#include "app/app.hpp"
#include "db/db_manager.hpp"
#include "db/mongo/mongo_fixture.hpp"
#include "persistence/config_manager.hpp"
#include "settings/settings_manager.hpp"
#include "startup/setup.hpp"
#include "support/test_support.hpp"

namespace tw::test {
namespace {

using json::Value;

// Fixture that gives each test its own App with settings, connection and config managers, already
// connected under the id "mongo". Tests send commands through call() or query() and use admin(),
// from the base fixture, to prepare or inspect the server's data without going through those
// commands.
class MongoCommandsTest : public MongoTest {
 protected:
  void SetUp() override {
    MongoTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here, or the code below would go on to connect. Leaving early keeps settings_ null,
    // which TearDown relies on.
    if (IsSkipped() || HasFatalFailure()) return;
    settings_ = std::make_shared<SettingsManager>(*shell_, root_ / "bin" / "tarnwick");
    // The settings manager comes first because ConfigManager is built from its secret store.
    app_.manage(settings_);
    app_.manage(std::make_shared<DbManager>());
    app_.manage(std::make_shared<ConfigManager>(settings_->secret_store()));
    Answer a = call("connect", {{"config", config_json()}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(json::parse(a.text)["serverVersion"], "Unknown");
  }

  // Runs after a skipped or failed SetUp too, hence the null check. The answer is ignored because
  // a test may already have disconnected, as ListingsDefinitionsAndDisconnect does.
  void TearDown() override {
    if (settings_) call("disconnect", {{"id", "mongo"}});
    MongoTest::TearDown();
  }

  Value config_json() const {
    // Writing the config out and parsing it back gives an editable JSON object. The fixed id is
    // the one every later call names.
    Value cfg = json::parse(json::write_compact(config_));
    cfg["id"] = "mongo";
    return cfg;
  }

  Answer call(const std::string& cmd, Value args) { return command_dispatcher().call(app_, cmd, std::move(args)); }

  // A failed query is recorded without stopping the test, since a function that returns a value
  // cannot use ASSERT. The caller then gets a null Value.
  Value query(const std::string& text) {
    Answer a = call("execute_query", {{"id", "mongo"}, {"query", text}, {"database", db_}, {"execId", "q"}});
    EXPECT_TRUE(a.ok) << text << ": " << a.text;
    return a.ok ? json::parse(a.text) : Value();
  }

  // Declaration order matters here: xdg_ reads root_, and app_ takes shell_, so both must be built
  // earlier. Destruction runs in reverse, so app_ goes before the environment overrides and the
  // directory.
  TempDir root_;
  ScopedEnv backend_{"TARNWICK_SECRET_BACKEND", "file"};
  ScopedEnv xdg_{"XDG_CONFIG_HOME", root_.path().string()};
  std::shared_ptr<HeadlessShell> shell_ = std::make_shared<HeadlessShell>();
  App app_{shell_};
  std::shared_ptr<SettingsManager> settings_;
};

// Open the collection as a table-data tab does, filter it, edit a field of
// one document with the `_id` the grid shows, insert one; every write is
// checked on the server behind the driver's back.
TEST_F(MongoCommandsTest, OpenFilterEditAndInsertAsTheFrontEndDoes) {
  for (const char* name : {"ann", "bob", "cy"}) admin().insert("people", std::string(R"({"name": ")") + name + "\"}");
  const std::string table = "\"" + db_ + "\".\"people\"";

  Value page = query("SELECT * FROM " + table + " LIMIT 1000 OFFSET 0");
  ASSERT_EQ(page["rows"].size(), 3u);
  EXPECT_EQ(page["primaryKeys"], json::parse(R"(["_id"])"));
  EXPECT_EQ(page["tableName"], "people");
  EXPECT_EQ(page["columns"], json::parse(R"(["_id","name"])"));
  EXPECT_EQ(page["columnTypes"], json::parse(R"(["ObjectId","String"])"));
  EXPECT_EQ(query("SELECT COUNT(*) as total FROM " + table)["rows"], json::parse(R"([{"total":3}])"));

  // The driver's other query form: a collection name followed by a JSON filter.
  Value bob = query(R"(people {"name": "bob"})");
  ASSERT_EQ(bob["rows"].size(), 1u);
  // The whole {"$oid": ...} object is kept and sent back unchanged as the key; the bare 24-digit
  // text would be a string and match no ObjectId.
  Value id = bob["rows"][0]["_id"];
  ASSERT_TRUE(id.contains("$oid"));

  Answer upd = call("update_row", {{"id", "mongo"},
                                   {"tableName", "people"},
                                   {"pks", {{"_id", id}}},
                                   {"column", "name"},
                                   {"value", "robert"},
                                   {"catalog", db_},
                                   {"schema", nullptr}});
  ASSERT_TRUE(upd.ok) << upd.text;
  Value change = json::parse(upd.text);
  EXPECT_EQ(change["affectedRows"], 1);
  // The echoed statement spells out the key but shows "..." in place of the new value "robert",
  // whereas the insert's echo below carries its data in full.
  EXPECT_EQ(change["query"], "db.people.updateOne({\"_id\":{\"$oid\":\"" + id["$oid"].get<std::string>() +
                                 "\"}}, {\"$set\": {\"name\":...}})");

  Answer ins =
      call("insert_row",
           {{"id", "mongo"}, {"tableName", "people"}, {"data", {{"name", "dee"}, {"n", 7}}}, {"catalog", db_}});
  ASSERT_TRUE(ins.ok) << ins.text;
  EXPECT_EQ(json::parse(ins.text)["query"], R"(db.people.insertOne({"name":"dee","n":7}))");

  // The order is part of the check: the edited document keeps its second place, and the inserted
  // one comes last.
  Value all = query("people");
  std::vector<std::string> names;
  for (const auto& doc : all["rows"]) names.push_back(doc["name"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"ann", "robert", "cy", "dee"}));
  // (The peer stores every integer as a 32-bit one where it fits.)
  EXPECT_NE(admin().documents("people").back().find(R"("name" : "dee", "n" : { "$number)"), std::string::npos);
}

// Each case pairs a command with a fragment its error must contain, so the wording around that
// fragment may change.
TEST_F(MongoCommandsTest, BadInputAnswersAClearErrorAndWritesNothing) {
  admin().insert("people", R"({"name": "ann"})");
  const std::vector<std::string> before = admin().documents("people");
  struct Case {
    const char* command;
    Value args;
    const char* says;
  };
  // The three queries fail for different reasons: an unquoted key, text left over after a complete
  // object, and valid JSON that is an array. 18446744073709551615 is 2^64 - 1, above the largest
  // signed 64-bit integer, 9223372036854775807, and BSON has no unsigned 64-bit type.
  const Case cases[] = {
      {"execute_query", {{"query", "people {name: \"ann\"}"}}, "not valid JSON"},
      {"execute_query", {{"query", "people {\"name\": \"ann\"} limit 5"}}, "not valid JSON"},
      {"execute_query", {{"query", "people [1]"}}, "must be a JSON object"},
      {"insert_row", {{"tableName", "people"}, {"data", {{"n", 18446744073709551615ull}}}}, "unsigned integers"},
      {"update_row",
       {{"tableName", "people"}, {"pks", Value::object()}, {"column", "name"}, {"value", "x"}},
       "key values"},
      {"alter_table",
       {{"oldDefinition", {{"name", "people"}, {"columns", Value::array()}}},
        {"newDefinition", {{"name", "people"}, {"columns", Value::array()}}}},
       "not supported for MongoDB"},
      {"get_view_definition", {{"name", "v"}}, "MongoDB does not support SQL views"},
      {"save_routine",
       {{"definition", {{"name", "p"}, {"routineType", "procedure"}, {"definition", ""}}}},
       "MongoDB does not support stored routines"},
  };
  for (const auto& c : cases) {
    // The cases are const, so the id goes into a copy.
    Value args = c.args;
    args["id"] = "mongo";
    Answer a = call(c.command, args);
    EXPECT_FALSE(a.ok) << c.command << " " << c.args.dump();
    EXPECT_NE(a.text.find(c.says), std::string::npos) << c.command << ": " << a.text;
  }
  // Comparing the full document texts catches an added, removed or altered document, whichever
  // case caused it.
  EXPECT_EQ(admin().documents("people"), before);
}

TEST_F(MongoCommandsTest, ListingsDefinitionsAndDisconnect) {
  // This insert also creates the collection. It is the only one until create_table below, so index
  // 0 and the exact row list hold; "orders" must not be created earlier.
  admin().insert("people", R"({"a": 1})");
  Answer objs = call("get_objects", {{"id", "mongo"}});
  ASSERT_TRUE(objs.ok) << objs.text;
  EXPECT_EQ(json::parse(objs.text)[0]["name"], "people");
  EXPECT_EQ(json::parse(objs.text)[0]["objectType"], "collection");
  EXPECT_TRUE(json::parse(objs.text)[0]["columns"].is_null());

  Answer list = call("get_table_list", {{"id", "mongo"}, {"catalog", nullptr}, {"schema", nullptr}});
  ASSERT_TRUE(list.ok) << list.text;
  EXPECT_EQ(json::parse(list.text)["rows"], json::parse(R"([{"Name":"people"}])"));

  Answer def = call("get_table_definition", {{"id", "mongo"}, {"tableName", "people"}});
  ASSERT_TRUE(def.ok) << def.text;
  EXPECT_EQ(json::parse(def.text)["name"], "people");

  Answer sql = call("generate_table_sql",
                    {{"id", "mongo"}, {"newDefinition", {{"name", "orders"}, {"columns", Value::array()}}}});
  ASSERT_TRUE(sql.ok) << sql.text;
  // The answer is a JSON string, so it is parsed to remove the quoting before the comparison.
  EXPECT_EQ(json::parse(sql.text), "db.createCollection(\"orders\")");
  Answer made =
      call("create_table", {{"id", "mongo"}, {"definition", {{"name", "orders"}, {"columns", Value::array()}}}});
  ASSERT_TRUE(made.ok) << made.text;

  Answer ix = call("get_table_indexes", {{"id", "mongo"}, {"tableName", "people"}});
  ASSERT_TRUE(ix.ok) << ix.text;

  ASSERT_TRUE(call("disconnect", {{"id", "mongo"}}).ok);
  // The command that succeeded above now fails, which shows that the id no longer leads to a
  // connection.
  Answer gone = call("get_table_list", {{"id", "mongo"}});
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.text, "Not connected");
}

// An unreachable server fails the test at once: the dialog must not say
// "Connection successful!" for a server that is not there.
TEST_F(MongoCommandsTest, TestConnectionPingsTheServer) {
  Answer ok = call("test_connection", {{"config", config_json()}});
  ASSERT_TRUE(ok.ok) << ok.text;
  EXPECT_EQ(json::parse(ok.text)["serverVersion"], "Unknown");
  Value unreachable = config_json();
  unreachable["port"] = 1;
  Answer bad = call("test_connection", {{"config", unreachable}});
  EXPECT_FALSE(bad.ok) << bad.text;
  // This uses the same id, "mongo", as the live connection, so a connect that dropped the old
  // entry before reaching the new server would make the last check fail.
  Answer bad_connect = call("connect", {{"config", unreachable}});
  EXPECT_FALSE(bad_connect.ok) << bad_connect.text;
  // The failed connect left the live connection as it was.
  EXPECT_TRUE(call("get_table_list", {{"id", "mongo"}}).ok);
}

}  // namespace
}  // namespace tw::test
