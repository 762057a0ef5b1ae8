// The connection commands through the dispatcher, with an App holding the
// managers as the setup step registers them.
#include "commands/connection_commands.hpp"

#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "db/db_manager.hpp"
#include "db/sqlite/sqlite_driver.hpp"
#include "persistence/config_manager.hpp"
#include "settings/settings_manager.hpp"
#include "support/test_support.hpp"
#include "util/run_in_children.hpp"

namespace tw {
namespace {

using test::read_text_file;
using test::ScopedEnv;
using test::TempDir;

// Runs the commands on a real SQLite file and real managers in a temporary folder. All members are
// built before the constructor body, so the environment overrides are in force when
// `install_managers` creates the settings manager.
class ConnectionCommandsTest : public ::testing::Test {
 protected:
  ConnectionCommandsTest() {
    register_connection_commands(dispatcher);
    install_managers(app);
    sqlite3* db = nullptr;
    sqlite3_open((root / "app.db").c_str(), &db);
    // One table, so every table listing of this file is expected to count 1.
    sqlite3_exec(db, "CREATE TABLE t (a); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }

  // The managers as the setup step registers them at each start.
  void install_managers(App& into) {
    // The settings manager comes first because the config manager is built on its secret store;
    // both must share one store to read the same passwords.
    auto settings = std::make_shared<SettingsManager>(into.shell(), root / "bin" / "tarnwick");
    into.manage(settings);
    into.manage(std::make_shared<DbManager>());
    into.manage(std::make_shared<ConfigManager>(settings->secret_store()));
  }

  // Goes through the real serializer, so the arguments have the field names and forms the commands
  // parse. Tests then change single fields in the JSON.
  json::Value sqlite_config(std::string id, std::string path) {
    ConnectionConfig c;
    c.id = std::move(id);
    c.name = "local";
    c.dbType = DbType::Sqlite;
    c.host = std::move(path);
    return json::parse(json::write_compact(c));
  }

  Answer call(const std::string& command, json::Value args) { return dispatcher.call(app, command, std::move(args)); }

  // Dereferences without a check, so `install_managers` must have run on `app`.
  DbManager& db() { return *app.try_state<DbManager>(); }

  // The order of these members matters: `xdg` takes its path from `root`, and destruction runs
  // backwards, so the app goes before the environment is restored and the folder is removed.
  TempDir root;
  ScopedEnv backend{"TARNWICK_SECRET_BACKEND", "file"};
  ScopedEnv xdg{"XDG_CONFIG_HOME", (root / "xdg").string()};
  App app{std::make_shared<HeadlessShell>()};
  Dispatcher dispatcher;
  CancelToken none;
};

TEST_F(ConnectionCommandsTest, ConnectOpensAndDisconnectCloses) {
  Answer a = call("connect", {{"config", sqlite_config("c1", (root / "app.db").string())}});
  ASSERT_TRUE(a.ok) << a.text;
  // What the opened driver can do comes with the answer: a file has no
  // routines.
  EXPECT_EQ(a.text, R"({"serverVersion":"Local","capabilities":{"createTable":true,"alterTable":true,)"
                    R"("routines":false,"views":true,"columnOrder":true}})");
  // This handle is kept past the disconnect to show that closing reaches holders of the driver
  // too, not just the manager's list.
  auto driver = db().driver("c1");
  EXPECT_EQ(driver->get_table_list({}, {}, none).rows.count, 1u);

  EXPECT_EQ(call("disconnect", {{"id", "c1"}}).text, "null");
  // Disconnecting twice, or with an id that was never connected, answers the same as a real
  // disconnect.
  EXPECT_EQ(call("disconnect", {{"id", "c1"}}).text, "null");
  EXPECT_EQ(call("disconnect", {{"id", "never"}}).text, "null");
  EXPECT_EQ(db().find("c1"), nullptr);
  EXPECT_THROW(driver->get_table_list({}, {}, none), DbError);  // the pool is closed
}

TEST_F(ConnectionCommandsTest, FailuresAnswerTheDriversText) {
  // SQLite creates a missing file by default. Here connecting must fail instead and leave no empty
  // database behind, which the check on the path confirms.
  Answer missing = call("connect", {{"config", sqlite_config("c1", (root / "absent.db").string())}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(root / "absent.db"));

  json::Value oracle = sqlite_config("o", "h");
  // The type is a valid argument, so the refusal is about the driver and differs from the argument
  // error further down.
  oracle["dbType"] = "oracle";
  Answer refused = call("connect", {{"config", oracle}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "Oracle support is not enabled in this build.");
  EXPECT_TRUE(db().connection_ids().empty());

  Answer bad_args = call("connect", json::Value::object());
  EXPECT_FALSE(bad_args.ok);
  // `rfind` with position 0 tests for a prefix; the rest of the text is left open.
  EXPECT_EQ(bad_args.text.rfind("invalid args `config` for command `connect`", 0), 0u) << bad_args.text;
}

TEST_F(ConnectionCommandsTest, TestConnectionNeverTouchesTheLiveOnes) {
  ASSERT_TRUE(call("connect", {{"config", sqlite_config("c1", (root / "app.db").string())}}).ok);
  auto live = db().driver("c1");
  // Uses the id of the live connection on purpose: a test that registered its driver would replace
  // or close the one in use.
  Answer t = call("test_connection", {{"config", sqlite_config("c1", (root / "app.db").string())}});
  EXPECT_EQ(t.text, R"({"serverVersion":"Local","capabilities":null})");
  // Compares the handles, so a new driver opened under the same id would fail here.
  EXPECT_EQ(db().driver("c1"), live);
  EXPECT_EQ(live->get_table_list({}, {}, none).rows.count, 1u);
  EXPECT_FALSE(call("test_connection", {{"config", sqlite_config("c2", (root / "absent.db").string())}}).ok);
  EXPECT_EQ(db().find("c2"), nullptr);
}

TEST_F(ConnectionCommandsTest, SavedConnectionsRoundTripWithAProtectedPassword) {
  EXPECT_EQ(call("get_connections", json::Value::object()).text, "[]");
  json::Value c = sqlite_config("s1", "/data/x.db");
  c["password"] = "hunter2";
  ASSERT_EQ(call("save_connection", {{"config", c}}).text, "null");
  ASSERT_EQ(call("save_connection", {{"config", sqlite_config("s2", "/data/y.db")}}).text, "null");

  Answer list = call("get_connections", json::Value::object());
  ASSERT_TRUE(list.ok) << list.text;
  json::Value got = json::parse(list.text);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["id"], "s1");
  EXPECT_EQ(got[0]["password"], "hunter2");
  EXPECT_EQ(got[1]["id"], "s2");

  auto data_dir = app.try_state<SettingsManager>()->get_data_dir();
  std::string file = read_text_file(data_dir / "connections.json");
  // The listing above gives the password back in clear, while the file must not contain it.
  EXPECT_EQ(file.find("hunter2"), std::string::npos);

  ASSERT_EQ(call("delete_connection", {{"id", "s1"}}).text, "null");
  EXPECT_EQ(json::parse(call("get_connections", json::Value::object()).text).size(), 1u);
}

// The key file is away at the next start: the window sees the marker, sends
// it back when saving, and connecting says the password cannot be read.
TEST_F(ConnectionCommandsTest, ALockedPasswordIsKeptAndNeverUsedUntilItsKeyIsBack) {
  json::Value saved = sqlite_config("s1", (root / "app.db").string());
  saved["password"] = "hunter2";
  ASSERT_EQ(call("save_connection", {{"config", saved}}).text, "null");
  const std::filesystem::path key = app.try_state<SettingsManager>()->secret_store()->key_file();
  const std::filesystem::path file = app.try_state<SettingsManager>()->get_data_dir() / "connections.json";
  // Taken while the key is still in place, for comparison with the file after the locked record
  // has been saved.
  const std::string stored = read_text_file(file);
  std::filesystem::rename(key, root / "key.away");

  // A second app with its own managers on the same folders acts as the next start, now without the
  // key file.
  App next{std::make_shared<HeadlessShell>()};
  install_managers(next);
  auto call_next = [&](const std::string& command, json::Value args) {
    return dispatcher.call(next, command, std::move(args));
  };
  json::Value listed = json::parse(call_next("get_connections", json::Value::object()).text);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["password"], std::string(kLockedSecret));

  json::Value renamed = listed[0];
  renamed["name"] = "renamed";
  ASSERT_EQ(call_next("save_connection", {{"config", renamed}}).text, "null");
  // Saving the marker must keep the stored secret as it was. If the marker were protected as a new
  // password, the real one would be lost.
  EXPECT_EQ(json::parse(read_text_file(file))[0]["password"], json::parse(stored)[0]["password"]);

  // A SQLite file needs no password, yet both commands refuse: the marker must never reach a
  // driver as if it were the password.
  for (const char* command : {"connect", "test_connection"}) {
    Answer a = call_next(command, {{"config", renamed}});
    EXPECT_FALSE(a.ok) << command;
    EXPECT_EQ(a.text, kLockedPasswordError) << command;
  }
  // No record is saved under this id, so there is nothing to look the password up from; the marker
  // is refused all the same.
  json::Value unsaved = sqlite_config("never-saved", (root / "app.db").string());
  unsaved["password"] = std::string(kLockedSecret);
  EXPECT_EQ(call_next("connect", {{"config", unsaved}}).text, kLockedPasswordError);
  EXPECT_TRUE(next.try_state<DbManager>()->connection_ids().empty());

  // The key returns: the same marker now connects with the saved password.
  std::filesystem::rename(root / "key.away", key);
  Answer a = call_next("connect", {{"config", renamed}});
  EXPECT_TRUE(a.ok) << a.text;
  EXPECT_EQ(json::parse(call_next("get_connections", json::Value::object()).text)[0]["password"], "hunter2");
}

// Several tarnwick-invoke runs save into one data folder at once: every save
// one of them acknowledged is in the file at the end.
TEST(ConnectionSavesAcrossProcesses, EveryAcknowledgedSaveOfParallelRunsIsKept) {
  TempDir home;
  const std::vector<std::pair<std::string, std::string>> env = {{"HOME", home.path().string()},
                                                                {"XDG_CONFIG_HOME", (home / "config").string()},
                                                                {"TARNWICK_SECRET_BACKEND", "file"}};
  // 6 runs of 25 saves make 150 records with distinct ids, so a missing one can only be a lost
  // write.
  constexpr int kRuns = 6, kSaves = 25;
  auto out_file = [&](int r) { return home / ("answers-" + std::to_string(r)); };
  // One forked process per run: each spawns its runner from a single thread,
  // so no run inherits the standard-input pipe of another and waits for ever.
  std::vector<int> statuses = test::run_in_children(kRuns, [&](int r) {
    std::string input;
    for (int i = 0; i < kSaves; ++i) {
      const std::string id = "r" + std::to_string(r) + "-" + std::to_string(i);
      // Odd saves carry a password and even ones null: in run 0, save 1 has "pw-r0-1" and save 2
      // has none. The check at the end repeats this rule.
      const std::string password = i % 2 ? "\"pw-" + id + "\"" : "null";
      // One request per line. Its `id` is the save's number, from which the answer is matched to
      // the record again.
      input += R"({"id":)" + std::to_string(i) + R"(,"cmd":"save_connection","args":{"config":{"id":")" + id +
               R"(","name":"n","dbType":"sqlite","host":"/x.db","port":0,"user":"","password":)" + password +
               R"(,"database":null,"sslMode":null,"serverVersion":null}}})" + "\n";
    }
    test::ProcessResult result = test::run_process({TARNWICK_INVOKE_PATH}, input, env);
    // The body runs in a child process and hands back only an exit code, so the answers reach the
    // parent through a file.
    test::write_text_file(out_file(r), result.out);
    return result.exit_code;
  });
  EXPECT_EQ(statuses, std::vector<int>(kRuns, 0));

