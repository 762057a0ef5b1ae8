// Saved scripts: names, folder levels, no silent replacement, save-back to
// the opened file, and confinement of every path to the connection folder.
#include "scripts/script_manager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <latch>

#include "history/store_error.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using tw::ScriptInfo;
using tw::ScriptManager;
using tw::ScriptSave;
using tw::test::read_text_file;
using tw::test::TempDir;
using tw::test::write_text_file;

namespace {

// Each test gets its own data folder and manager. Tests look at files on disk through conn(), the
// folder of connection "c1", so the manager's answers are checked against what was really written.
struct Scripts : ::testing::Test {
  TempDir data;
  ScriptManager scripts;
  fs::path conn() const { return data.path() / "scripts" / "c1"; }

  // Leaves the opened path and the overwrite flag at ScriptSave's defaults, so saving a name twice
  // through this helper is refused. Tests that need either one build a ScriptSave themselves.
  ScriptInfo save(std::string name, std::string content, std::optional<std::string> db = {},
                  std::optional<std::string> schema = {}) {
    ScriptSave r;
    r.connectionId = "c1";
    r.name = std::move(name);
    r.content = std::move(content);
    r.database = std::move(db);
    r.schema = std::move(schema);
    return scripts.save_script(data.path(), r);
  }
  // Gives the text of a StoreError, or "no error" when f returns. A missing refusal therefore
  // shows up as a plain text mismatch, and an exception of another type passes through and fails
  // the test.
  std::string error_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const tw::StoreError& e) {
      return e.what();
    }
    return "no error";
  }
};

}  // namespace

