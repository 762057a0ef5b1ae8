// SettingsManager: the settings folder choice, repair of unusable files,
// the data folder, the protected cloudApiKey and concurrent use.
#include "settings/settings_manager.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/test_support.hpp"
#include "util/as_other_user.hpp"

namespace fs = std::filesystem;
using tw::AppSettings;
using tw::SettingsManager;
using tw::test::read_text_file;
using tw::test::ScopedEnv;
using tw::test::TempDir;
using tw::test::write_text_file;

namespace {

// A machine in a box: an executable folder, a working folder, a home and
// an XDG configuration folder, all under one temporary folder.
struct Settings : ::testing::Test {
  // Must stay the first member: the environment values and paths below are built from it as the
  // fixture is constructed.
  TempDir root;
  ScopedEnv backend{"TARNWICK_SECRET_BACKEND", "file"};
  ScopedEnv xdg{"XDG_CONFIG_HOME", (root / "xdg").string()};
  ScopedEnv home{"HOME", (root / "home").string()};
  tw::HeadlessShell shell;
  fs::path exe = root / "bin" / "tarnwick";
  // Where the manager is expected to keep its file in most tests here: bin holds no settings.json,
  // so the folder beside the executable is not chosen.
  fs::path config_dir = root / "xdg" / tw::kAppIdentifier;
  // Taken at construction, before SetUp changes the working folder.
  fs::path old_cwd = fs::current_path();

  void SetUp() override {
    fs::create_directories(root / "bin");
    fs::create_directories(root / "cwd");
    write_text_file(exe, "");
    fs::current_path(root / "cwd");
  }
  // The working folder belongs to the whole process. It is put back before the temporary folder's
  // owner is destroyed, so that later tests don't start in a folder of this one.
  void TearDown() override { fs::current_path(old_cwd); }

  static std::string defaults_text() { return tw::json::write_pretty(AppSettings::defaults()); }
};

}  // namespace

TEST_F(Settings, FolderChoice) {
  struct Case {
    const char* name;
    bool settings_beside_exe;
    bool settings_in_cwd;
    std::optional<std::string> xdg_config_home;  // nullopt: unset; "relative/…" as is, else inside the box
    bool pass_exe;
    fs::path expected_dir;  // relative to root
  };
  const std::string cfg = std::string("xdg/") + tw::kAppIdentifier;
  // Only an existing settings.json beside a known executable selects that folder. Otherwise an
  // absolute XDG_CONFIG_HOME is used, and ~/.config when the variable is unset or relative.
  const std::vector<Case> cases = {
      {"portable install beside the exe", true, false, "xdg", true, "bin"},
      {"writable exe folder without settings is not used", false, false, "xdg", true, cfg},
      {"working folder is never used", false, true, "xdg", true, cfg},
      {"XDG_CONFIG_HOME unset: ~/.config", false, false, std::nullopt, true,
       std::string("home/.config/") + tw::kAppIdentifier},
      {"relative XDG_CONFIG_HOME is ignored", false, false, "relative/dir", true,
       std::string("home/.config/") + tw::kAppIdentifier},
      {"executable path unknown", true, false, "xdg", false, cfg},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new box for each case, so that a settings file made by one case can't steer the choice in
    // the next.
    TempDir box;
    fs::create_directories(box / "bin");
    fs::create_directories(box / "cwd");
    if (c.settings_beside_exe) write_text_file(box / "bin" / "settings.json", "{}");
    if (c.settings_in_cwd) write_text_file(box / "cwd" / "settings.json", "{\"aiMode\":\"cwd\"}");
    fs::current_path(box / "cwd");
    // Three ways to set the variable: nullopt unsets it, "relative/dir" is passed on as it is, and
    // "xdg" becomes an absolute path inside the box.
    ScopedEnv x("XDG_CONFIG_HOME", c.xdg_config_home
                                       ? std::optional<std::string>(c.xdg_config_home->rfind("relative", 0) == 0
                                                                        ? *c.xdg_config_home
                                                                        : (box / *c.xdg_config_home).string())
                                       : std::nullopt);
    ScopedEnv h("HOME", (box / "home").string());
    std::optional<fs::path> exe_path;
    if (c.pass_exe) exe_path = box / "bin" / "tarnwick";
    SettingsManager m(shell, exe_path);
    EXPECT_EQ(m.settings_path(), box.path() / c.expected_dir / "settings.json");
    EXPECT_TRUE(fs::exists(m.settings_path()));
    EXPECT_FALSE(fs::exists(box / "bin" / ".tarnlink_write_test"));
    // The portable case is left out because its file holds "{}" from the setup and not the
    // defaults. In the other cases, the file beside the executable must be neither created nor
    // removed.
    if (c.expected_dir != "bin") {
      EXPECT_EQ(read_text_file(m.settings_path()), defaults_text());
      EXPECT_EQ(fs::exists(box / "bin" / "settings.json"), c.settings_beside_exe);
    }
    if (c.settings_in_cwd) {
      EXPECT_EQ(read_text_file(box / "cwd" / "settings.json"), "{\"aiMode\":\"cwd\"}");
    }
    // Leaves the box before it is destroyed at the end of this round.
    fs::current_path(root / "cwd");
  }
}

