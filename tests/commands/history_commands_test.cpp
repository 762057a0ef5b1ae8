// The history, session, snapshot and script commands through a dispatcher
// and through tarnwick-invoke: argument handling, the session file, the
// window rule of the session and the history window.
#include "commands/history_commands.hpp"

#include <gtest/gtest.h>

#include "history/history_manager.hpp"
#include "models/history.hpp"
#include "models/session.hpp"
#include "scripts/script_manager.hpp"
#include "settings/settings_manager.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using tw::json::Value;
using tw::test::read_text_file;
using tw::test::ScopedEnv;
using tw::test::TempDir;
using tw::test::write_text_file;

namespace {

// Stands in for a desktop shell: it records each window asked for and refuses a label that is
// already recorded. Nothing is ever removed from the list, so a window counts as open until the
// fixture is gone.
class WindowShell : public tw::HeadlessShell {
 public:
  // An empty optional means the window was opened; a text is the reason it was not. The
  // open_history command passes that text on as its error.
  std::optional<std::string> open_window(const tw::WindowOptions& o) override {
    for (const auto& w : opened) {
      if (w.label == o.label) return "a window with label `" + o.label + "` already exists";
    }
    opened.push_back(o);
    return std::nullopt;
  }
  std::vector<tw::WindowOptions> opened;
};

// A complete history entry as a caller would send it. It carries database and schema, which the
// stored record does not return, and leaves out errorMessage, which comes back as null.
Value entry_value(const std::string& id) {
  return Value{{"id", id},
               {"query", "SELECT 1"},
               {"timestamp", "2025-03-01T10:00:00.000Z"},
               {"connectionId", "c"},
               {"durationMs", 5},
               {"status", "success"},
               {"affectedRows", 1},
               {"scriptId", "t1"},
               {"database", "d"},
               {"schema", nullptr}};
}

// A tab as a caller would send it, with a pagination object that must not reach the session file.
// Tests erase single fields from it to get an incomplete tab.
Value tab_value(const std::string& id) {
  return Value{{"id", id},
               {"title", "Query " + id},
               {"tabType", "sql_query"},
               {"connectionId", "c"},
               {"content", "SELECT 1"},
               {"database", "shop"},
               {"schema", "public"},
               {"pagination", Value{{"page", 2}}}};
}

// Gives each test its own data folder and an app with the settings, history and script managers
// behind a dispatcher. Members are built in the order written, so root must stay above xdg, which
// takes its path, and shell above app.
struct HistoryCommands : ::testing::Test {
  TempDir root;
  ScopedEnv backend{"TARNWICK_SECRET_BACKEND", "file"};
  ScopedEnv xdg{"XDG_CONFIG_HOME", root.path().string()};
  std::shared_ptr<WindowShell> shell = std::make_shared<WindowShell>();
  tw::App app{shell};
  tw::Dispatcher d;
  std::shared_ptr<tw::SettingsManager> settings;
  fs::path data;

  // The environment variables are already set when SetUp runs, so the settings manager resolves
  // its folders below the temporary root. The data folder is asked of the manager instead of being
  // put together by hand.
  void SetUp() override {
    settings = std::make_shared<tw::SettingsManager>(*shell, std::nullopt);
    app.manage(settings);
    app.manage(std::make_shared<tw::HistoryManager>());
    app.manage(std::make_shared<tw::ScriptManager>());
    tw::register_history_commands(d);
    data = settings->get_data_dir();
  }
  // The window defaults to "main" because save_session refuses any other caller; a test of that
  // rule passes another label.
  tw::Answer call(const std::string& cmd, Value args = Value::object(), std::string window = "main") {
    return d.call(app, cmd, std::move(args), std::move(window));
  }
  fs::path session_file() const { return data / "sessions" / "auto-session.json"; }
};

}  // namespace