  std::set<std::string> acknowledged;
  for (int r = 0; r < kRuns; ++r) {
    std::stringstream lines(read_text_file(out_file(r)));
    for (std::string line; std::getline(lines, line);) {
      json::Value answer = json::parse(line);
      // Only answers with "ok" count as acknowledged. Run number and answer id rebuild the
      // record's id, such as "r2-13".
      if (answer.contains("ok"))
        acknowledged.insert("r" + std::to_string(r) + "-" + std::to_string(answer["id"].get<int>()));
    }
  }
  // No save may be refused either; otherwise a run that failed every save would pass the loss
  // check below.
  EXPECT_EQ(acknowledged.size(), static_cast<std::size_t>(kRuns * kSaves));

  auto listed = test::run_process({TARNWICK_INVOKE_PATH, "get_connections", "{}"}, {}, env);
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  std::set<std::string> saved;
  for (const auto& c : json::read_text<std::vector<ConnectionConfig>>(listed.out)) {
    saved.insert(c.id);
    // For "r2-13" the part after the dash is 13, which is odd, so the password "pw-r2-13" is
    // expected.
    const bool odd = (std::stoi(c.id.substr(c.id.find('-') + 1)) % 2) == 1;
    EXPECT_EQ(c.password, odd ? std::optional<std::string>("pw-" + c.id) : std::nullopt) << c.id;
  }
  for (const auto& id : acknowledged) EXPECT_TRUE(saved.count(id)) << id << " was acknowledged but is lost";
}

TEST_F(ConnectionCommandsTest, ACorruptFileFailsEveryCommandAndStays) {
  auto data_dir = app.try_state<SettingsManager>()->get_data_dir();
  // JSON cut off in the middle, as a broken write could leave it.
  test::write_text_file(data_dir / "connections.json", "[{\"id\":");
  Answer list = call("get_connections", json::Value::object());
  EXPECT_FALSE(list.ok);
  EXPECT_NE(list.text.find(" at line 1 column "), std::string::npos) << list.text;
  // Saving and deleting give the same parse error as listing, so both read the file before they
  // write.
  EXPECT_EQ(call("save_connection", {{"config", sqlite_config("s", "p")}}).text, list.text);
  EXPECT_EQ(call("delete_connection", {{"id", "s"}}).text, list.text);
  // The damaged text stays byte for byte. Treating it as an empty list would have overwritten
  // whatever could still be recovered.
  EXPECT_EQ(read_text_file(data_dir / "connections.json"), "[{\"id\":");
}

}  // namespace
}  // namespace tw