TEST_F(Settings, NoConfigFolderIsFatal) {
  // With both variables unset there is no folder to fall back to, and the constructor has to throw
  // instead of choosing one.
  ScopedEnv x("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv h("HOME", std::nullopt);
  try {
    SettingsManager m(shell, exe);
    ADD_FAILURE() << "created";
  } catch (const tw::ConfigDirNotFound& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Could not find app config directory: ", 0), 0u) << e.what();
    // The message must go on after the prefix, so that the reason is not left blank.
    EXPECT_GT(std::string(e.what()).size(), std::string("Could not find app config directory: ").size());
  }
}

TEST_F(Settings, FirstStartWritesTheDefaults) {
  SettingsManager m(shell, exe);
  EXPECT_EQ(read_text_file(config_dir / "settings.json"), defaults_text());
  EXPECT_EQ(m.get_settings(), AppSettings::defaults());
}

TEST_F(Settings, UnusableFileIsMovedToTheBackupAndReplacedByDefaults) {
  // Each text fails in its own way. "null" and "[null, null]" are valid JSON and still no settings
  // record, and one wrongly typed setting makes the whole file unusable.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"null", "null"},
      {"broken syntax", "{\"aiMode\": "},
      {"not UTF-8", "{\"aiMode\": \"\xff\xfe\"}"},
      {"wrong type", "{\"historyMaxTotal\": \"many\"}"},
      {"short array", "[null, null]"},
  };
  SettingsManager m(shell, exe);
  const fs::path file = m.settings_path();
  const fs::path backup = config_dir / "settings.json.bak";
  write_text_file(backup, "an older backup");
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    tw::test::LogCapture log;
    // The manager is already running, so this also shows that get_settings reads the file anew on
    // each call and repairs it then.
    write_text_file(file, text);
    EXPECT_EQ(m.get_settings(), AppSettings::defaults());
    EXPECT_EQ(read_text_file(backup), text) << "the newer backup replaces the older";
    EXPECT_EQ(read_text_file(file), defaults_text());
    // The reset is no secret: the log names the file, why and where it went.
    const std::string logged = log.text();
    EXPECT_NE(logged.find("settings file " + file.string() + " cannot be read ("), std::string::npos) << logged;
    EXPECT_NE(logged.find("it was kept as " + backup.string() + " and the defaults are used"), std::string::npos)
        << logged;
  }
}

TEST_F(Settings, UnusableFileAtStartIsRepairedToo) {
  fs::create_directories(config_dir);
  write_text_file(config_dir / "settings.json", "null");
  // Constructing the manager is enough for the repair; no settings are asked for in this test.
  SettingsManager m(shell, exe);
  EXPECT_EQ(read_text_file(config_dir / "settings.json.bak"), "null");
  EXPECT_EQ(read_text_file(config_dir / "settings.json"), defaults_text());
}

