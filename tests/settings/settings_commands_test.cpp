// The settings commands through a dispatcher: the whole record replaced,
// argument errors that leave the file alone, and the settings window.
#include "commands/settings_commands.hpp"

#include <gtest/gtest.h>

#include "models/app_settings.hpp"
#include "settings/settings_manager.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using tw::AppSettings;
using tw::json::Value;
using tw::test::read_text_file;
using tw::test::ScopedEnv;
using tw::test::TempDir;

namespace {

// Records the windows asked for; refuses a second window of one label.
class WindowShell : public tw::HeadlessShell {
 public:
  // An empty result means the window opened; a text is the error, which the open_settings command
  // hands on unchanged as its answer.
  std::optional<std::string> open_window(const tw::WindowOptions& o) override {
    if (!opened.empty() && opened.back().label == o.label)
      return "a window with label `" + o.label + "` already exists";
    opened.push_back(o);
    return std::nullopt;
  }
  std::vector<tw::WindowOptions> opened;
};

// Commands run as a window would send them, by name and JSON arguments, and the results are
// checked both in the answer and in the settings file. The environment members come before the
// manager is made in SetUp, so its file lies in the temporary folder and secrets use the file
// backend.
struct SettingsCommands : ::testing::Test {
  TempDir root;
  ScopedEnv backend{"TARNWICK_SECRET_BACKEND", "file"};
  ScopedEnv xdg{"XDG_CONFIG_HOME", root.path().string()};
  std::shared_ptr<WindowShell> shell = std::make_shared<WindowShell>();
  tw::App app{shell};
  tw::Dispatcher d;
  std::shared_ptr<tw::SettingsManager> manager;

  void SetUp() override {
    // No executable path is given, so only the configuration folder can be chosen. Creating the
    // manager also writes the default settings, which is why tests can read the file at once.
    manager = std::make_shared<tw::SettingsManager>(*shell, std::nullopt);
    // The commands find the manager through the app; without this step they answer with the "state
    // not managed" error.
    app.manage(manager);
    tw::register_settings_commands(d);
  }
  std::string file_text() const { return read_text_file(manager->settings_path()); }
};

}  // namespace