TEST_F(HistoryCommands, AllFourteenCommandsAreRegistered) {
  for (const char* name : {"add_query_history", "get_query_history", "get_query_history_for_tab", "clear_query_history",
                           "save_session", "load_session", "save_snapshot", "get_snapshots", "read_snapshot",
                           "get_all_snapshots_summary", "save_script", "read_script", "list_scripts", "open_history"}) {
    EXPECT_TRUE(d.has(name)) << name;
  }
}

TEST_F(HistoryCommands, HistoryEntryArgumentIsReadByTheRecordRules) {
  ASSERT_TRUE(call("add_query_history", Value{{"entry", entry_value("a")}}).ok);
  auto got = call("get_query_history");
  ASSERT_TRUE(got.ok) << got.text;
  EXPECT_EQ(got.text,
            R"([{"id":"a","query":"SELECT 1","timestamp":"2025-03-01T10:00:00.000Z","connectionId":"c","durationMs":5,)"
            R"("status":"success","affectedRows":1,"scriptId":"t1","errorMessage":null}])");
  // The tab filter compares the tabId argument with the scriptId of the entry, which entry_value
  // sets to "t1". The single entry therefore matches and both commands answer the same text.
  EXPECT_EQ(call("get_query_history_for_tab", Value{{"tabId", "t1"}}).text, got.text);

  struct Case {
    const char* name;
    Value entry;
    std::string error;
  };
  Value negative = entry_value("b");
  negative["durationMs"] = -1;
  Value fraction = entry_value("b");
  fraction["affectedRows"] = 2.5;
  // The expected texts stop after "expected ", and the check below is a prefix test, so the
  // wording of the wanted number type is not fixed here. The dispatcher's part of the message
  // names both argument and command.
  const std::vector<Case> cases = {
      {"empty object", Value::object(), "missing field `id`"},
      {"negative duration", negative, "invalid value: integer `-1`, expected "},
      {"fraction", fraction, "invalid type: floating point `2.5`, expected "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = call("add_query_history", Value{{"entry", c.entry}});
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.text.starts_with("invalid args `entry` for command `add_query_history`: " + c.error)) << a.text;
  }
  ASSERT_TRUE(call("clear_query_history").ok);
  // A cleared history answers an empty list, not null, so a caller can always read the answer as
  // an array.
  EXPECT_EQ(call("get_query_history").text, "[]");
}

// The limit is saved after the history manager was created, so it takes effect only if the
// settings are looked up when an entry is added.
TEST_F(HistoryCommands, HistoryRetentionFollowsTheSettingsFileOfEachCall) {
  tw::AppSettings s = settings->get_settings();
  s.enableHistoryRetentionTotal = true;
  s.historyMaxTotal = 2;
  // The saving call returns something that tests false on success, hence the inverted assertion.
  ASSERT_FALSE(settings->save_settings(s));
  for (const char* id : {"1", "2", "3"}) ASSERT_TRUE(call("add_query_history", Value{{"entry", entry_value(id)}}).ok);
  auto list = tw::json::read_text<std::vector<tw::QueryHistoryEntry>>(call("get_query_history").text);
  ASSERT_EQ(list.size(), 2u);
  // With a limit of 2, adding "1", "2" and "3" drops "1" and leaves "2", "3". The list runs from
  // oldest to newest, and the oldest entry is the one that goes.
  EXPECT_EQ(list[0].id, "2");
}