TEST_F(Settings, DeletedFileIsRecreatedWithTheDefaults) {
  SettingsManager m(shell, exe);
  AppSettings s;
  s.aiMode = "cloud";
  // Saves something other than the defaults first. If the manager answered from memory after the
  // file is gone, "cloud" would come back and the next check would fail.
  ASSERT_EQ(m.save_settings(s), std::nullopt);
  fs::remove(m.settings_path());
  EXPECT_EQ(m.get_settings(), AppSettings::defaults());
  EXPECT_EQ(read_text_file(m.settings_path()), defaults_text());
  // A missing file holds nothing to keep, so it is not handled as a corrupt one.
  EXPECT_FALSE(fs::exists(config_dir / "settings.json.bak"));
}

TEST_F(Settings, SavedSettingsAreReadBackAsTheyWere) {
  SettingsManager m(shell, exe);
  AppSettings s;  // absent settings stay absent, an empty text stays empty
  s.appDataPath = "";
  s.schemaCacheTtl = 0;
  s.enableHistoryRetentionLifetime = false;
  // An empty result from save_settings means success; otherwise it holds the error text.
  ASSERT_EQ(m.save_settings(s), std::nullopt);
  EXPECT_EQ(m.get_settings(), s);
  EXPECT_EQ(read_text_file(m.settings_path()), tw::json::write_pretty(s));
}

TEST_F(Settings, DataFolder) {
  SettingsManager m(shell, exe);
  fs::create_directories(root / "data");
  write_text_file(root / "a-file", "x");
  struct Case {
    const char* name;
    std::optional<std::string> app_data_path;
    fs::path expected;
  };
  // A configured path counts if anything exists there, folder or file; otherwise the settings
  // folder is used. The leading space in "not trimmed" makes it a relative path that names
  // nothing, so the fallback applies.
  const std::vector<Case> cases = {
      {"existing folder", (root / "data").string(), root / "data"},
      {"a file counts too", (root / "a-file").string(), root / "a-file"},
      {"missing folder", (root / "nowhere").string(), config_dir},
      {"not trimmed", " " + (root / "data").string(), config_dir},
      {"empty text", "", config_dir},
      {"absent", std::nullopt, config_dir},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppSettings s = AppSettings::defaults();
    s.appDataPath = c.app_data_path;
    ASSERT_EQ(m.save_settings(s), std::nullopt);
    EXPECT_EQ(m.get_data_dir(), c.expected);
  }
  EXPECT_FALSE(fs::exists(root / "nowhere")) << "a configured folder is never created";
  EXPECT_TRUE(fs::is_empty(root / "data")) << "nothing is created in the data folder";
}

TEST_F(Settings, SaveOnReadOnlyFileGivesTheOsMessageAndKeepsTheFile) {
  SettingsManager m(shell, exe);
  const std::string before = read_text_file(m.settings_path());
  // Every folder from the settings folder up to the temporary root can be entered by others but
  // not written to, so the save reaches the file and fails on permission, not on the way there.
  for (fs::path p = config_dir; p != root.path().parent_path(); p = p.parent_path()) ::chmod(p.c_str(), 0755);
  ::chmod(m.settings_path().c_str(), 0444);
  // Mode bits don't stop root, so the save is tried as another user. Its outcome comes back as
  // text, "saved" standing for a save that wrongly succeeded.
  std::string answer = tw::test::run_as_other_user([&] {
    AppSettings s;
    s.aiMode = "cloud";
    auto err = m.save_settings(s);
    return err ? *err : std::string("saved");
  });
  EXPECT_EQ(answer, "Permission denied");
  EXPECT_EQ(read_text_file(m.settings_path()), before);
}

