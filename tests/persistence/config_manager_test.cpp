// connections.json: order, replacement, deletion, protected passwords and
// the errors of unreadable files (which are never overwritten).
#include "persistence/config_manager.hpp"

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/test_support.hpp"
#include "util/run_in_children.hpp"

namespace tw {
namespace {

using test::read_text_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_text_file;

// Builds a Sqlite entry in which id, name and password are what the tests vary. With the password
// left out the entry has none at all, which is not the same as an empty one.
ConnectionConfig conn(std::string id, std::string name, std::optional<std::string> password = std::nullopt) {
  ConnectionConfig c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.dbType = DbType::Sqlite;
  c.host = "/tmp/x.db";
  c.password = std::move(password);
  return c;
}

// Members are built in declaration order, and that order matters: root must exist before data and
// configs use its path, and the environment variable is set before the SecretStore is made.
class ConfigManagerTest : public ::testing::Test {
 protected:
  TempDir root;
  ScopedEnv backend{"TARNWICK_SECRET_BACKEND", "file"};
  std::filesystem::path data = root / "data" / "nested";
  // The secret store sits in root while connections.json sits two folders below in data, so a test
  // can remove or damage one without touching the other.
  ConfigManager configs{std::make_shared<SecretStore>(root.path())};

  void SetUp() override { std::filesystem::create_directories(data); }

  std::filesystem::path file() const { return data / "connections.json"; }

  // Gives "id:name" in the order the list is loaded, so one comparison checks order, replacement
  // and duplicates together.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (auto& c : configs.load_connections(data)) out.push_back(c.id + ":" + c.name);
    return out;
  }