TEST_F(HistoryCommands, SessionRoundTripKeepsDatabaseSchemaAndDropsPagination) {
  // With no session file, loading is a success that answers null, not an error. The same call
  // creates the sessions folder.
  EXPECT_EQ(call("load_session").text, "null");
  EXPECT_TRUE(fs::is_directory(data / "sessions"));
  Value no_connection = tab_value("t2");
  // A tab may lack its connection. The save must accept it, and loading turns the gap into an
  // empty string.
  no_connection.erase("connectionId");
  Value state{{"tabs", Value::array({tab_value("t1"), no_connection})}, {"activeTabId", "t1"}};
  auto a = call("save_session", Value{{"state", state}});
  ASSERT_TRUE(a.ok) << a.text;
  const std::string text = read_text_file(session_file());
  EXPECT_TRUE(text.starts_with("{\n  \"tabs\": [\n    {\n      \"id\": \"t1\",\n")) << text;
  EXPECT_EQ(text.find("pagination"), std::string::npos);
  // The fragment fixes the order of the last three fields and, by the line break without a comma
  // after "public", that schema closes the tab. A field never given, such as cursorPosition, is
  // written as null.
  EXPECT_NE(text.find("\"cursorPosition\": null,\n      \"database\": \"shop\",\n      \"schema\": \"public\"\n"),
            std::string::npos)
      << text;

  auto loaded = call("load_session");
  ASSERT_TRUE(loaded.ok) << loaded.text;
  auto s = tw::json::read_text<tw::SessionState>(loaded.text);
  ASSERT_EQ(s.tabs.size(), 2u);
  EXPECT_EQ(s.tabs[0].database, "shop");
  EXPECT_EQ(s.tabs[0].schema, "public");
  EXPECT_EQ(s.tabs[1].connectionId, "");  // restored as detached, not a failed save
  EXPECT_EQ(s.activeTabId, "t1");
}

// The first save from the main window gives the file a known content. The second comes from the
// "history" window with another tab, and comparing the whole file shows that the refusal came
// before any write.
TEST_F(HistoryCommands, OnlyTheMainWindowSavesTheSession) {
  Value state{{"tabs", Value::array({tab_value("t1")})}};
  ASSERT_TRUE(call("save_session", Value{{"state", state}}).ok);
  const std::string before = read_text_file(session_file());
  Value other{{"tabs", Value::array({tab_value("rerun")})}};
  auto a = call("save_session", Value{{"state", other}}, "history");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Only the main window saves the session");
  EXPECT_EQ(read_text_file(session_file()), before);
}

// An argument that cannot be read must fail before the session file is touched, so a bad call
// never costs the user the last good session. The valid save at the start provides the content to
// compare with.
TEST_F(HistoryCommands, BadSessionArgumentFailsAndLeavesTheFile) {
  ASSERT_TRUE(call("save_session", Value{{"state", Value{{"tabs", Value::array()}}}}).ok);
  const std::string before = read_text_file(session_file());
  struct Case {
    const char* name;
    Value args;
    std::string error;
  };
  Value no_title = tab_value("t");
  no_title.erase("title");
  // The last row passes the state as an array, which the reader takes as the fields in order. It
  // holds one element, the empty tab list, where the struct needs two, so the error speaks of the
  // length and not of a field.
  const std::vector<Case> cases = {
      {"no state", Value::object(), "invalid args `state` for command `save_session`: "},
      {"missing tabs", Value{{"state", Value::object()}},
       "invalid args `state` for command `save_session`: missing field `tabs`"},
      {"tab without title", Value{{"state", Value{{"tabs", Value::array({no_title})}}}},
       "invalid args `state` for command `save_session`: missing field `title`"},
      {"short array", Value{{"state", Value::array({Value::array()})}},
       "invalid args `state` for command `save_session`: invalid length 1, expected struct SessionState with 2 "
       "elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = call("save_session", c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.text.starts_with(c.error)) << a.text;
    EXPECT_EQ(read_text_file(session_file()), before);
  }
}

// A session file that cannot be read is moved aside, never overwritten or deleted. Loading then
// fails and names the kept file, while saving goes on and writes a fresh one; both must leave
// exactly one copy with the old bytes.
TEST_F(HistoryCommands, DamagedSessionFileIsKeptAsideByLoadAndBySave) {
  fs::create_directories(data / "sessions");
  // The texts fail at different stages: no content, JSON cut short, an object without the required
  // tabs, a null in place of the object, and a byte that is not valid UTF-8 inside a string.
  const std::vector<std::string> damaged = {"", "{\"tabs\": [", "{}", "null", "{\"tabs\":[],\"activeTabId\":\"\xff\"}"};
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    for (const bool by_load : {true, false}) {
      // The folder is emptied before each run, so a copy kept by the previous text or mode is not
      // counted in this one.
      for (const auto& e : fs::directory_iterator(data / "sessions")) fs::remove(e.path());
      write_text_file(session_file(), text);
      if (by_load) {
        auto a = call("load_session");
        EXPECT_FALSE(a.ok);
        EXPECT_NE(a.text.find("the damaged file was kept as auto-session.json.damaged-"), std::string::npos) << a.text;
        EXPECT_FALSE(fs::exists(session_file()));
      } else {
        ASSERT_TRUE(call("save_session", Value{{"state", Value{{"tabs", Value::array()}}}}).ok);
        EXPECT_EQ(read_text_file(session_file()), "{\n  \"tabs\": [],\n  \"activeTabId\": null\n}");
      }
      // Kept files are found by prefix because the end of their name is not fixed. Comparing their
      // content with the damaged text shows that the file was not rewritten on the way.
      int kept = 0;
      for (const auto& e : fs::directory_iterator(data / "sessions")) {
        if (e.path().filename().string().starts_with("auto-session.json.damaged-")) {
          ++kept;
          EXPECT_EQ(read_text_file(e.path()), text);
        }
      }
      EXPECT_EQ(kept, 1);
    }
  }
}