TEST_F(Settings, CloudApiKeyIsNeverInClearInTheFile) {
  SettingsManager m(shell, exe);
  AppSettings s = AppSettings::defaults();
  s.cloudApiKey = "sk-very-secret-42";
  ASSERT_EQ(m.save_settings(s), std::nullopt);
  const std::string text = read_text_file(m.settings_path());
  EXPECT_EQ(text.find("sk-very-secret-42"), std::string::npos);
  // Checks that the key is there in protected form. The search above would pass as well if the key
  // had simply been dropped.
  EXPECT_NE(text.find("\"cloudApiKey\": \"tw-secret:v1:"), std::string::npos) << text;
  EXPECT_EQ(m.get_settings(), s);
}

TEST_F(Settings, ClearKeyOfAnOlderFileIsReadAndProtectedOnTheNextWrite) {
  SettingsManager m(shell, exe);
  AppSettings s = AppSettings::defaults();
  s.cloudApiKey = "sk-written-in-clear";
  // Written past the manager, since save_settings would protect the key.
  write_text_file(m.settings_path(), tw::json::write_pretty(s));
  AppSettings read = m.get_settings();
  EXPECT_EQ(read, s);
  EXPECT_NE(read_text_file(m.settings_path()).find("sk-written-in-clear"), std::string::npos)
      << "reading does not rewrite the file";
  // The value is unchanged, but the save must still turn the clear text into the protected form.
  ASSERT_EQ(m.save_settings(read), std::nullopt);
  EXPECT_EQ(read_text_file(m.settings_path()).find("sk-written-in-clear"), std::string::npos);
  EXPECT_EQ(m.get_settings(), s);
}

TEST_F(Settings, UnrevealableKeyReadsAsLockedAndTheRestIsKept) {
  SettingsManager m(shell, exe);
  AppSettings s = AppSettings::defaults();
  s.aiMode = "cloud";
  s.cloudApiKey = "sk-lost";
  ASSERT_EQ(m.save_settings(s), std::nullopt);
  fs::remove(config_dir / "secret.key");  // the key of another machine, say
  SettingsManager fresh(shell, exe);      // a running store keeps the key it loaded
  {
    // Finding the data folder reveals nothing: no reveal is tried, none fails.
    tw::test::LogCapture log;
    // The data folder depends on appDataPath alone, so the key need not be revealed for it. The
    // capture ends with this block and doesn't include the failed reveal that follows.
    EXPECT_EQ(fresh.get_data_dir(), config_dir);
    EXPECT_EQ(log.text().find("cloudApiKey"), std::string::npos) << log.text();
  }
  AppSettings read = fresh.get_settings();
  EXPECT_EQ(read.cloudApiKey, std::string(tw::kLockedSecret));
  // Only the key is lost to the reader. Losing the other settings for its sake would be a reset of
  // the whole record.
  EXPECT_EQ(read.aiMode, "cloud");
  EXPECT_FALSE(fs::exists(config_dir / "settings.json.bak")) << "not treated as a corrupt file";
}