TEST_F(SettingsCommands, UpdateStoresExactlyTheGivenRecord) {
  tw::Answer a = d.call(app, "update_app_settings", Value{{"settings", Value{{"aiMode", "cloud"}}}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "null");
  AppSettings only_mode;
  only_mode.aiMode = "cloud";
  // Settings that were not sent are stored as absent, not filled in from the defaults: the
  // expected record has aiMode set and nothing else.
  EXPECT_EQ(file_text(), tw::json::write_pretty(only_mode));

  tw::Answer got = d.call(app, "get_app_settings", Value::object());
  ASSERT_TRUE(got.ok) << got.text;
  EXPECT_EQ(got.text, tw::json::write_compact(only_mode));

  // An empty record is valid and clears everything. The result equals AppSettings{}, which is not
  // the same starting point as AppSettings::defaults().
  ASSERT_TRUE(d.call(app, "update_app_settings", Value{{"settings", Value::object()}}).ok);
  EXPECT_EQ(file_text(), tw::json::write_pretty(AppSettings{}));
}

TEST_F(SettingsCommands, BadArgumentFailsAndLeavesTheFileUnchanged) {
  const std::string before = file_text();
  struct Case {
    const char* name;
    Value args;
  };
  const std::vector<Case> cases = {
      {"historyMaxTotal as text", Value{{"settings", Value{{"historyMaxTotal", "1000"}}}}},
      {"settings missing", Value::object()},
      {"settings not a record", Value{{"settings", "cloud"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tw::Answer a = d.call(app, "update_app_settings", c.args);
    EXPECT_FALSE(a.ok);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the message, the reason, is left open.
    EXPECT_EQ(a.text.rfind("invalid args `settings` for command `update_app_settings`: ", 0), 0u) << a.text;
    EXPECT_EQ(file_text(), before);
  }
}

TEST_F(SettingsCommands, ChangesAreMergedIntoTheStoredRecord) {
  AppSettings start = AppSettings::defaults();
  start.aiMode = "cloud";
  start.appDataPath = "/data";
  // The "settings" form puts a known full record in place, so that the merges below have values
  // they could wrongly drop.
  ASSERT_TRUE(d.call(app, "update_app_settings", Value{{"settings", Value::parse(tw::json::write_compact(start))}}).ok);

  // One window changes the history limit, another the AI model; a third clears a path.
  for (const Value& changes :
       {Value{{"historyMaxTotal", 42}}, Value{{"ollamaModel", "llama3"}}, Value{{"appDataPath", nullptr}}}) {
    // Each call carries one setting only. A merge that started from the defaults, or from an older
    // record, would lose the result of the call before it.
    tw::Answer a = d.call(app, "update_app_settings", Value{{"changes", changes}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, "null");
  }
  AppSettings expected = start;
  expected.historyMaxTotal = 42;
  expected.ollamaModel = "llama3";
  // A null in the changes clears the setting, while a setting left out of the changes keeps its
  // value.
  expected.appDataPath.reset();
  EXPECT_EQ(file_text(), tw::json::write_pretty(expected));
}

TEST_F(SettingsCommands, BadChangesFailAndLeaveTheFileUnchanged) {
  const std::string before = file_text();
  struct Case {
    const char* name;
    Value args;
    std::string error_start;
  };
  // Unlike a setting left out, a misspelt one is an error: "aiModel" is named in the answer, not
  // ignored. The last case sends two forms that would each be accepted alone, and is refused for
  // the combination.
  const std::vector<Case> cases = {
      {"wrong type", Value{{"changes", Value{{"historyMaxTotal", ""}}}},
       "invalid args `changes` for command `update_app_settings`: "},
      {"negative number", Value{{"changes", Value{{"schemaCacheTtl", -1}}}},
       "invalid args `changes` for command `update_app_settings`: "},
      {"not an object", Value{{"changes", Value::array({1, 2})}},
       "invalid args `changes` for command `update_app_settings`: "},
      {"misspelt setting", Value{{"changes", Value{{"aiModel", "x"}}}}, "unknown setting `aiModel`"},
      {"both forms", Value{{"settings", Value::object()}, {"changes", Value{{"aiMode", "x"}}}},
       "update_app_settings takes `settings` or `changes`, not both"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tw::Answer a = d.call(app, "update_app_settings", c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text.rfind(c.error_start, 0), 0u) << a.text;
    // No case may store a part of its changes; the file must stay the same byte for byte.
    EXPECT_EQ(file_text(), before);
  }
}

TEST_F(SettingsCommands, GetAfterTheFileWasDeletedAnswersTheDefaults) {
  fs::remove(manager->settings_path());
  tw::Answer a = d.call(app, "get_app_settings", Value::object());
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.text, tw::json::write_compact(AppSettings::defaults()));
  // Reading is what brings the file back; no save was made.
  EXPECT_TRUE(fs::exists(manager->settings_path()));
}

TEST_F(SettingsCommands, ApiKeyNeverReachesTheWindowAndItsMarkerKeepsIt) {
  // The key is followed through a whole round: saved, shown to the window as a marker, sent back
  // with the marker, then replaced and emptied.
  Value s = Value{{"aiMode", "cloud"}, {"cloudApiKey", "sk-abc"}};
  ASSERT_TRUE(d.call(app, "update_app_settings", Value{{"settings", s}}).ok);
  EXPECT_EQ(file_text().find("sk-abc"), std::string::npos);
  tw::Answer a = d.call(app, "get_app_settings", Value::object());
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text.find("sk-abc"), std::string::npos) << a.text;
  Value shown = tw::json::parse(a.text);
  EXPECT_EQ(shown["cloudApiKey"], std::string(tw::kStoredSecret));

  // The window sends the record back with another change: the key stays.
  shown["cloudModel"] = "gpt-4o";
  // The record now holds the marker in place of the key. Storing it as it stands would lose the
  // real key, so the marker has to mean "keep what is stored".
  ASSERT_TRUE(d.call(app, "update_app_settings", Value{{"settings", shown}}).ok);
  // Asked of the manager directly, because the command's answer shows only the marker and couldn't
  // tell a kept key from a lost one.
  EXPECT_EQ(manager->get_settings().cloudApiKey, "sk-abc");
  EXPECT_EQ(manager->get_settings().cloudModel, "gpt-4o");

  // A typed key replaces it; an empty key is no secret and is shown as it is.
  shown["cloudApiKey"] = "sk-new";
  ASSERT_TRUE(d.call(app, "update_app_settings", Value{{"settings", shown}}).ok);
  EXPECT_EQ(manager->get_settings().cloudApiKey, "sk-new");
  shown["cloudApiKey"] = "";
  ASSERT_TRUE(d.call(app, "update_app_settings", Value{{"settings", shown}}).ok);
  EXPECT_EQ(tw::json::parse(d.call(app, "get_app_settings", Value::object()).text)["cloudApiKey"], "");
}

TEST_F(SettingsCommands, OpenSettingsOpensOneWindow) {
  tw::Answer first = d.call(app, "open_settings", Value::object());
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.text, "null");
  ASSERT_EQ(shell->opened.size(), 1u);
  const tw::WindowOptions& o = shell->opened[0];
  EXPECT_EQ(o.label, "settings");
  EXPECT_EQ(o.url, "/settings?window=true");
  EXPECT_EQ(o.title, "Settings");
  EXPECT_EQ(o.width, 800);
  EXPECT_EQ(o.height, 600);

  tw::Answer second = d.call(app, "open_settings", Value::object());
  // The command doesn't hide the shell's refusal or count it as success, so the caller can tell
  // that no second window came up.
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.text, "a window with label `settings` already exists");
}

TEST(SettingsCommandsState, MissingManagerIsNamed) {
  tw::App app{std::make_shared<tw::HeadlessShell>()};
  tw::Dispatcher d;
  tw::register_settings_commands(d);
  // The argument is wrong as well, since 5 is no record. The answer names the missing manager,
  // which shows that the state is looked up before the arguments are read.
  tw::Answer a = d.call(app, "update_app_settings", Value{{"settings", 5}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "state not managed for field `settingsManager` on command `update_app_settings`");
}
