// Tab snapshots: the folder layout, exclusive names that never go
// backwards, pruning that touches only snapshot files, confinement of every
// path to the snapshots folder, and the summaries.
#include "history/snapshot_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "history/store_error.hpp"
#include "support/test_support.hpp"
#include "util/run_in_children.hpp"

namespace fs = std::filesystem;
using tw::LocalSeconds;
using tw::SnapshotStore;
using tw::SnapshotTarget;
using tw::test::read_text_file;
using tw::test::TempDir;
using tw::test::write_text_file;

namespace {

// Runs a SnapshotStore on a temporary data folder with a clock that the test sets by hand, so the
// name of a saved file is known in advance. The fixture tests save or plant files, move `now`
// where time matters, and then compare the folder on disk with what `list`, `read` and `summaries`
// answer. Expected paths are built here from the folder names, not asked of the store, so a change
// of layout shows as a failure. `at` dereferences the parse result unchecked, so its argument must
// be a valid stamp.
LocalSeconds at(const char* stamp) { return *tw::parse_snapshot_stamp(stamp); }

struct Snapshots : ::testing::Test {
  TempDir data;
  LocalSeconds now = at("20250309_081542");
  // The clock captures `this` and reads `now` at each call, so a test that changes `now` moves the
  // time of the next save without a new store.
  SnapshotStore store{[this] { return now; }};
  // The schema is absent, which gives a path of three levels. `folder()` spells the same path by
  // hand, so the two must change together.
  SnapshotTarget tab{"c1", std::string("db1"), std::nullopt, "t1"};

  fs::path folder() const { return data.path() / "snapshots" / "c1" / "db1" / "t1"; }
  // Directory iteration has no fixed order, hence the sort before any comparison. Subfolders are
  // listed as well as files, names that start with a dot are not, and a missing folder throws.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder())) {
      const std::string n = e.path().filename().string();
      if (!n.starts_with('.')) out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // An empty limit or day count means that rule does not prune, so a plain `save("x")` deletes
  // nothing.
  void save(const std::string& text, std::optional<std::uint64_t> limit = {}, std::optional<std::uint64_t> days = {}) {
    store.save(data.path(), tab, text, limit, days);
  }
};

}  // namespace

TEST(SnapshotStamp, FormatsAndReadsOnlyTheExactForm) {
  EXPECT_EQ(tw::snapshot_stamp(at("20250301_081542")), "20250301_081542");
  // One second past the end of a year has to carry through every field, from the seconds up to the
  // year.
  EXPECT_EQ(tw::snapshot_stamp(at("19991231_235959") + 1), "20000101_000000");
  // In order: month 13, 30 February, hour 24, a dash for the underscore, one digit short, one
  // digit too many, and no digits at all.
  for (const char* bad : {"20251301_000000", "20250230_000000", "20250301_240000", "20250301-081542", "20250301_08154",
                          "20250301_0815420", "notes"}) {
    EXPECT_FALSE(tw::parse_snapshot_stamp(bad)) << bad;
  }
}

TEST_F(Snapshots, SameTextIsSkippedOnlyAgainstTheNewest) {
  save("A");
  save("A");
  EXPECT_EQ(names(), (std::vector<std::string>{"20250309_081542.sql"}));
  now += 10;
  save("B");
  now += 10;
  // The oldest file already holds "A", but the newest holds "B", so this save counts. The files
  // are then 081542, 081552, 081602 and, for the save with the newline in that same second, a
  // fourth.
  save("A");
  save("A\n");  // a final newline is a different text
  EXPECT_EQ(names().size(), 4u);
  EXPECT_EQ(read_text_file(folder() / "20250309_081542.sql"), "A");
}