// The key file is away at the next start (moved, on a drive not mounted):
// the stored key survives every save and comes back with its key file.
TEST_F(Settings, ALockedKeyKeepsItsStoredTextAndReturnsWithItsKeyFile) {
  // Parses the file without the manager, so it gives the key's stored text, neither the revealed
  // key nor the locked marker.
  auto stored_key = [&] {
    return tw::json::read_text<AppSettings>(read_text_file(config_dir / "settings.json")).cloudApiKey;
  };
  {
    SettingsManager m(shell, exe);
    AppSettings s = AppSettings::defaults();
    s.cloudApiKey = "sk-kept";
    ASSERT_EQ(m.save_settings(s), std::nullopt);
  }
  const auto before = stored_key();
  fs::rename(config_dir / "secret.key", root / "key.away");

  SettingsManager locked(shell, exe);
  // Two rounds, because the second one starts from a file that was itself saved with a locked key.
  // If the first save had stored the marker, the second would show it.
  for (const char* mode : {"ollama", "cloud"}) {
    AppSettings read = locked.get_settings();
    ASSERT_EQ(read.cloudApiKey, std::string(tw::kLockedSecret));
    read.aiMode = mode;  // another pane's change, sent with the whole record
    // The record carries the locked marker, which stands for "leave the stored text alone". The
    // text can be copied over without being revealed.
    ASSERT_EQ(locked.save_settings(read), std::nullopt);
    EXPECT_EQ(stored_key(), before) << mode;
    EXPECT_EQ(locked.get_settings().aiMode, mode);
  }
  EXPECT_FALSE(fs::exists(config_dir / "secret.key")) << "keeping a stored key needs no key file";

  fs::rename(root / "key.away", config_dir / "secret.key");
  // A new manager, as at a real start, loads the key file that is back in place. The saves made
  // while it was away must have kept both the key and the last mode, "cloud".
  SettingsManager back(shell, exe);
  EXPECT_EQ(back.get_settings().cloudApiKey, "sk-kept");
  EXPECT_EQ(back.get_settings().aiMode, "cloud");
}

TEST_F(Settings, ANewKeyReplacesALockedOne) {
  {
    SettingsManager m(shell, exe);
    AppSettings s = AppSettings::defaults();
    s.cloudApiKey = "sk-old";
    ASSERT_EQ(m.save_settings(s), std::nullopt);
  }
  fs::remove(config_dir / "secret.key");
  SettingsManager locked(shell, exe);
  AppSettings read = locked.get_settings();
  // Any text other than the marker is a new key, so it is protected afresh and the old, unreadable
  // one is given up.
  read.cloudApiKey = "sk-typed-again";
  ASSERT_EQ(locked.save_settings(read), std::nullopt);
  EXPECT_EQ(read_text_file(locked.settings_path()).find("sk-typed-again"), std::string::npos);
  EXPECT_EQ(locked.get_settings().cloudApiKey, "sk-typed-again");
  // A second manager has nothing in memory from the first, so this proves that whatever is needed
  // to reveal the new key was written to disk.
  EXPECT_EQ(SettingsManager(shell, exe).get_settings().cloudApiKey, "sk-typed-again");
}

TEST_F(Settings, TheLockedMarkerWithNoStoredKeyIsRefused) {
  SettingsManager m(shell, exe);
  const std::string before = read_text_file(m.settings_path());
  AppSettings s = AppSettings::defaults();
  s.cloudApiKey = std::string(tw::kLockedSecret);
  // The marker asks to keep a stored key, and the defaults have none. Accepting it would leave the
  // marker itself as the key.
  EXPECT_EQ(m.save_settings(s), std::string(tw::kLockedApiKeyError));
  EXPECT_EQ(read_text_file(m.settings_path()), before);
}

TEST_F(Settings, PathsHoldingANulAreRefusedNotCut) {
  SettingsManager m(shell, exe);
  fs::create_directories(root / "data");
  const std::string before = read_text_file(m.settings_path());
  // The length 11 covers the NUL and the ten characters of "/elsewhere". Read as a C string, the
  // path would end at "data", which exists, so a cut path would be accepted without notice.
  const std::string cut = (root / "data").string() + std::string("\0/elsewhere", 11);
  struct Case {
    const char* key;
    // A pointer to member lets one loop put the same text into either path setting and then check
    // the message for that setting's name.
    std::optional<std::string> AppSettings::*field;
  };
  for (const Case& c :
       {Case{"appDataPath", &AppSettings::appDataPath}, Case{"oracleLibDir", &AppSettings::oracleLibDir}}) {
    AppSettings s = AppSettings::defaults();
    s.*c.field = cut;
    EXPECT_EQ(m.save_settings(s), std::string(c.key) + " must not contain a NUL character");
    EXPECT_EQ(read_text_file(m.settings_path()), before) << c.key;
  }
  // Written by hand into the file: the data folder is not the cut path.
  AppSettings edited = AppSettings::defaults();
  edited.appDataPath = cut;
  write_text_file(m.settings_path(), tw::json::write_pretty(edited));
  EXPECT_EQ(m.get_data_dir(), config_dir);
  EXPECT_FALSE(fs::exists(config_dir / "settings.json.bak")) << "the file itself is readable";
  // The text comes back whole, NUL included: the path is refused on saving and when it is used,
  // but reading doesn't alter it.
  EXPECT_EQ(m.get_settings().appDataPath, cut);
}