TEST_F(HistoryCommands, OpenHistoryOpensOneWindow) {
  ASSERT_TRUE(call("open_history").ok);
  ASSERT_EQ(shell->opened.size(), 1u);
  const auto& w = shell->opened[0];
  EXPECT_EQ(w.label, "history");
  EXPECT_EQ(w.url, "/history?window=true");
  EXPECT_EQ(w.title, "Query History & Sessions");
  EXPECT_EQ(w.width, 1100);
  EXPECT_EQ(w.height, 750);
  // The label is fixed, so a second call collides with the first window. The error is the shell's
  // own text, with nothing added by the command.
  auto again = call("open_history");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.text, "a window with label `history` already exists");
}

// The rows cover two kinds of refusal: numbers of the wrong type, caught while the arguments are
// read, and ids, names or paths that would leave their folder, caught by the managers. Only the
// start of each error is compared.
TEST_F(HistoryCommands, SnapshotAndScriptArgumentsAreChecked) {
  struct Case {
    const char* cmd;
    Value args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"save_snapshot", Value{{"tabId", "t"}, {"connectionId", "c"}, {"content", "x"}, {"limit", -1}},
       "invalid args `limit` for command `save_snapshot`: invalid value: integer `-1`"},
      {"save_snapshot", Value{{"tabId", "t"}, {"connectionId", "c"}, {"content", "x"}, {"limitDays", 1.5}},
       "invalid args `limitDays` for command `save_snapshot`: invalid type: floating point `1.5`"},
      {"save_snapshot", Value{{"tabId", ".."}, {"connectionId", "c"}, {"content", "x"}}, "Refused: tabId may not be"},
      {"get_snapshots", Value{{"tabId", "t"}, {"connectionId", "../x"}}, "Refused: connectionId may not hold"},
      {"read_snapshot", Value{{"path", "/etc/passwd"}}, "Refused: the path lies outside the snapshots folder"},
      {"save_script", Value{{"connectionId", "c"}, {"name", "../evil"}, {"content", "x"}},
       "The script name may not hold a path separator"},
      {"read_script", Value{{"connectionId", "c"}, {"name", "/etc/passwd"}}, "Refused: the path lies outside"},
      {"list_scripts", Value{{"connectionId", ""}}, "Refused: connectionId is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    auto a = call(c.cmd, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.text.starts_with(c.error)) << a.text;
  }
  EXPECT_FALSE(fs::exists(data / "snapshots" / "x"));
  EXPECT_FALSE(fs::exists(data / "evil.sql"));
}