TEST_F(Snapshots, TwoSavesInOneSecondKeepBothInOrder) {
  save("first");
  save("second");
  save("third");
  // The clock stands still, so each save finds its second taken and moves on to the next free one:
  // 42, 43, 44.
  EXPECT_EQ(names(), (std::vector<std::string>{"20250309_081542.sql", "20250309_081543.sql", "20250309_081544.sql"}));
  EXPECT_EQ(read_text_file(folder() / "20250309_081542.sql"), "first");
  auto list = store.list(data.path(), tab);
  ASSERT_EQ(list.size(), 3u);
  // `list` puts the newest first, the reverse of the sorted file names.
  EXPECT_EQ(list[0].timestamp, "20250309_081544");
  EXPECT_EQ(read_text_file(list[0].path), "third");
}

TEST_F(Snapshots, ClockSetBackNeitherReordersNorLosesTheNewest) {
  save("v1");
  now += 60;
  save("v2");
  now -= 3600;  // the clock goes back an hour
  // The clock now says 07:16:42, before both earlier files. Named by the clock alone, "v3" would
  // sort as the oldest and the limit of 2 would delete it; named after "v2", it stays and "v1"
  // goes.
  save("v3", /*limit=*/2);
  auto list = store.list(data.path(), tab);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(read_text_file(list[0].path), "v3");
  EXPECT_EQ(read_text_file(list[1].path), "v2");
  EXPECT_GT(list[0].timestamp, list[1].timestamp);
}

TEST_F(Snapshots, PruningTouchesOnlySnapshotFilesAndKeepsTheNewOne) {
  fs::create_directories(folder() / "20250101_000000.sql");  // a folder of snapshot form
  write_text_file(folder() / "notes.txt", "mine");
  write_text_file(folder() / "20250101_000001.sql.bak", "mine");
  write_text_file(folder() / "20250101_000002.SQL", "mine");
  write_text_file(folder() / "20250102_000000.sql", "old");
  // Zero for both limits is the strictest setting: "old" is deleted, yet the file just written
  // stays although the count allowed is 0.
  save("new", /*limit=*/0, /*days=*/0);
  EXPECT_EQ(names(), (std::vector<std::string>{"20250101_000000.sql", "20250101_000001.sql.bak", "20250101_000002.SQL",
                                               "20250309_081542.sql", "notes.txt"}));
  // The list of names cannot tell a folder from a file, so the kind is checked apart.
  EXPECT_TRUE(fs::is_directory(folder() / "20250101_000000.sql"));
}