TEST_F(Scripts, NamesAndLevelsFollowTheLayout) {
  struct Case {
    const char* name;
    std::optional<std::string> db, schema;
    fs::path file;
  };
  // The suffix check is case-sensitive: "r.sql" stays, while "s.SQL" becomes "s.SQL.sql". A schema
  // without a database adds no folder ("t"), but with an empty database text it does ("v" goes to
  // s/v.sql). The slash in "a/b" is written as %2F, so that database stays one folder level.
  const std::vector<Case> cases = {
      {"q", {}, {}, "q.sql"},
      {"r.sql", {}, {}, "r.sql"},
      {"s.SQL", {}, {}, "s.SQL.sql"},
      {"t", {}, std::string("s"), "t.sql"},
      {"u", std::string("d"), std::string("s"), "d/s/u.sql"},
      {"v", std::string(""), std::string("s"), "s/v.sql"},
      {"w", std::string("a/b"), {}, "a%2Fb/w.sql"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptInfo info = save(c.name, "SELECT 1;\r\n", c.db, c.schema);
    EXPECT_EQ(info.name, c.file.filename().string());
    EXPECT_EQ(info.path, (conn() / c.file).string());
    // The answer repeats the levels as they were given, even where the path can't show them: "t"
    // lies at the top but reports schema "s", and "v" reports an empty database, not an absent
    // one.
    EXPECT_EQ(info.database, c.db);
    EXPECT_EQ(info.schema, c.schema);
    EXPECT_EQ(read_text_file(conn() / c.file), "SELECT 1;\r\n");
    EXPECT_TRUE(info.modifiedAt.ends_with("+00:00")) << info.modifiedAt;
  }
}

TEST_F(Scripts, ExistingNameIsNotReplacedWithoutConsent) {
  ScriptInfo first = save("report", "one");
  EXPECT_EQ(error_of([&] { save("report", "two"); }), "Script already exists");
  // "report" and "report.sql" lead to the same file, so the second spelling must not get round the
  // refusal.
  EXPECT_EQ(error_of([&] { save("report.sql", "two"); }), "Script already exists");
  EXPECT_EQ(read_text_file(first.path), "one");
  ScriptSave r{"c1", "report", "two", {}, {}, {}, /*overwrite=*/true};
  scripts.save_script(data.path(), r);
  EXPECT_EQ(read_text_file(first.path), "two");
}

// Saves of one new name sent at once (two windows, a double click): one of
// them writes the file, every other one is told the name is taken, and the
// file holds the text of the one that was answered with success.
TEST_F(Scripts, SavesOfOneNewNameAtOnceWriteOnceAndRefuseTheRest) {
  constexpr int kSavers = 4;
  for (int round = 0; round < 25; ++round) {
    // A fresh name for each round: with the file of an earlier round in place, all four savers
    // would be refused.
    const std::string name = "race" + std::to_string(round);
    // Holds every saver until the fourth has arrived, so the saves overlap. The latch and the name
    // are declared before the futures, whose destructors wait for their tasks, so both outlive the
    // threads that use them.
    std::latch start(kSavers);
    std::vector<std::future<std::string>> saves;
    for (int i = 0; i < kSavers; ++i) {
      // The async policy is required: a deferred task would run inside get() and wait at the latch
      // for savers that never start. The index is captured by value because the loop changes it
      // while the tasks run.
      saves.push_back(std::async(std::launch::async, [&, i] {
        start.arrive_and_wait();
        return error_of([&] { save(name, "text of saver " + std::to_string(i)); });
      }));
    }
    std::vector<int> written;
    for (int i = 0; i < kSavers; ++i) {
      const std::string outcome = saves[static_cast<std::size_t>(i)].get();
      if (outcome == "no error")
        written.push_back(i);
      else
        EXPECT_EQ(outcome, "Script already exists");
    }
    // Must stop the test here on failure, since written[0] is read next.
    ASSERT_EQ(written.size(), 1u) << name;
    EXPECT_EQ(read_text_file(conn() / (name + ".sql")), "text of saver " + std::to_string(written[0]));
  }
}

TEST_F(Scripts, SavingAnOpenedScriptWritesBackToItsFile) {
  ScriptInfo opened = save("daily", "old", std::string("shop"));
  // The tab's title may have changed and its database may differ now.
  ScriptSave r{"c1", "renamed tab", "new", std::string("other"), {}, opened.path, false};
  // The opened path alone decides the target. The new name and database move nothing, and the file
  // is replaced although overwrite is false, because saving back to the opened file needs no
  // further consent.
  ScriptInfo info = scripts.save_script(data.path(), r);
  EXPECT_EQ(info.path, opened.path);
  EXPECT_EQ(read_text_file(opened.path), "new");
  EXPECT_FALSE(fs::exists(conn() / "other"));

  TempDir outside;
  write_text_file(outside.path() / "x.sql", "theirs");
  // Four paths that may not be written back to: a file outside the data folder, a way through ".."
  // into another connection, a relative path, and a file that doesn't exist inside the right
  // folder.
  for (const std::string& p : {(outside.path() / "x.sql").string(), (conn() / ".." / "c2" / "x.sql").string(),
                               std::string("daily.sql"), (conn() / "missing.sql").string()}) {
    SCOPED_TRACE(p);
    // Overwrite is true here to show that consent to replace doesn't widen where a save may go.
    ScriptSave back{"c1", "n", "evil", {}, {}, p, true};
    EXPECT_THROW(scripts.save_script(data.path(), back), tw::StoreError);
  }
  EXPECT_EQ(read_text_file(outside.path() / "x.sql"), "theirs");
}

TEST_F(Scripts, BadNamesAreRefusedAndCreateNothing) {
  // The NUL case passes its length, 3, because a plain literal would end at the NUL and give the
  // valid name "a".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../evil", "The script name may not hold a path separator"},
      {"a/b", "The script name may not hold a path separator"},
      {"..", "The script name may not be \".\" or \"..\""},
      {"", "The script name is empty"},
      {std::string("a\0b", 3), "The script name may not hold a NUL character"},
  };
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_of([&] { save(name, "x"); }), error);
  }
  ScriptSave bad_conn{"../c", "q", "x", {}, {}, {}, false};
  EXPECT_TRUE(error_of([&] { scripts.save_script(data.path(), bad_conn); }).starts_with("Refused: connectionId"));
  // The data folder starts empty, so a missing "scripts" folder proves that names and the
  // connection id are checked before any folder is made.
  EXPECT_FALSE(fs::exists(data.path() / "scripts"));
}

