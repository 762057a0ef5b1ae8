// SettingsManager::update_settings: a change of some settings merged into the
// stored record under the file's lock, the protected cloudApiKey left alone or
// replaced, refusals that write nothing, and windows changing at once.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "settings/settings_manager.hpp"
#include "support/test_support.hpp"
#include "util/c_text.hpp"

namespace fs = std::filesystem;
using tw::AppSettings;
using tw::SettingsManager;
using tw::test::read_text_file;
using tw::test::ScopedEnv;
using tw::test::TempDir;

namespace {

// Members are built in the order written, and that order matters: xdg takes its path from root,
// and both environment variables are set before m is constructed. Teardown runs the other way, so
// m is gone before the variables' guards and the directory are.
struct SettingsUpdate : ::testing::Test {
  TempDir root;
  ScopedEnv backend{"TARNWICK_SECRET_BACKEND", "file"};
  ScopedEnv xdg{"XDG_CONFIG_HOME", root.path().string()};
  tw::HeadlessShell shell;
  SettingsManager m{shell, std::nullopt};

  // Read from disk on every call, so the tests see what was written and not what the manager may
  // hold in memory.
  std::string file_text() const { return read_text_file(m.settings_path()); }
  // The record as the file holds it, cloudApiKey in its stored form.
  AppSettings stored() const { return tw::json::read_text<AppSettings>(file_text()); }
};

}  // namespace

TEST_F(SettingsUpdate, NamedKeysReplaceTheirValuesAndTheOthersStay) {
  AppSettings start = AppSettings::defaults();
  start.aiMode = "cloud";
  start.appDataPath = "/data";
  ASSERT_EQ(m.save_settings(start), std::nullopt);

  AppSettings values;
  values.historyMaxTotal = 42;
  values.ollamaModel = "llama3";  // not named: ignored
  ASSERT_EQ(m.update_settings(values, {"historyMaxTotal", "appDataPath"}), std::nullopt);

  AppSettings expected = start;
  expected.historyMaxTotal = 42;
  expected.appDataPath.reset();  // named without a value: cleared
  EXPECT_EQ(m.get_settings(), expected);
  // Comparing the whole text also catches a key that is added, dropped or written in another
  // layout, which an equal record from get_settings would not show.
  EXPECT_EQ(file_text(), tw::json::write_pretty(expected));
}

TEST_F(SettingsUpdate, RefusalsWriteNothing) {
  const std::string before = file_text();
  AppSettings nul_path;
  // The explicit length keeps the NUL and the b after it: the literal has 8 characters, while the
  // constructor without a length would stop at "/opt/a".
  nul_path.oracleLibDir = std::string("/opt/a\0b", 8);
  struct Case {
    const char* name;
    AppSettings values;
    std::vector<std::string> keys;
    std::string error;
  };
  // In the first case a valid key stands before the misspelt one, so the names have to be checked
  // before the first value is stored.
  const std::vector<Case> cases = {
      {"misspelt key", AppSettings{}, {"historyMaxTotal", "aiModel"}, "unknown setting `aiModel`"},
      {"path holding a NUL", nul_path, {"oracleLibDir"}, tw::nul_message("oracleLibDir")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(m.update_settings(c.values, c.keys), c.error);
    EXPECT_EQ(file_text(), before);
  }
}

TEST_F(SettingsUpdate, AKeyNotChangedKeepsItsStoredTextAndAChangedOneIsProtected) {
  AppSettings start = AppSettings::defaults();
  start.cloudApiKey = "sk-first";
  ASSERT_EQ(m.save_settings(start), std::nullopt);
  // The stored form is kept for comparison, because equality of this text shows the key was left
  // untouched, not merely that it still decodes to the same value.
  const auto protected_first = stored().cloudApiKey;
  ASSERT_TRUE(protected_first && tw::SecretStore::is_protected(*protected_first));

  AppSettings mode;
  mode.aiMode = "cloud";
  ASSERT_EQ(m.update_settings(mode, {"aiMode"}), std::nullopt);
  EXPECT_EQ(stored().cloudApiKey, protected_first);

  // kLockedSecret given as the key's value means "leave it as it is": although cloudApiKey is
  // named, the old protected text must survive and the marker must not be stored.
  AppSettings marker;
  marker.cloudApiKey = std::string(tw::kLockedSecret);
  ASSERT_EQ(m.update_settings(marker, {"cloudApiKey"}), std::nullopt);
  EXPECT_EQ(stored().cloudApiKey, protected_first);

  AppSettings fresh;
  fresh.cloudApiKey = "sk-second";
  ASSERT_EQ(m.update_settings(fresh, {"cloudApiKey"}), std::nullopt);
  EXPECT_EQ(file_text().find("sk-second"), std::string::npos);
  EXPECT_EQ(m.get_settings().cloudApiKey, "sk-second");
  EXPECT_EQ(m.get_settings().aiMode, "cloud");
}

// Each thread stands for a window that changes its own setting over and over;
// whatever order the writes take, no window's last value is lost.
TEST_F(SettingsUpdate, WindowsChangingDifferentSettingsAtOnceKeepAllChanges) {
  using Field = std::optional<std::uint32_t> AppSettings::*;
  const std::vector<std::pair<const char*, Field>> fields = {
      {"historyMaxTotal", &AppSettings::historyMaxTotal},
      {"historyMaxPerConnection", &AppSettings::historyMaxPerConnection},
      {"historyMaxLifetimeDays", &AppSettings::historyMaxLifetimeDays},
      {"schemaCacheTtl", &AppSettings::schemaCacheTtl},
  };
  constexpr std::uint32_t kRounds = 25;
  std::vector<std::thread> windows;
  for (std::size_t w = 0; w < fields.size(); ++w) {
    // w is captured by value because the loop goes on changing it while the threads run; the rest
    // is by reference and stays alive until the joins below.
    windows.emplace_back([&, w] {
      for (std::uint32_t i = 1; i <= kRounds; ++i) {
        AppSettings values;
        // The ranges do not overlap: thread 2 writes 2001 to 2025, so a wrong final value tells
        // which thread and which round it came from.
        values.*(fields[w].second) = static_cast<std::uint32_t>(w * 1000 + i);
        ASSERT_EQ(m.update_settings(values, {fields[w].first}), std::nullopt);
      }
    });
  }
  for (auto& t : windows) t.join();
  const AppSettings after = m.get_settings();
  for (std::size_t w = 0; w < fields.size(); ++w) {
    // The last rounds leave 25, 1025, 2025 and 3025. A merge based on a record read before another
    // thread's write would put back an older number.
    EXPECT_EQ(after.*(fields[w].second), w * 1000 + kRounds) << fields[w].first;
  }
  EXPECT_EQ(after.enableHistoryRetentionTotal, true) << "settings nobody changed stay";
  EXPECT_FALSE(fs::exists(m.settings_path().string() + ".bak"));
}