TEST_F(Snapshots, RetentionByAgeThenByCount) {
  struct Case {
    const char* name;
    std::vector<const char*> existing;
    std::optional<std::uint64_t> limit, days;
    std::vector<std::string> left;
  };
  // Age counts in whole days, and a file goes when its age is more than the limit. Against
  // 20250309_081542, a stamp of 20250301_081542 is 8 days old and goes at limit 7, while one an
  // hour later is still 7 and stays. The count includes the new file, so limit 3 leaves two older
  // ones. After a stamp in 2099 the new file takes the second that follows it.
  const std::vector<Case> cases = {
      {"7 days 23 hours kept, 8 days gone",
       {"20250301_081542", "20250301_091542"},
       {},
       7,
       {"20250301_091542.sql", "20250309_081542.sql"}},
      {"limitDays 0 keeps what is under a day",
       {"20250308_081542", "20250308_081543"},
       {},
       0,
       {"20250308_081543.sql", "20250309_081542.sql"}},
      {"limit 3 of four plus one",
       {"20250305_000000", "20250306_000000", "20250307_000000", "20250308_000000"},
       3,
       {},
       {"20250307_000000.sql", "20250308_000000.sql", "20250309_081542.sql"}},
      {"no limits delete nothing", {"20200101_000000"}, {}, {}, {"20200101_000000.sql", "20250309_081542.sql"}},
      {"future stamps are not aged", {"20990101_000000"}, {}, 0, {"20990101_000000.sql", "20990101_000001.sql"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Files left from the case before would count toward this one's limits and change its newest
    // stamp.
    fs::remove_all(data.path() / "snapshots");
    fs::create_directories(folder());
    // Each planted file holds its own stamp as text, which differs from "new"; an equal text in
    // the newest file would make the save a skip.
    for (const char* s : c.existing) write_text_file(folder() / (std::string(s) + ".sql"), s);
    save("new", c.limit, c.days);
    EXPECT_EQ(names(), c.left);
  }
}

TEST_F(Snapshots, FolderLevelsAndObjectNamesWithSeparators) {
  struct Case {
    SnapshotTarget target;
    fs::path folder;
  };
  // A schema without a database, or with an empty one, is dropped, and an empty level adds no
  // folder. Separators and dots in database and schema names are percent-encoded, so each name
  // stays one folder.
  const std::vector<Case> cases = {
      {{"c", std::string("d"), std::string("s"), "t"}, "c/d/s/t"},
      {{"c", std::nullopt, std::string("s"), "t"}, "c/t"},
      {{"c", std::string(""), std::string("s"), "t"}, "c/t"},
      {{"c", std::string("d"), std::string(""), "t"}, "c/d/t"},
      {{"", std::nullopt, std::nullopt, "t"}, "t"},
      {{"c", std::string("a/b"), std::string(".."), "t"}, "c/a%2Fb/%2E%2E/t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    store.save(data.path(), c.target, "x", {}, {});
    EXPECT_TRUE(fs::is_regular_file(data.path() / "snapshots" / c.folder / "20250309_081542.sql"));
  }
  auto sums = store.summaries(data.path());
  // The summary has to decode the folder names again: "a%2Fb" comes back as "a/b" and "%2E%2E" as
  // "..".
  auto odd = std::find_if(sums.begin(), sums.end(), [](const auto& s) { return s.database == "a/b"; });
  ASSERT_NE(odd, sums.end());
  EXPECT_EQ(odd->schema, "..");
  EXPECT_EQ(odd->tabId, "t");
}

TEST_F(Snapshots, PathsCannotLeaveTheSnapshotsFolder) {
  TempDir outside;
  write_text_file(outside.path() / "secret.sql", "secret");
  // Connection and tab ids are refused where database and schema names would be encoded. The NUL
  // case gives its length, since a plain literal would end at "a"; the last case names no folder
  // at all.
  const std::vector<SnapshotTarget> refused = {
      {"c", std::nullopt, std::nullopt, ".."},   {"..", std::nullopt, std::nullopt, "t"},
      {"c", std::nullopt, std::nullopt, "a/b"},  {"c/../..", std::nullopt, std::nullopt, "t"},
      {"c", std::nullopt, std::nullopt, "a\\b"}, {"c", std::nullopt, std::nullopt, std::string("a\0b", 3)},
      {"", std::nullopt, std::nullopt, ""},
  };
  for (const auto& t : refused) {
    SCOPED_TRACE(t.connectionId + " / " + t.tabId);
    EXPECT_THROW(store.save(data.path(), t, "x", {}, {}), tw::StoreError);
    EXPECT_THROW(store.list(data.path(), t), tw::StoreError);
  }
  // The refusal comes before any folder is made, even the snapshots folder itself.
  EXPECT_FALSE(fs::exists(data.path() / "snapshots"));

  // A tab folder replaced by a link to somewhere else.
  fs::create_directories(data.path() / "snapshots" / "c1" / "db1");
  // The link leads to a real, writable folder, so a save that followed it would succeed and leave
  // its file there.
  fs::create_directory_symlink(outside.path(), folder());
  try {
    save("x");
    ADD_FAILURE() << "saved through a link";
  } catch (const tw::StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("is a symbolic link"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(outside.path() / "20250309_081542.sql"));

  // In order: a file outside, the same file through the link, a path that climbs out with "..", a
  // relative path, and the snapshots folder itself.
  const std::vector<std::string> bad_reads = {(outside.path() / "secret.sql").string(),
                                              (folder() / "secret.sql").string(),
                                              (data.path() / "snapshots" / ".." / "x.sql").string(),
                                              "snapshots/c1/x.sql", (data.path() / "snapshots").string()};
  for (const auto& p : bad_reads) {
    SCOPED_TRACE(p);
    try {
      store.read(data.path(), p);
      ADD_FAILURE() << "read outside";
    } catch (const tw::StoreError& e) {
      // Some of these paths do not exist, so the start of the message is checked: a plain "not
      // found" error must not pass for a refusal.
      EXPECT_TRUE(std::string(e.what()).starts_with("Refused")) << e.what();
    }
  }
}

TEST_F(Snapshots, ReadAnswersTheTextOrTheFailure) {
  save("SELECT 'ä'");
  auto list = store.list(data.path(), tab);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(store.read(data.path(), list[0].path), "SELECT 'ä'");
  // The byte 0xFF never occurs in UTF-8, so this file is an error, not a text with a replaced
  // character.
  write_text_file(folder() / "20250101_000000.sql", "\xff");
  EXPECT_THROW(store.read(data.path(), (folder() / "20250101_000000.sql").string()), tw::StoreError);
  EXPECT_THROW(store.read(data.path(), (folder() / "missing.sql").string()), tw::StoreError);
}

TEST_F(Snapshots, SummariesFollowTheFolderLayoutNewestFirst) {
  // Asking for summaries before the first save answers an empty list and must not create the
  // folder.
  EXPECT_TRUE(store.summaries(data.path()).empty());
  EXPECT_FALSE(fs::exists(data.path() / "snapshots"));
  const fs::path root = data.path() / "snapshots";
  auto put = [&](const fs::path& rel) {
    fs::create_directories((root / rel).parent_path());
    write_text_file(root / rel, "x");
  };
  put("c1/t1/20250301_000000.sql");
  put("c1/t1/20250302_000000.sql");
  put("c1/t1/notes.txt");
  put("c1/db/s/t2/20250310_000000.sql");
  put("c1/db/t3/20250305_000000.sql");
  // A file directly in a connection's folder makes that folder its own tab, so "c2" is both the
  // connection and the tab.
  put("c2/20250303_000000.sql");
  put("root.sql");
  // Five levels are more than connection, database, schema and tab can name, so only the first and
  // the last are reported. The stem "zzz" is no stamp, but the file still counts.
  put("c3/a/b/c/t5/zzz.sql");
  put("c4/t6/20250101_000000.SQL");
  // A walk that followed this link would report the tabs of "c1" a second time under "loop".
  fs::create_directory_symlink(root / "c1", root / "loop");
  auto sums = store.summaries(data.path());
  std::vector<std::string> got;
  for (const auto& s : sums) {
    got.push_back(s.connectionId + "|" + s.database.value_or("-") + "|" + s.schema.value_or("-") + "|" + s.tabId + "|" +
                  std::to_string(s.snapshotCount) + "|" + s.lastSnapshot.value_or("-"));
  }
  // The order is by last snapshot as text, descending, so "zzz" stands before the digits.
  // "root.sql", the .SQL file and notes.txt add nothing.
  EXPECT_EQ(got,
            (std::vector<std::string>{"c3|-|-|t5|1|zzz", "c1|db|s|t2|1|20250310_000000", "c1|db|-|t3|1|20250305_000000",
                                      "c2|-|-|c2|1|20250303_000000", "c1|-|-|t1|2|20250302_000000"}));
}

TEST_F(Snapshots, OverlappingSavesFromProcessesEachKeepTheirFile) {
  constexpr int kProcesses = 4;
  auto statuses = tw::test::run_in_children(kProcesses, [&](int p) {
    // Each child builds its own store, so nothing in memory is shared and only the file system can
    // keep two saves from taking one name.
    SnapshotStore own([this] { return now; });  // all in the same second
    own.save(data.path(), tab, "text " + std::to_string(p), {}, {});
    return 0;
  });
  for (int s : statuses) EXPECT_EQ(s, 0);
  auto list = store.list(data.path(), tab);
  ASSERT_EQ(list.size(), static_cast<std::size_t>(kProcesses));
  std::set<std::string> texts;
  for (const auto& s : list) texts.insert(read_text_file(s.path));
  // The texts differ by process, so a full set shows that no save overwrote another's file.
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(kProcesses));
}