TEST_F(Scripts, ReadOnlyInsideTheConnectionFolder) {
  ScriptInfo info = save("q", "SELECT 'ä'");
  EXPECT_EQ(scripts.read_script(data.path(), "c1", info.path), "SELECT 'ä'");
  EXPECT_EQ(error_of([&] { scripts.read_script(data.path(), "c1", (conn() / "none.sql").string()); }),
            "Script not found");
  // The same path is "not found" for c1 but refused for c2: the folder check comes before the
  // question whether the file exists.
  EXPECT_EQ(error_of([&] { scripts.read_script(data.path(), "c2", (conn() / "none.sql").string()); }).substr(0, 7),
            "Refused");
  TempDir outside;
  write_text_file(outside.path() / "secret.sql", "secret");
  fs::create_symlink(outside.path() / "secret.sql", conn() / "link.sql");
  fs::create_directory_symlink(outside.path(), conn() / "dir");
  // The last two paths lead to, or name, the readable q.sql. They are refused for their form: one
  // holds "..", the other is relative.
  for (const fs::path& p : {outside.path() / "secret.sql", conn() / "link.sql", conn() / "dir" / "secret.sql",
                            conn() / ".." / "c1" / "q.sql", fs::path("q.sql")}) {
    SCOPED_TRACE(p.string());
    EXPECT_TRUE(error_of([&] { scripts.read_script(data.path(), "c1", p.string()); }).starts_with("Refused"));
  }
  // A link in place of a level is not written through either.
  EXPECT_TRUE(error_of([&] { save("q", "x", std::string("dir")); }).find("symbolic link") != std::string::npos);
  EXPECT_FALSE(fs::exists(outside.path() / "q.sql"));
}

TEST_F(Scripts, ListingReportsLevelsAndFollowsNoLinks) {
  EXPECT_TRUE(scripts.list_scripts(data.path(), "c1", {}, {}).empty());
  // Listing without a database creates nothing, unlike the listing of "new" at the end of this
  // test.
  EXPECT_FALSE(fs::exists(conn()));
  save("x", "1");
  save("y", "1", std::string("d"));
  save("z", "1", std::string("d"), std::string("s"));
  save("w", "1", std::string("a/b"));
  // A folder below the schema level adds no third level: deep.sql in d/s/t is reported with
  // database "d" and schema "s".
  fs::create_directories(conn() / "d" / "s" / "t");
  write_text_file(conn() / "d" / "s" / "t" / "deep.sql", "1");
  // This file, the bare ".sql" and the folder named folder.sql must all be missing from the list:
  // an entry needs a lower-case suffix, a name before it, and to be a file.
  write_text_file(conn() / "upper.SQL", "1");
  write_text_file(conn() / ".sql", "1");
  fs::create_directories(conn() / "folder.sql");
  TempDir outside;
  write_text_file(outside.path() / "o.sql", "1");
  fs::create_directory_symlink(outside.path(), conn() / "link");
  // A link back to the connection folder would make a walk that follows links go round in circles.
  fs::create_directory_symlink(conn(), conn() / "loop");

  std::vector<std::string> got;
  for (const auto& i : scripts.list_scripts(data.path(), "c1", {}, {})) {
    got.push_back(i.name + "|" + i.database.value_or("-") + "|" + i.schema.value_or("-"));
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"deep.sql|d|s", "w.sql|a/b|-", "x.sql|-|-", "y.sql|d|-", "z.sql|d|s"}));

  // A database without a schema selects only the files directly in its folder, so z.sql and
  // deep.sql are left out.
  auto only_d = scripts.list_scripts(data.path(), "c1", std::string("d"), {});
  ASSERT_EQ(only_d.size(), 1u);
  EXPECT_EQ(only_d[0].name, "y.sql");
  EXPECT_EQ(only_d[0].database, "d");
  EXPECT_FALSE(only_d[0].schema);
  EXPECT_TRUE(scripts.list_scripts(data.path(), "c1", std::string("new"), {}).empty());
  EXPECT_TRUE(fs::is_directory(conn() / "new"));
}

// The fraction takes 0, 3, 6 or 9 digits, the fewest that lose nothing: 120000000 ns gives .120,
// and 123456700 ns needs all nine. Second -1 must fall on the day before the epoch.
TEST(ScriptTimes, Rfc3339WithOffsetAndShortestFraction) {
  EXPECT_EQ(tw::rfc3339_utc(1740816942, 0), "2025-03-01T08:15:42+00:00");
  EXPECT_EQ(tw::rfc3339_utc(1740816942, 120000000), "2025-03-01T08:15:42.120+00:00");
  EXPECT_EQ(tw::rfc3339_utc(1740816942, 123456000), "2025-03-01T08:15:42.123456+00:00");
  EXPECT_EQ(tw::rfc3339_utc(1740816942, 123456700), "2025-03-01T08:15:42.123456700+00:00");
  EXPECT_EQ(tw::rfc3339_utc(-1, 0), "1969-12-31T23:59:59+00:00");
}