TEST_F(Settings, ConcurrentReadsAndWritesNeverMakeABackup) {
  SettingsManager m(shell, exe);
  // Atomic because four reader threads may set it at the same time.
  std::atomic<bool> bad_read{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < 40; ++i) {
        AppSettings s = AppSettings::defaults();
        s.aiMode = "w" + std::to_string(w) + "-" + std::to_string(i);
        // The length runs from 0 to 39 * 500 = 19500 characters. A reader that met a half-written
        // file, or a short text with the tail of a longer one, would fail to parse it and move it
        // to the backup.
        s.aiExcludePatterns = std::string(static_cast<std::size_t>(i) * 500, 'p');  // files of many sizes
        EXPECT_EQ(m.save_settings(s), std::nullopt);
      }
    });
  }
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < 80; ++i) {
        AppSettings s = m.get_settings();
        // A good read is either the defaults, from before the first save, or a whole record of
        // some writer, whose aiMode starts with "w".
        if (s != AppSettings::defaults() && !(s.aiMode && s.aiMode->front() == 'w')) bad_read = true;
      }
    });
  }
  // All threads must end before the flag and the backup are checked, and before the manager they
  // share is destroyed.
  for (auto& t : threads) t.join();
  EXPECT_FALSE(bad_read);
  EXPECT_FALSE(fs::exists(config_dir / "settings.json.bak"));
}

// Inside scripts/with-keyring.sh: the key goes to the keyring, the file
// holds a reference, and a replaced key leaves no item behind.
TEST_F(Settings, CloudApiKeyInTheKeyring) {
  const char* on = std::getenv("TARNWICK_KEYRING_TEST");
  if (!on || std::string(on) != "1") GTEST_SKIP() << "needs scripts/with-keyring.sh";
  // Unsets the variable for this test, as the fixture's "file" setting would keep the key out of
  // the keyring.
  ScopedEnv auto_backend("TARNWICK_SECRET_BACKEND", std::nullopt);
  SettingsManager m(shell, exe);
  AppSettings s = AppSettings::defaults();
  s.cloudApiKey = "sk-in-keyring";
  ASSERT_EQ(m.save_settings(s), std::nullopt);
  const std::string first = read_text_file(m.settings_path());
  EXPECT_NE(first.find("\"cloudApiKey\": \"tw-secret:v1:ref:"), std::string::npos) << first;
  EXPECT_EQ(first.find("sk-in-keyring"), std::string::npos);
  EXPECT_EQ(m.get_settings(), s);
  ASSERT_EQ(m.save_settings(s), std::nullopt);
  // The reference must stay the same: a new one at each save would change the file and add a
  // keyring item although the key is unchanged.
  EXPECT_EQ(read_text_file(m.settings_path()), first) << "an unchanged key keeps its reference";

  s.cloudApiKey = "sk-replaced";
  ASSERT_EQ(m.save_settings(s), std::nullopt);
  EXPECT_EQ(m.get_settings(), s);
  // The old file still refers to the first key's item. Reading it as locked shows that the item is
  // gone; if it had stayed behind, "sk-in-keyring" would come back here.
  tw::test::write_text_file(m.settings_path(), first);  // the old file, restored
  EXPECT_EQ(m.get_settings().cloudApiKey, std::string(tw::kLockedSecret))
      << "the replaced key was removed from the keyring";
}