TEST_F(HistoryCommands, SnapshotAndScriptRoundTripThroughCommands) {
  // The same four values identify the snapshot folder when saving and when listing. The save call
  // adds content and limit to a copy, so the listing call gets the bare target.
  Value target{{"tabId", "t1"}, {"connectionId", "c"}, {"database", "shop"}, {"schema", nullptr}};
  Value save = target;
  save["content"] = "SELECT 42";
  save["limit"] = 20;
  ASSERT_TRUE(call("save_snapshot", save).ok);
  auto list = call("get_snapshots", target);
  ASSERT_TRUE(list.ok) << list.text;
  auto infos = tw::json::parse(list.text);
  ASSERT_EQ(infos.size(), 1u);
  // The path comes from the listing, which is how a caller gets one that lies inside the snapshots
  // folder. The answer is JSON, so the text comes back in quotes.
  auto text = call("read_snapshot", Value{{"path", infos[0]["path"]}});
  EXPECT_EQ(text.text, "\"SELECT 42\"");
  auto summary = tw::json::parse(call("get_all_snapshots_summary").text);
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0]["database"], "shop");
  EXPECT_EQ(summary[0]["snapshotCount"], 1);

  auto saved = call("save_script", Value{{"connectionId", "c"}, {"name", "report"}, {"content", "SELECT 7"}});
  ASSERT_TRUE(saved.ok) << saved.text;
  auto info = tw::json::parse(saved.text);
  EXPECT_EQ(info["name"], "report.sql");
  // Saving "report" appended the extension, and read_script takes the full path from that answer
  // as its name. An absolute path is accepted here because it lies inside the script folder.
  EXPECT_EQ(call("read_script", Value{{"connectionId", "c"}, {"name", info["path"]}}).text, "\"SELECT 7\"");
  auto again = call("save_script", Value{{"connectionId", "c"}, {"name", "report"}, {"content", "other"}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.text, "Script already exists");
  // The same save succeeds once overwrite is true. The listing afterwards still holds one script
  // with the first path, so the file was replaced in place and not stored under a second name.
  ASSERT_TRUE(
      call("save_script", Value{{"connectionId", "c"}, {"name", "report"}, {"content", "other"}, {"overwrite", true}})
          .ok);
  auto listed = tw::json::parse(call("list_scripts", Value{{"connectionId", "c"}}).text);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["path"], info["path"]);
}

// Each step is a process of its own, so nothing is shared in memory and the list can only come
// from the file. HOME and the XDG folders point below one temporary root, which all the processes
// share.
TEST(HistoryInvoke, SeparateProcessesShareOneHistoryFile) {
  TempDir root;
  const std::vector<std::pair<std::string, std::string>> env = {{"HOME", root.path().string()},
                                                                {"XDG_CONFIG_HOME", (root.path() / "config").string()},
                                                                {"XDG_DATA_HOME", (root.path() / "data").string()},
                                                                {"TARNWICK_SECRET_BACKEND", "file"}};
  for (const char* id : {"a", "b"}) {
    auto r = tw::test::run_process(
        {TARNWICK_INVOKE_PATH, "add_query_history", Value{{"entry", entry_value(id)}}.dump()}, "", env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "null\n");
  }
  auto r = tw::test::run_process({TARNWICK_INVOKE_PATH, "get_query_history", "{}"}, "", env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The program ends its answer with a line break, as the exact comparison with "null\n" shows;
  // the last character is cut off to leave the JSON alone.
  auto list = tw::json::read_text<std::vector<tw::QueryHistoryEntry>>(r.out.substr(0, r.out.size() - 1));
  ASSERT_EQ(list.size(), 2u);
  // Finding "b" second, after "a", shows that the second process added to the file the first one
  // wrote and did not start a new one.
  EXPECT_EQ(list[1].id, "b");
}