  // Returns an empty string when fn does not throw, so comparing with a non-empty text also proves
  // that the call failed. An exception of another type is not caught here and fails the test.
  std::string error_of(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const ConfigError& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(ConfigManagerTest, NoFileIsAnEmptyListAndDeleteCreatesIt) {
  // Takes away the folder that SetUp made, so the load meets neither file nor folder and the
  // delete has to create both.
  std::filesystem::remove_all(data);
  EXPECT_TRUE(configs.load_connections(data).empty());
  // Deleting an id that is not there is no error and still writes the list, here the empty one.
  configs.delete_connection(data, "any");
  EXPECT_EQ(read_text_file(file()), "[]");
}

TEST_F(ConfigManagerTest, SaveAppendsOrReplacesInPlace) {
  configs.save_connection(data, conn("a", "A"));
  configs.save_connection(data, conn("b", "B"));
  // The second save of "a" must keep its place: the list stays a, b with the new name, rather than
  // becoming b, a.
  configs.save_connection(data, conn("a", "A2"));
  EXPECT_EQ(ids(), (std::vector<std::string>{"a:A2", "b:B"}));
  configs.delete_connection(data, "nope");
  EXPECT_EQ(ids(), (std::vector<std::string>{"a:A2", "b:B"}));
  std::string text = read_text_file(file());
  EXPECT_EQ(text.substr(0, 6), "[\n  {\n");
  EXPECT_NE(text.back(), '\n');
}

TEST_F(ConfigManagerTest, DuplicatesReplaceTheFirstAndDeleteAll) {
  // Written straight to the file, because save_connection replaces an entry with the same id and
  // so could not produce two "d" entries.
  write_text_file(file(),
                  json::write_pretty(std::vector<ConnectionConfig>{conn("d", "1"), conn("x", "X"), conn("d", "2")}));
  // From d:1, x:X, d:2 the save changes the first "d" and leaves the second; the delete further
  // down then removes both.
  configs.save_connection(data, conn("d", "new"));
  EXPECT_EQ(ids(), (std::vector<std::string>{"d:new", "x:X", "d:2"}));
  configs.delete_connection(data, "d");
  EXPECT_EQ(ids(), (std::vector<std::string>{"x:X"}));
}

TEST_F(ConfigManagerTest, PasswordsAreStoredProtectedAndReadInClear) {
  // The quote inside the password has to survive JSON escaping. The search below stops before it,
  // at "s3cr", so it would find the clear text whether escaped or not.
  configs.save_connection(data, conn("a", "A", "s3cr\"et"));
  std::string text = read_text_file(file());
  EXPECT_EQ(text.find("s3cr"), std::string::npos);
  EXPECT_NE(text.find("tw-secret:"), std::string::npos);
  EXPECT_EQ(configs.load_connections(data)[0].password, "s3cr\"et");
  // Another manager on the same store reads it too.
  ConfigManager other{std::make_shared<SecretStore>(root.path())};
  EXPECT_EQ(other.load_connections(data)[0].password, "s3cr\"et");
}

TEST_F(ConfigManagerTest, AClearPasswordFromAnOlderFileIsProtectedOnTheNextSave) {
  // Serialising the list directly bypasses the SecretStore, so the password lands in the file as
  // clear text.
  write_text_file(file(), json::write_pretty(std::vector<ConnectionConfig>{conn("old", "O", "plain-pw")}));
  EXPECT_EQ(configs.load_connections(data)[0].password, "plain-pw");
  // Saving a different entry is enough: the whole list is written again, and the clear password of
  // "old" is protected on the way.
  configs.save_connection(data, conn("b", "B"));
  EXPECT_EQ(read_text_file(file()).find("plain-pw"), std::string::npos);
  EXPECT_EQ(configs.load_connections(data)[0].password, "plain-pw");
}

// One connection is read for its own use (get_objects, the assistant):
// only its password is revealed, so a damaged or locked password of
// another entry neither blocks nor shows in the log.
TEST_F(ConfigManagerTest, OneConnectionIsReadWithOnlyItsOwnPasswordRevealed) {
  configs.save_connection(data, conn("a", "A", "pw-a"));
  configs.save_connection(data, conn("b", "B", "pw-b"));
  configs.save_connection(data, conn("c", "C"));
  configs.save_connection(data, conn("b", "B twice", "pw-b2"));  // replaces b in place
  std::string text = read_text_file(file());
  // Finds the first protected text, which belongs to "a" because replacing "b" did not change the
  // order.
  const auto at = text.find("tw-secret:v1:gcm:");
  ASSERT_NE(at, std::string::npos);  // a's password, the first in the file
  // The replacement is also 17 characters long and keeps the "tw-secret:" prefix, so the value
  // still counts as protected but cannot be revealed. Loading "a" therefore gives kLockedSecret
  // and not the raw text.
  text.replace(at, 17, "tw-secret:v1:bad:");
  write_text_file(file(), text);

  struct Case {
    const char* id;
    std::optional<std::string> name;  // nullopt: no such entry
    std::optional<std::string> password;
    bool logs_a;  // the damaged password of a is named in the log
  };
  const Case cases[] = {
      {"b", "B twice", "pw-b2", false},
      {"c", "C", std::nullopt, false},
      {"none", std::nullopt, std::nullopt, false},
      {"a", "A", std::string(kLockedSecret), true},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so a line logged while reading one entry cannot count for
    // another.
    test::LogCapture log;
    const std::optional<ConnectionConfig> got = configs.load_connection(data, c.id);
    ASSERT_EQ(got.has_value(), c.name.has_value()) << c.id;
    if (got) {
      EXPECT_EQ(got->name, *c.name) << c.id;
      EXPECT_EQ(got->password, c.password) << c.id;
    }
    // Checks both directions: the line must appear when "a" itself is read and must be absent for
    // the other ids.
    EXPECT_EQ(log.text().find("connection a cannot be revealed") != std::string::npos, c.logs_a) << c.id;
  }
  EXPECT_EQ(configs.reveal_saved_password(data, "b"), "pw-b2");
  // Where load_connection puts the marker in place of a password it cannot reveal,
  // reveal_saved_password throws.
  EXPECT_THROW(configs.reveal_saved_password(data, "a"), ConfigError);
}

// The key file moved away (or a locked keyring) at the next start: what is
// stored must survive every rewrite and come back with the key.
class LockedPasswordTest : public ConfigManagerTest {
 protected:
  std::filesystem::path key() const { return root / "secret.key"; }
  std::filesystem::path away() const { return root / "secret.key.away"; }

  // A manager as the next start makes it: no key held in memory.
  ConfigManager fresh() const { return ConfigManager{std::make_shared<SecretStore>(root.path())}; }

  // id -> password exactly as connections.json holds it.
  std::map<std::string, std::optional<std::string>> stored() const {
    // Parses the file without a SecretStore, so protected texts come out unrevealed and can be
    // compared character by character.
    std::map<std::string, std::optional<std::string>> out;
    for (auto& c : json::read_text<std::vector<ConnectionConfig>>(read_text_file(file()))) out[c.id] = c.password;
    return out;
  }

  std::map<std::string, std::optional<std::string>> loaded(const ConfigManager& m) const {
    std::map<std::string, std::optional<std::string>> out;
    for (auto& c : m.load_connections(data)) out[c.id] = c.password;
    return out;
  }

  // The marker that loading gives in place of a password it cannot reveal. Saving it back means
  // "keep what is stored".
  const std::optional<std::string> locked{std::string(kLockedSecret)};
};

TEST_F(LockedPasswordTest, RewritesKeepTheStoredTextAndTheKeyBringsItBack) {
  configs.save_connection(data, conn("a", "A", "pw-a"));
  configs.save_connection(data, conn("b", "B", "pw-b"));
  const auto before = stored();
  std::filesystem::rename(key(), away());

  // Made after the key file was moved, so it has to start without the key; configs, which did the
  // saves above, is not used for the locked part.
  const ConfigManager locked_start = fresh();
  EXPECT_EQ(loaded(locked_start), (std::map<std::string, std::optional<std::string>>{{"a", locked}, {"b", locked}}));

  struct Step {
    const char* name;
    std::function<void()> run;
  };
  // The steps run in order on the same file, each starting from what the last one left: c is
  // added, b is renamed to B2 with its password kept, c is deleted, then the list is saved with
  // markers for both a and b.
  const std::vector<Step> steps = {
      {"another connection saved", [&] { locked_start.save_connection(data, conn("c", "C")); }},
      {"the locked one saved back with the marker",
       [&] { locked_start.save_connection(data, conn("b", "B2", locked)); }},
      {"another connection deleted", [&] { locked_start.delete_connection(data, "c"); }},
      {"the whole list saved back as loaded",
       [&] { locked_start.save_connections(data, locked_start.load_connections(data)); }},
  };
  for (const auto& step : steps) {
    step.run();
    const auto now = stored();
    // Compares the stored texts, not revealed passwords, since nothing can be revealed while the
    // key is away. A marker written to the file as if it were a password would show up here.
    EXPECT_EQ(now.at("a"), before.at("a")) << step.name;
    EXPECT_EQ(now.at("b"), before.at("b")) << step.name;
  }
  EXPECT_FALSE(std::filesystem::exists(key())) << "keeping a stored text needs no key";
  // Index 1 is b again, as c is gone and the order was kept. Saving with the marker still applied
  // the other fields, here the name.
  EXPECT_EQ(locked_start.load_connections(data)[1].name, "B2");

  std::filesystem::rename(away(), key());
  // Each fresh() manager starts after the key is back, so the passwords must come from the stored
  // texts and not from memory.
  EXPECT_EQ(loaded(fresh()), (std::map<std::string, std::optional<std::string>>{{"a", "pw-a"}, {"b", "pw-b"}}));
  EXPECT_EQ(fresh().reveal_saved_password(data, "b"), "pw-b");
}

TEST_F(LockedPasswordTest, ANewValueReplacesTheLockedOneAndLeavesTheOthers) {
  configs.save_connection(data, conn("a", "A", "pw-a"));
  configs.save_connection(data, conn("b", "B", "pw-b"));
  const auto before = stored();
  std::filesystem::rename(key(), away());

  const ConfigManager locked_start = fresh();
  EXPECT_THROW(locked_start.reveal_saved_password(data, "b"), ConfigError);
  // A real value instead of the marker: b gets a new protected text even though its old one could
  // not be revealed, while a keeps its text and stays locked.
  locked_start.save_connection(data, conn("b", "B", "typed-again"));
  EXPECT_EQ(stored().at("a"), before.at("a"));
  EXPECT_NE(stored().at("b"), before.at("b"));
  EXPECT_EQ(read_text_file(file()).find("typed-again"), std::string::npos);
  EXPECT_EQ(loaded(locked_start),
            (std::map<std::string, std::optional<std::string>>{{"a", locked}, {"b", "typed-again"}}));
  EXPECT_EQ(locked_start.reveal_saved_password(data, "b"), "typed-again");
  // An unknown id gives nullopt, unlike a locked password, which throws.
  EXPECT_EQ(locked_start.reveal_saved_password(data, "none"), std::nullopt);
}

// The key is in place here, so the refusal comes from the marker having no stored text to stand
// for, whether the entry is unknown or has no password.
TEST_F(LockedPasswordTest, TheMarkerWithNothingStoredIsRefusedAndWritesNothing) {
  configs.save_connection(data, conn("a", "A"));
  const std::string text = read_text_file(file());
  const std::vector<std::pair<const char*, std::function<void()>>> saves = {
      {"unknown id", [&] { configs.save_connection(data, conn("new", "N", locked)); }},
      {"entry without a password", [&] { configs.save_connection(data, conn("a", "A", locked)); }},
      {"whole list", [&] { configs.save_connections(data, {conn("a", "A", locked)}); }},
  };
  for (const auto& [name, save] : saves) {
    EXPECT_EQ(error_of(save), kLockedPasswordError) << name;
    // The file must be identical after each refusal, so the check has to come before anything is
    // written.
    EXPECT_EQ(read_text_file(file()), text) << name;
  }
}

// The app and tarnwick-invoke (or two app instances) save at the same time:
// each save is a read-modify-write that must not overwrite another process's.
TEST_F(ConfigManagerTest, SavesOfSeveralProcessesAtOnceAreAllKept) {
  constexpr int kProcesses = 5, kSaves = 30;
  std::vector<int> statuses = test::run_in_children(kProcesses, [&](int p) {
    // Each child makes its own manager, so the processes share nothing but the files under root.
    ConfigManager own{std::make_shared<SecretStore>(root.path())};
    for (int i = 0; i < kSaves; ++i) {
      const std::string id = "p" + std::to_string(p) + "-" + std::to_string(i);
      // Odd numbers carry a password and even ones do not, so 15 of the 30 saves in each process
      // also go through the shared secret store.
      own.save_connection(data, conn(id, id, i % 2 ? std::optional<std::string>("pw-" + id) : std::nullopt));
    }
    return 0;  // every save acknowledged (a failure throws: status 98)
  });
  ASSERT_EQ(statuses, std::vector<int>(kProcesses, 0));
  auto list = configs.load_connections(data);
  // 5 processes with 30 saves make 150 entries. A save that overwrote another's would leave fewer,
  // and finding each of the 150 distinct ids below rules out duplicates making up the number.
  ASSERT_EQ(list.size(), static_cast<std::size_t>(kProcesses * kSaves));
  std::map<std::string, std::optional<std::string>> got;
  for (auto& c : list) got[c.id] = c.password;
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kSaves; ++i) {
      const std::string id = "p" + std::to_string(p) + "-" + std::to_string(i);
      ASSERT_TRUE(got.count(id)) << id;
      // Read by the parent's manager, so a password protected by a child has to be readable
      // outside that process.
      EXPECT_EQ(got[id], i % 2 ? std::optional<std::string>("pw-" + id) : std::nullopt) << id;
    }
  }
}

TEST_F(ConfigManagerTest, WithoutAStoreOfItsOwnTheDataFolderScopesTheSecrets) {
  ConfigManager plain;
  plain.save_connection(data, conn("a", "A", "pw"));
  // Searches for the value with its quotes, because the two letters alone could turn up by chance
  // inside a protected text.
  EXPECT_EQ(read_text_file(file()).find("\"pw\""), std::string::npos);
  EXPECT_EQ(plain.load_connections(data)[0].password, "pw");
}

TEST_F(ConfigManagerTest, UnreadableFilesFailWithTheReadersMessageAndStayAsTheyWere) {
  struct Case {
    std::string content;
    std::string message_part;
  };
  // In turn: a list cut short, an object where a list is expected, an id of the wrong type, and a
  // byte that is not valid UTF-8. The JSON cases fix the line but not the column.
  const Case cases[] = {
      {"[{\"id\": \"a\",", "at line 1 column"},
      {"{\"id\": \"a\"}", "at line 1 column"},
      {"[{\"id\": 5}]", "at line 1 column"},
      {"[\"\xFF\"]", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    write_text_file(file(), c.content);
    std::string load = error_of([&] { configs.load_connections(data); });
    EXPECT_NE(load.find(c.message_part), std::string::npos) << load;
    // The text names the file and what to do about it.
    EXPECT_EQ(load.rfind(file().string() + " cannot be read (", 0), 0u) << load;
    EXPECT_NE(load.find("). Repair it, or move it away to start with no saved connections"), std::string::npos) << load;
    // Save and delete read the list before they write, so they must stop with the same text as the
    // load and leave the content as it was.
    EXPECT_EQ(error_of([&] { configs.save_connection(data, conn("n", "N")); }), load);
    EXPECT_EQ(error_of([&] { configs.delete_connection(data, "a"); }), load);
    EXPECT_EQ(read_text_file(file()), c.content);
  }
}

TEST_F(ConfigManagerTest, AFailedWriteAnswersTheSystemsMessage) {
  std::filesystem::create_directories(file());  // a folder where the file should be
  // Checks just that some ConfigError text comes back, as the wording is the system's and can
  // differ between platforms.
  EXPECT_FALSE(error_of([&] { configs.save_connections(data, {conn("a", "A")}); }).empty());
}

}  // namespace
}  // namespace tw
