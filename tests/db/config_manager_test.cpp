// connections.json: order, replacement, deletion, protected passwords and
// the errors of unreadable files (which are never overwritten).
#include "db/config_manager.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tw {
namespace {

using test::read_text_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_text_file;

// Checks that connections survive a round trip through one JSON file, and that failures leave that
// file alone. Each test gets its own temporary root with a nested data folder, drives the manager
// through load, save and delete, then compares either the reloaded list or the raw file text.
// Tests that need a state the manager would not write itself put the file there directly.
// Passwords are checked from both sides: hidden in the raw text, clear after loading.
ConnectionConfig conn(std::string id, std::string name, std::optional<std::string> password = std::nullopt) {
  ConnectionConfig c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.dbType = DbType::Sqlite;
  c.host = "/tmp/x.db";
  c.password = std::move(password);
  return c;
}

class ConfigManagerTest : public ::testing::Test {
 protected:
  TempDir root;
  // Members initialise in declaration order, so root and this variable must stay above configs,
  // whose SecretStore is built on root.
  ScopedEnv backend{"TARNWICK_SECRET_BACKEND", "file"};
  std::filesystem::path data = root / "data" / "nested";
  ConfigManager configs{std::make_shared<SecretStore>(root.path())};

  void SetUp() override { std::filesystem::create_directories(data); }

  std::filesystem::path file() const { return data / "connections.json"; }

  // Flattens each connection to "id:name", so one comparison covers order, count and replaced
  // names.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (auto& c : configs.load_connections(data)) out.push_back(c.id + ":" + c.name);
    return out;
  }

  // Catches ConfigError alone; another exception type escapes and fails the test. An empty result
  // means nothing was thrown.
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
  // Undoes SetUp, so the delete below has to create the folders as well as the file.
  std::filesystem::remove_all(data);
  EXPECT_TRUE(configs.load_connections(data).empty());
  configs.delete_connection(data, "any");
  EXPECT_EQ(read_text_file(file()), "[]");
}

TEST_F(ConfigManagerTest, SaveAppendsOrReplacesInPlace) {
  configs.save_connection(data, conn("a", "A"));
  configs.save_connection(data, conn("b", "B"));
  configs.save_connection(data, conn("a", "A2"));
  EXPECT_EQ(ids(), (std::vector<std::string>{"a:A2", "b:B"}));
  configs.delete_connection(data, "nope");
  EXPECT_EQ(ids(), (std::vector<std::string>{"a:A2", "b:B"}));
  std::string text = read_text_file(file());
  EXPECT_EQ(text.substr(0, 6), "[\n  {\n");
  EXPECT_NE(text.back(), '\n');
}

TEST_F(ConfigManagerTest, DuplicatesReplaceTheFirstAndDeleteAll) {
  // Written directly because save_connection replaces an entry with the same id and so could not
  // produce two "d" entries.
  write_text_file(file(), json::write_pretty(std::vector<ConnectionConfig>{conn("d", "1"), conn("x", "X"), conn("d", "2")}));
  configs.save_connection(data, conn("d", "new"));
  EXPECT_EQ(ids(), (std::vector<std::string>{"d:new", "x:X", "d:2"}));
  configs.delete_connection(data, "d");
  EXPECT_EQ(ids(), (std::vector<std::string>{"x:X"}));
}

TEST_F(ConfigManagerTest, PasswordsAreStoredProtectedAndReadInClear) {
  configs.save_connection(data, conn("a", "A", "s3cr\"et"));
  std::string text = read_text_file(file());
  // Searches only for the part before the quote, since JSON escaping would split the full password
  // and hide a leak.
  EXPECT_EQ(text.find("s3cr"), std::string::npos);
  EXPECT_NE(text.find("tw-secret:"), std::string::npos);
  EXPECT_EQ(configs.load_connections(data)[0].password, "s3cr\"et");
  // Another manager on the same store reads it too.
  ConfigManager other{std::make_shared<SecretStore>(root.path())};
  EXPECT_EQ(other.load_connections(data)[0].password, "s3cr\"et");
}

TEST_F(ConfigManagerTest, AClearPasswordFromAnOlderFileIsProtectedOnTheNextSave) {
  write_text_file(file(), json::write_pretty(std::vector<ConnectionConfig>{conn("old", "O", "plain-pw")}));
  EXPECT_EQ(configs.load_connections(data)[0].password, "plain-pw");
  // Saving "b" rewrites the whole list, which is what protects the untouched "old" entry.
  configs.save_connection(data, conn("b", "B"));
  EXPECT_EQ(read_text_file(file()).find("plain-pw"), std::string::npos);
  EXPECT_EQ(configs.load_connections(data)[0].password, "plain-pw");
}

TEST_F(ConfigManagerTest, WithoutAStoreOfItsOwnTheDataFolderScopesTheSecrets) {
  ConfigManager plain;
  plain.save_connection(data, conn("a", "A", "pw"));
  // The quotes make this match a whole JSON string, not two letters that happen to occur inside
  // the protected text.
  EXPECT_EQ(read_text_file(file()).find("\"pw\""), std::string::npos);
  EXPECT_EQ(plain.load_connections(data)[0].password, "pw");
}

TEST_F(ConfigManagerTest, UnreadableFilesFailWithTheReadersMessageAndStayAsTheyWere) {
  struct Case {
    std::string content;
    std::string message_part;
  };
  // In order: a truncated array, an object instead of a list, a number as id, and a byte that is
  // not UTF-8.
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
    // Save and delete must fail with the same text as the load. The check above rules out an empty
    // one, so equality cannot pass on two silent successes.
    EXPECT_EQ(error_of([&] { configs.save_connection(data, conn("n", "N")); }), load);
    EXPECT_EQ(error_of([&] { configs.delete_connection(data, "a"); }), load);
    EXPECT_EQ(read_text_file(file()), c.content);
  }
}

TEST_F(ConfigManagerTest, AFailedWriteAnswersTheSystemsMessage) {
  std::filesystem::create_directories(file());  // a folder where the file should be
  EXPECT_FALSE(error_of([&] { configs.save_connections(data, {conn("a", "A")}); }).empty());
}

}  // namespace
}  // namespace tw
