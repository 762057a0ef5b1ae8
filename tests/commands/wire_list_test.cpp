// The list of every command's arguments and answer, as the handlers really
// read and write them, kept in frontend/tests/unit/wire/backend.json. The
// front end's unit tests compare that list with its own wire types, so a
// field added, removed or renamed on one side only fails one of the two
// checks: this one when the back end changed and the list was not written
// again, the front end's when its types differ from the list.
//
// The arguments are not restated here: each handler runs once with its reads
// traced (`Invocation::trace`), which lists every key it reads, whether it
// requires it and the key's type; the records' fields come from their JSON
// mappings. Only the answer's type is named here, per command, and checked
// against the handler's real answer where the traced run answers. Handlers
// read their arguments before they take a database manager (none is given
// here); a key read after that would be missing from the list, and the front
// end's check would report it as a field the back end lacks.
//
// To write the list again after a change of the back end:
//   TARNWICK_WRITE_WIRE_LIST=1 build/tarnwick_tests --gtest_filter='WireList*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "history/history_manager.hpp"
#include "json/shape.hpp"
#include "models/app_settings.hpp"
#include "models/connection.hpp"
#include "models/history.hpp"
#include "models/import_progress.hpp"
#include "models/indexes.hpp"
#include "models/query_result.hpp"
#include "models/routine.hpp"
#include "models/schema_object.hpp"
#include "models/script.hpp"
#include "models/session.hpp"
#include "models/snapshot.hpp"
#include "models/table.hpp"
#include "scripts/script_manager.hpp"
#include "settings/settings_manager.hpp"
#include "startup/setup.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using tw::json::Value;

namespace {

//! No answer at all: the handler answers the text "null".
struct Nothing {};

//! The declared answer of one command: its shape, and a check that an
//! answer text reads as that type.
struct AnswerType {
  Value (*shape)(Value& records);
  bool (*reads)(const std::string& text);
};

template <class T>
AnswerType answer() {
  if constexpr (std::is_same_v<T, Nothing>) {
    return {[](Value&) { return Value{{"kind", "null"}}; }, [](const std::string& text) { return text == "null"; }};
  } else {
    return {&tw::json::shape_of<T>, [](const std::string& text) {
              try {
                (void)tw::json::read_value<T>(tw::json::parse(text));
                return true;
              } catch (const std::exception&) {
                return false;
              }
            }};
  }
}

// What each command answers. A command registered without an entry here, or
// an entry without a command, fails the test.
const std::map<std::string, AnswerType>& answers() {
  using namespace tw;
  using Texts = std::vector<std::string>;
  static const std::map<std::string, AnswerType> table = {
      {"open_settings", answer<Nothing>()},
      {"get_app_settings", answer<AppSettings>()},
      {"update_app_settings", answer<Nothing>()},
      {"connect", answer<ConnectResult>()},
      {"test_connection", answer<ConnectResult>()},
      {"disconnect", answer<Nothing>()},
      {"get_connections", answer<std::vector<ConnectionConfig>>()},
      {"save_connection", answer<Nothing>()},
      {"delete_connection", answer<Nothing>()},
      {"execute_query", answer<QueryResult>()},
      {"cancel_query", answer<bool>()},
      {"get_objects", answer<std::vector<DbObject>>()},
      {"get_table_list", answer<QueryResult>()},
      {"get_routine_list", answer<QueryResult>()},
      {"get_table_definition", answer<TableDefinition>()},
      {"get_table_indexes", answer<TableIndexes>()},
      {"insert_row", answer<RowChangeResult>()},
      {"update_row", answer<RowChangeResult>()},
      {"create_table", answer<Nothing>()},
      {"alter_table", answer<Nothing>()},
      {"generate_table_sql", answer<std::string>()},
      {"get_routine_definition", answer<RoutineDefinition>()},
      {"save_routine", answer<Nothing>()},
      {"get_view_definition", answer<ViewDefinition>()},
      {"save_view", answer<Nothing>()},
      {"get_schema_cache", answer<std::optional<std::string>>()},
      {"refresh_schema_cache", answer<Nothing>()},
      {"clear_schema_cache", answer<Nothing>()},
      {"clear_all_schema_cache", answer<Nothing>()},
      {"open_import", answer<Nothing>()},
      {"open_export", answer<Nothing>()},
      {"open_export_multi", answer<Nothing>()},
      {"get_file_preview", answer<FilePreview>()},
      {"perform_import", answer<std::string>()},
      {"perform_multi_import", answer<std::string>()},
      {"perform_export", answer<Nothing>()},
      {"set_export_data", answer<std::string>()},
      {"get_stashed_export_info", answer<std::optional<Texts>>()},
      {"add_query_history", answer<Nothing>()},
      {"get_query_history", answer<std::vector<QueryHistoryEntry>>()},
      {"get_query_history_for_tab", answer<std::vector<QueryHistoryEntry>>()},
      {"clear_query_history", answer<Nothing>()},
      {"save_session", answer<Nothing>()},
      {"load_session", answer<std::optional<SessionState>>()},
      {"save_snapshot", answer<Nothing>()},
      {"get_snapshots", answer<std::vector<SnapshotInfo>>()},
      {"read_snapshot", answer<std::string>()},
      {"get_all_snapshots_summary", answer<std::vector<SnapshotSummary>>()},
      {"save_script", answer<ScriptInfo>()},
      {"read_script", answer<std::string>()},
      {"list_scripts", answer<std::vector<ScriptInfo>>()},
      {"open_history", answer<Nothing>()},
      {"generate_ai_sql", answer<AiSqlResult>()},
      {"cancel_ai_generation", answer<Nothing>()},
      {"list_local_models", answer<Texts>()},
      {"open_models_directory", answer<Nothing>()},
      {"test_ollama_connection", answer<Texts>()},
  };
  return table;
}

//! The arguments one handler read, merged by key in the order first read:
//! required when any read requires it, typed by a decoding read rather than
//! by a raw look at the value.
Value argument_list(const std::vector<tw::ArgRead>& reads, Value& records) {
  std::vector<std::string> order;
  std::map<std::string, std::pair<bool, Value>> merged;
  const auto raw_shape = &tw::json::shape_of<Value>;
  for (const auto& read : reads) {
    auto [it, fresh] = merged.try_emplace(read.key, read.required, read.shape(records));
    if (fresh) {
      order.push_back(read.key);
      continue;
    }
    it->second.first = it->second.first || read.required;
    if (read.shape != raw_shape) it->second.second = read.shape(records);
  }
  Value list = Value::array();
  for (const auto& key : order) {
    const auto& [required, shape] = merged.at(key);
    list.push_back(Value{{"key", key}, {"optional", !required}, {"shape", shape}});
  }
  return list;
}

struct WireList : ::testing::Test {
  tw::test::TempDir root;
  tw::test::ScopedEnv backend{"TARNWICK_SECRET_BACKEND", "file"};
  tw::test::ScopedEnv xdg{"XDG_CONFIG_HOME", root.path().string()};
  tw::test::ScopedEnv home{"HOME", root.path().string()};
  std::shared_ptr<tw::HeadlessShell> shell = std::make_shared<tw::HeadlessShell>();
  tw::App app{shell};

  // The file managers only, over a scratch folder: handlers that take their
  // manager before their arguments (the settings and scripts) read them all,
  // and no handler gets as far as a server.
  void SetUp() override {
    app.manage(std::make_shared<tw::SettingsManager>(*shell, std::nullopt));
    app.manage(std::make_shared<tw::HistoryManager>());
    app.manage(std::make_shared<tw::ScriptManager>());
  }
};

// The labels of the windows the front end opens.
constexpr const char* kWindows[] = {"main", "settings", "history", "import", "export"};

fs::path list_file() { return fs::path(TARNWICK_SOURCE_DIR) / "frontend/tests/unit/wire/backend.json"; }

TEST_F(WireList, TheCheckedInListIsWhatTheHandlersReadAndAnswer) {
  const tw::Dispatcher& d = tw::command_dispatcher();
  Value records = Value::object();
  Value commands = Value::object();
  for (const std::string& name : d.names()) {
    auto declared = answers().find(name);
    if (declared == answers().end()) {
      ADD_FAILURE() << "command " << name << " has no answer type in this test's table";
      continue;
    }
    // Once from every window: some commands read their arguments only when
    // called from the window they belong to.
    std::vector<tw::ArgRead> reads;
    for (const char* window : kWindows) {
      tw::Invocation inv;
      inv.command = name;
      inv.window = window;
      inv.trace = &reads;
      tw::Answer got = d.run_inline(app, inv);
      if (got.ok) {
        EXPECT_TRUE(declared->second.reads(std::move(got).whole()))
            << name << " answers another type than the table says";
      }
    }
    Value entry = Value::object();
    entry["args"] = argument_list(reads, records);
    entry["answer"] = declared->second.shape(records);
    commands[name] = std::move(entry);
  }
  for (const auto& [name, type] : answers()) EXPECT_TRUE(d.has(name)) << "no command " << name;

  Value list = Value::object();
  list["commands"] = std::move(commands);
  // Sorted by name, so the text does not move with the order of the walk.
  std::map<std::string, Value> sorted;
  for (auto it = records.begin(); it != records.end(); ++it) sorted.emplace(it.key(), it.value());
  Value by_name = Value::object();
  for (auto& [name, record] : sorted) by_name[name] = std::move(record);
  list["records"] = std::move(by_name);
  const std::string text = list.dump(2) + "\n";

  if (const char* write = std::getenv("TARNWICK_WRITE_WIRE_LIST"); write && std::string(write) == "1") {
    fs::create_directories(list_file().parent_path());
    tw::test::write_text_file(list_file(), text);
    GTEST_SKIP() << "wrote " << list_file();
  }
  EXPECT_EQ(tw::test::read_text_file(list_file()), text)
      << "the commands' arguments or answers changed: write the list again (see this file's head) and make the "
         "front end's types match it";
}

// The trace notes a read without decoding it; it never reaches a manager
// the test did not give (none of the database ones is), and notes optional
// reads as optional.
TEST_F(WireList, ATracedRunListsEveryKeyWithItsKind) {
  std::vector<tw::ArgRead> reads;
  tw::Invocation inv;
  inv.command = "save_script";
  inv.trace = &reads;
  (void)tw::command_dispatcher().run_inline(app, inv);
  Value records = Value::object();
  Value list = argument_list(reads, records);
  ASSERT_EQ(list.size(), 7u) << list.dump();
  EXPECT_EQ(list[0], (Value{{"key", "connectionId"}, {"optional", false}, {"shape", {{"kind", "string"}}}}));
  EXPECT_EQ(list[6], (Value{{"key", "overwrite"}, {"optional", true}, {"shape", {{"kind", "boolean"}}}}));
}

}  // namespace
